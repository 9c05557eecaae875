#pragma once
// Confirming the owner by their own login password, checked through PAM as screen lockers check it:
// the way for a copy whose polkit action is not where polkit reads it (an install under the user's
// own prefix), and it needs no root. Checking one's own password works unprivileged: pam_unix hands
// it to its setgid helper.
//
// A request shows the prompt (given by the program, since this layer draws nothing); a dismissed
// prompt answers cancelled. The password is checked on a worker thread (PAM may take seconds, and
// waits on purpose after a wrong password), and the answer comes back through a queued call on the
// main thread, as every owner check answers. The password is held only in wiping buffers and
// reaches no log; its buffer is wiped once checked.

#include "crypto/Bytes.h"
#include "platform/owner-auth/OwnerAuth.h"

#include <functional>
#include <optional>
#include <string>

namespace quillmere::platform {

class PasswordOwnerAuth final : public OwnerAuth {
public:
    // Hands the typed password to `answered`, or nothing when the person dismissed the prompt.
    using Answered = std::function<void(std::optional<crypto::SecretBytes> password)>;
    using Prompt = std::function<void(const std::string& reason, QObject* context, Answered answered)>;
    // Checks `password` for `user`: confirmed, refused (wrong password) or unavailable.
    using Check = std::function<OwnerCheck(const std::string& user, const crypto::SecretBytes& password)>;

    // The PAM service whose stack checks the password: "login" is there on every PAM system and
    // holds the account's own password rules; a user's install cannot add a service file of its own.
    static constexpr const char* pamService = "login";

    struct Options {
        Prompt prompt;     // without one there is no way to ask: every request answers unavailable
        Check check;       // PAM's check (pamCheck with pamService) unless given
        std::string user;  // the user running this process unless given
    };

    explicit PasswordOwnerAuth(Options options);
    void confirm(const std::string& reason, QObject* context, Done done) override;

    // One pam_authenticate for `user` under `service`, its conversation answering every hidden
    // prompt with the password and every shown one with the user name.
    static OwnerCheck pamCheck(
        const std::string& service, const std::string& user, const crypto::SecretBytes& password);
    // The name of the user running this process, or nothing when it cannot be read.
    static std::optional<std::string> currentUser();

private:
    Options options_;
};

}  // namespace quillmere::platform

namespace quillmere::platform {

// The desktop's way of confirming the owner: polkit where our action is installed in the folder
// polkit reads (and pkcheck is there), the login password otherwise. Decided at every request, so
// an action installed meanwhile counts at once.
class SystemOwnerAuth final : public OwnerAuth {
public:
    enum class Way { polkit, password };
    struct Options {
        // The only folder polkit reads actions from.
        std::filesystem::path actionsFolder = "/usr/share/polkit-1/actions";
        PolkitOwnerAuth::Options polkit;  // its policy file is our action's file in actionsFolder
        PasswordOwnerAuth::Options password;
    };

    explicit SystemOwnerAuth(Options options);
    Way way() const;
    void confirm(const std::string& reason, QObject* context, Done done) override;

    static constexpr const char* policyName = "org.quillmere.host.policy";

private:
    PolkitOwnerAuth::Options polkitOptions_;
    PolkitOwnerAuth polkit_;
    PasswordOwnerAuth password_;
};

}  // namespace quillmere::platform
