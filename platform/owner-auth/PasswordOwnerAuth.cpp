#include "platform/owner-auth/PasswordOwnerAuth.h"

#include <QThreadPool>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quillmere::platform {

namespace {

struct Conversation {
    const std::string* user;
    const crypto::SecretBytes* password;
};

// A heap copy of `size` bytes plus a terminator, as PAM frees (and wipes) each reply itself.
char* replyCopy(const void* data, std::size_t size) {
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (!copy) return nullptr;
    if (size > 0) std::memcpy(copy, data, size);
    copy[size] = '\0';
    return copy;
}

int converse(int count, const pam_message** messages, pam_response** replies, void* data) {
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !replies || !data) return PAM_CONV_ERR;
    const auto& talk = *static_cast<const Conversation*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF: out[i].resp = replyCopy(talk.password->data(), talk.password->size()); break;
        case PAM_PROMPT_ECHO_ON: out[i].resp = replyCopy(talk.user->data(), talk.user->size()); break;
        default: break;  // information and error texts need no reply
        }
        if ((messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) &&
            !out[i].resp) {
            for (int j = 0; j < i; ++j) {
                if (out[j].resp) {
                    crypto::wipe(out[j].resp, std::strlen(out[j].resp));
                    std::free(out[j].resp);
                }
            }
            std::free(out);
            return PAM_BUF_ERR;
        }
    }
    *replies = out;
    return PAM_SUCCESS;
}

}  // namespace

PasswordOwnerAuth::PasswordOwnerAuth(Options options) : options_(std::move(options)) {
    if (!options_.check)
        options_.check = [](const std::string& user, const crypto::SecretBytes& password) {
            return pamCheck(pamService, user, password);
        };
    if (options_.user.empty()) options_.user = currentUser().value_or("");
}

std::optional<std::string> PasswordOwnerAuth::currentUser() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 && size < (1 << 20) ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name)
        return std::nullopt;
    return std::string(found->pw_name);
}

OwnerCheck PasswordOwnerAuth::pamCheck(
    const std::string& service, const std::string& user, const crypto::SecretBytes& password) {
    if (user.empty()) return OwnerCheck::unavailable;
    Conversation talk{&user, &password};
    const pam_conv conversation{converse, &talk};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), user.c_str(), &conversation, &handle) != PAM_SUCCESS || !handle)
        return OwnerCheck::unavailable;
    const int status = ::pam_authenticate(handle, PAM_SILENT);
    ::pam_end(handle, status);
    switch (status) {
    case PAM_SUCCESS: return OwnerCheck::confirmed;
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_PERM_DENIED: return OwnerCheck::refused;
    default: return OwnerCheck::unavailable;  // no stack, no helper, a broken module
    }
}

void PasswordOwnerAuth::confirm(const std::string& reason, QObject* context, Done done) {
    QPointer<QObject> guard(context);
    if (!options_.prompt || options_.user.empty()) {
        deliver(guard, std::move(done), OwnerCheck::unavailable);
        return;
    }
    options_.prompt(reason, context,
        [guard, done = std::move(done), check = options_.check, user = options_.user](
            std::optional<crypto::SecretBytes> password) mutable {
            if (!password) {
                deliver(guard, std::move(done), OwnerCheck::cancelled);
                return;
            }
            auto held = std::make_shared<crypto::SecretBytes>(std::move(*password));
            QThreadPool::globalInstance()->start([guard, done = std::move(done), check, user, held]() mutable {
                const OwnerCheck outcome = check(user, *held);
                held->clear();
                deliver(guard, std::move(done), outcome);
            });
        });
}

SystemOwnerAuth::SystemOwnerAuth(Options options)
    : polkitOptions_([&] {
          auto polkit = options.polkit;
          polkit.policyFile = options.actionsFolder / policyName;
          return polkit;
      }()),
      polkit_(polkitOptions_), password_(std::move(options.password)) { }

SystemOwnerAuth::Way SystemOwnerAuth::way() const {
    std::error_code ec;
    const bool installed = std::filesystem::is_regular_file(polkitOptions_.policyFile, ec);
    return installed && ::access(polkitOptions_.pkcheck.c_str(), X_OK) == 0 ? Way::polkit : Way::password;
}

void SystemOwnerAuth::confirm(const std::string& reason, QObject* context, Done done) {
    if (way() == Way::polkit)
        polkit_.confirm(reason, context, std::move(done));
    else
        password_.confirm(reason, context, std::move(done));
}

}  // namespace quillmere::platform
