#pragma once
// Confirming the owner by their own login password, checked through PAM as screen lockers check it:
// the way for a copy whose polkit action is not where polkit reads it (an install under the user's
// own prefix), and it needs no root. Checking one's own password works unprivileged: pam_unix hands
// it to its setgid helper.
//
// A request shows the prompt (given by the program, since this layer draws nothing); a dismissed
// prompt answers cancelled. Each typed password is checked on a worker thread (PAM may take
// seconds, and waits on purpose after a wrong password) while the prompt stays up and busy; a wrong
// one is told to the prompt, which stays for another try, and a right one (or one this computer
// cannot check) closes it and answers the request through a queued call on the main thread, as
// every owner check answers. One request at a time, and one check at a time: a request made while
// another is open is answered cancelled without a second prompt, and a password handed over while
// one is being checked is dropped, so PAM's own delay paces every guess. The password is held only
// in wiping buffers and reaches no log; its buffer is wiped once checked.

#include "crypto/Bytes.h"
#include "platform/owner-auth/OwnerAuth.h"
#include "platform/process/OneShotRun.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

class PasswordOwnerAuth final : public OwnerAuth {
public:
    // How a typed password fared, told to the prompt on the main thread: refused (it says so and
    // takes another), confirmed or unavailable (it closes).
    using Checked = std::function<void(OwnerCheck outcome)>;
    // Hands a typed password over with where its outcome goes, or nothing (and no Checked) when the
    // person dismissed the prompt.
    using Answered = std::function<void(std::optional<crypto::SecretBytes> password, Checked checked)>;
    using Prompt = std::function<void(const std::string& reason, QObject* context, Answered answered)>;
    // Checks `password` for `user`: confirmed, refused (wrong password) or unavailable.
    using Check = std::function<OwnerCheck(const std::string& user, const crypto::SecretBytes& password)>;

    // The PAM service whose stack checks the password: "login" is there on every PAM system and
    // holds the account's own password rules; a user's install cannot add a service file of its own.
    static constexpr const char* pamService = "login";

    struct Options {
        Prompt prompt;     // without one there is no way to ask: every request answers unavailable
        Check check;       // systemCheck with pamService unless given
        std::string user;  // the user running this process unless given
    };

    explicit PasswordOwnerAuth(Options options);
    void confirm(const std::string& reason, QObject* context, Done done) override;
    // Whether a request is open: its prompt is up, or a password of it is still being checked.
    bool busy() const;

    // One pam_authenticate for `user` under `service`, its conversation answering every hidden
    // prompt with the password and every shown one with the user name. Refused only for a password
    // that was asked for and not accepted; a stack that refuses without asking, an unknown or
    // expired account and a service that cannot check are unavailable: no password would do.
    static OwnerCheck pamCheck(
        const std::string& service, const std::string& user, const crypto::SecretBytes& password);
    // pamCheck, and for a refusal the account's password state as passwd(1) reports it to its own
    // user: a locked password refuses every answer, so it is unavailable, not wrong.
    static OwnerCheck systemCheck(const std::string& service, const std::string& user,
        const crypto::SecretBytes& password, OneShotRunner& runner);
    // Whether `passwd -S` output says the password is locked ("L" in its second field); nothing
    // when the output says neither.
    static std::optional<bool> lockedFromStatus(std::string_view passwdStatus, const std::string& user);
    // The name of the user running this process, or nothing when it cannot be read.
    static std::optional<std::string> currentUser();

private:
    struct State;
    struct Request;
    static void end(const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request, OwnerCheck outcome);

    Options options_;
    std::shared_ptr<State> state_;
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
