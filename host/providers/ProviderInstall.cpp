// The model's installs of an agent through the program runner and the agent's own sign-in.
#include "host/providers/ProgramRunner.h"
#include "host/providers/ProviderChecks.h"
#include "host/providers/SignInSession.h"

#include <QMetaObject>

namespace quillmere::host {

std::string installFailureText(CLIKind kind) {
    return "Couldn\u2019t install " + displayName(kind) + ". Choose Set Up to try again.";
}

std::string signInUnverifiedText(CLIKind kind) {
    return "Quillmere couldn\u2019t verify " + displayName(kind) + ". Check the connection again.";
}

// cancelledSignInOf recognises a notice by rebuilding this sentence, so the wording serves as a
// key as well as a text.
std::string signInCancelledText(CLIKind kind, bool working) {
    return displayName(kind) + " sign-in was cancelled. Choose " + (working ? "Switch Account" : "Sign In") +
        " to try again.";
}

// Compares whole sentences, so a notice that ends in "Choose Switch Account to try again." gives
// none.
std::optional<CLIKind> cancelledSignInOf(const std::string& notice) {
    for (const CLIKind kind : allCLIKinds)
        if (notice == signInCancelledText(kind, false)) return kind;
    return std::nullopt;
}

// Before a login PATH has been fetched, the two system folders stand in for it. The update switch
// is set for every provider, as the kind is not known here.
std::map<std::string, std::string> ProviderChecks::signInEnvironment() const {
    auto env = shell_->environment(model_.loginPATH().value_or("/usr/bin:/bin"));
    env["AGY_CLI_DISABLE_AUTO_UPDATE"] = "true";
    return env;
}

// Does nothing in the demo or without a pairing. Otherwise it clears the notice and the error
// along with the kinds they were about, since a kind left behind would refer to a text no longer
// shown.
void ProviderChecks::startSignIn(CLIKind kind) {
    auto& m = model_;
    if (m.demo() || !m.identity()) return;
    m.setConnectionNotice(std::nullopt);
    noticeFor_.reset();
    m.setInstallError(std::nullopt);
    installErrorFor_.reset();
    const auto path = cliPath(kind);
    if (!path) {
        // The install starts the sign-in itself once the new program turns out to need one.
        tasks_.start(install(kind));
        return;
    }
    // Stopping the old session before replacing it leaves one sign-in at a time. Its end callback
    // finds another session in the model and does nothing.
    if (m.signIn()) m.signIn()->stop();
    SignInSession::Setup setup;
    setup.launcher = &m.processLauncher();
    setup.home = m.home().string();
    setup.grace = signInGrace_;
    auto session = std::make_shared<SignInSession>(kind, setup);
    // Stored before the start, because signInDidEnd acts only on the session the model holds.
    m.setSignIn(session);
    // The callback is handed to the session itself, so it holds the session weakly to avoid
    // keeping it alive.
    std::weak_ptr<SignInSession> weak = session;
    session->start(*path, signInEnvironment(), services_.log, [this, alive = guard(), weak] {
        // Taken up as a task of its own, after the session has finished its end handling.
        if (!alive) return;
        QMetaObject::invokeMethod(
            alive.data(),
            [this, alive, weak] {
                if (alive) signInDidEnd(weak);
            },
            Qt::QueuedConnection);
    });
}

void ProviderChecks::signInDidEnd(std::weak_ptr<SignInSession> weak) {
    // The lambda captures nothing and takes parameters instead: those are copied into the
    // coroutine's frame, while captures would vanish with the temporary lambda at the first
    // suspension.
    tasks_.start([](ProviderChecks* self, QPointer<QObject> alive, std::weak_ptr<SignInSession> weak) -> QCoro::Task<> {
        auto& m = self->model_;
        // Used only to compare identities, so it may outlive the lock. A cancelled or replaced
        // sign-in ends here without a check run.
        const SignInSession* session = weak.lock().get();
        if (!session || m.signIn().get() != session) co_return;
        co_await self->runChecks();
        if (!alive) co_return;
        // Looked up again because the user may have cancelled or started another sign-in during
        // the checks. A failed session is left in place so that its text stays visible.
        const auto current = weak.lock();
        if (current && m.signIn() == current && current->phase() == SignInSession::Phase::finished()) {
            const CLIKind kind = current->kind();
            m.setSignIn(nullptr);
            const auto& info = self->cliInfo(kind);
            if (!info || !info->ok) {
                m.setConnectionNotice(signInUnverifiedText(kind));
                self->noticeFor_ = kind;
            }
        }
        co_await m.heartbeat();
    }(this, guard(), std::move(weak)));
}

// The local copy keeps the session alive through the stop. The notice depends on the last check: a
// working provider is offered Switch Account, any other Sign In.
void ProviderChecks::cancelSignIn() {
    auto& m = model_;
    if (const auto session = m.signIn()) {
        const auto& info = cliInfo(session->kind());
        m.setConnectionNotice(signInCancelledText(session->kind(), info && info->ok));
        noticeFor_ = session->kind();
        session->stop();
    }
    m.setSignIn(nullptr);
}

// One install runs at a time across all providers. Every wait can outlast the model or the
// pairing, so both are tested again after it before any result is recorded.
QCoro::Task<> ProviderChecks::install(CLIKind kind) {
    auto& m = model_;
    if (m.demo() || !m.identity()) co_return;
    const std::string hostId = m.identity()->hostId;
    if (m.installing()) co_return;
    m.setConnectionNotice(std::nullopt);
    noticeFor_.reset();
    const QPointer<QObject> alive = guard();
    auto samePairing = [&] { return m.identity() && m.identity()->hostId == hostId; };
    if (!m.loginPATH()) {
        const std::string path = co_await programsPATH();
        if (!alive) co_return;
        m.setLoginPATH(path);
        // Another install may have begun while the PATH was fetched, or the pairing changed.
        if (m.installing() || !samePairing()) co_return;
    }
    // No wait lies between the last test of installing and this line, so two installs cannot both
    // get past it.
    m.setInstalling(kind);
    m.setInstallError(std::nullopt);
    installErrorFor_.reset();
    const auto result = co_await m.programs().install(kind, m.loginPATH().value_or(""));
    if (!alive || !samePairing()) co_return;
    const bool installed = result.first;
    if (!installed) {
        m.setInstallError(installFailureText(kind));
        installErrorFor_ = kind;
    }
    // Runs after a failed install too, as the program may be present all the same. The install
    // stays marked until the results are in.
    co_await runChecks();
    if (!alive || !samePairing()) co_return;
    m.setInstalling(std::nullopt);
    // The mark is cleared first, since an install in progress would hide the sign-in in the flow.
    // A program that already has an account needs no sign-in and goes straight to the heartbeat.
    if (installed) {
        if (const auto& info = cliInfo(kind); info && info->needsSignIn) startSignIn(kind);
    }
    co_await m.heartbeat();
}

void ProviderChecks::perform(ProviderFlow::Action action, CLIKind kind) {
    switch (action) {
    case ProviderFlow::Action::install:
    case ProviderFlow::Action::signIn:
    // One call serves all three, because startSignIn turns to the install by itself when the
    // program has no path.
    case ProviderFlow::Action::switchAccount: startSignIn(kind); return;
    case ProviderFlow::Action::test: testProvider(kind); return;
    case ProviderFlow::Action::retry:
        // Old messages go before the new run, so whatever is shown afterwards comes from it or
        // from later work.
        model_.setConnectionNotice(std::nullopt);
        noticeFor_.reset();
        model_.setInstallError(std::nullopt);
        installErrorFor_.reset();
        runChecksTask();
        return;
    }
}

}  // namespace quillmere::host
