#include "platform/owner-auth/PasswordOwnerAuth.h"

#include <QCoreApplication>
#include <QPointer>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillmere::platform {

namespace {

struct Conversation {
    const std::string* user;
    const crypto::SecretBytes* password;
    bool passwordAsked = false;  // written by PAM's calls, on the checking thread only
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
    auto& talk = *static_cast<Conversation*>(data);
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out) return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            talk.passwordAsked = true;
            out[i].resp = replyCopy(talk.password->data(), talk.password->size());
            break;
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

// Main-thread state of the one request that may be open.
struct PasswordOwnerAuth::State {
    bool open = false;      // a request's prompt is up, or its password is still being checked
    bool checking = false;  // a password is being checked on the worker
};

struct PasswordOwnerAuth::Request {
    QPointer<QObject> context;
    Done done;
    Checked checked;  // where the password being checked reports back to the prompt
    QMetaObject::Connection contextGone;
    bool over = false;  // answered, dismissed, or its context went
};

PasswordOwnerAuth::PasswordOwnerAuth(Options options)
    : options_(std::move(options)), state_(std::make_shared<State>()) {
    if (!options_.check)
        options_.check = [](const std::string& user, const crypto::SecretBytes& password) {
            return systemCheck(pamService, user, password, OneShotRunner::system());
        };
    if (options_.user.empty()) options_.user = currentUser().value_or("");
}

bool PasswordOwnerAuth::busy() const { return state_->open; }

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
    Conversation talk{&user, &password, false};
    const pam_conv conversation{converse, &talk};
    pam_handle_t* handle = nullptr;
    if (::pam_start(service.c_str(), user.c_str(), &conversation, &handle) != PAM_SUCCESS || !handle)
        return OwnerCheck::unavailable;
    const int status = ::pam_authenticate(handle, PAM_SILENT);
    ::pam_end(handle, status);
    switch (status) {
    case PAM_SUCCESS: return OwnerCheck::confirmed;
    // A wrong password, when one was asked for; a stack that refuses without asking refuses every
    // password there is.
    case PAM_AUTH_ERR:
    case PAM_CRED_INSUFFICIENT: return talk.passwordAsked ? OwnerCheck::refused : OwnerCheck::unavailable;
    // An account the service does not know or will not let in, and too many tries (a lockout):
    // no password would be taken now.
    default: return OwnerCheck::unavailable;  // also no stack, no helper, a broken module
    }
}

std::optional<bool> PasswordOwnerAuth::lockedFromStatus(std::string_view status, const std::string& user) {
    // "<user> <L|NP|P> <date> ...": the first line only, which names the user asked about.
    status = status.substr(0, status.find('\n'));
    if (!status.starts_with(user) || status.size() <= user.size() || status[user.size()] != ' ') return std::nullopt;
    status.remove_prefix(user.size() + 1);
    const std::string_view state = status.substr(0, status.find(' '));
    if (state == "L" || state == "LK") return true;
    if (state == "P" || state == "PS" || state == "NP") return false;
    return std::nullopt;
}

OwnerCheck PasswordOwnerAuth::systemCheck(
    const std::string& service, const std::string& user, const crypto::SecretBytes& password, OneShotRunner& runner) {
    const OwnerCheck outcome = pamCheck(service, user, password);
    if (outcome != OwnerCheck::refused) return outcome;
    // PAM answers a locked password as it answers a wrong one; passwd tells its own user which.
    OneShotSpec spec;
    spec.program = "/usr/bin/passwd";
    spec.arguments = {"-S", user};
    spec.environment = std::map<std::string, std::string>{{"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}};
    spec.timeout = std::chrono::seconds(5);
    spec.outputCap = 4096;
    const OneShotResult result = runner.run(spec);
    if (result.status == 0 && !result.timedOut && lockedFromStatus(result.out, user) == true)
        return OwnerCheck::unavailable;
    return outcome;
}

void PasswordOwnerAuth::end(
    const std::shared_ptr<State>& state, const std::shared_ptr<Request>& request, OwnerCheck outcome) {
    if (request->over) return;
    request->over = true;
    request->checked = nullptr;
    QObject::disconnect(request->contextGone);
    // A check still under way keeps the next request waiting until it has answered.
    if (!state->checking) state->open = false;
    deliver(request->context, std::exchange(request->done, nullptr), outcome);
}

void PasswordOwnerAuth::confirm(const std::string& reason, QObject* context, Done done) {
    QPointer<QObject> guard(context);
    if (!options_.prompt || options_.user.empty()) {
        deliver(guard, std::move(done), OwnerCheck::unavailable);
        return;
    }
    // The prompt that is up is the one to answer: no second prompt, no second check beside it.
    if (state_->open) {
        deliver(guard, std::move(done), OwnerCheck::cancelled);
        return;
    }
    state_->open = true;
    auto request = std::make_shared<Request>();
    request->context = guard;
    request->done = std::move(done);
    if (context)
        request->contextGone = QObject::connect(context, &QObject::destroyed, QCoreApplication::instance(),
            [state = state_, request] { end(state, request, OwnerCheck::cancelled); });
    options_.prompt(reason, context,
        [state = state_, request, check = options_.check, user = options_.user](
            std::optional<crypto::SecretBytes> password, Checked checked) {
            if (request->over) return;
            if (!password) {
                end(state, request, OwnerCheck::cancelled);
                return;
            }
            if (state->checking) return;  // one check at a time: PAM's delay paces the guesses
            state->checking = true;
            request->checked = std::move(checked);
            auto held = std::make_shared<crypto::SecretBytes>(std::move(*password));
            offMainThread([state, request, check, user, held]() mutable {
                const OwnerCheck outcome = check(user, *held);
                held->clear();
                held.reset();
                // Everything of the request goes back to the main thread, where it is read and let go.
                onMainThread([state = std::move(state), request = std::move(request), outcome] {
                    state->checking = false;
                    if (request->over) {
                        state->open = false;
                        return;
                    }
                    Checked told = request->checked;
                    if (outcome == OwnerCheck::refused) {
                        request->checked = nullptr;
                        if (told) told(outcome);  // the prompt stays for another try
                        return;
                    }
                    end(state, request, outcome);
                    if (told) told(outcome);
                });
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
