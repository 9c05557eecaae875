/*
 * Runs an agent's sign-in command as a child process and turns its output and exit into fields the
 * views can show. start() launches the child; each chunk then passes through handleOutput() to the
 * output reader, and publishFindings() copies what is new into the session. handleEnd() settles
 * the phase, lets the child go and calls the end callback, which stop() drops beforehand so that a
 * stopped session stays silent toward its caller.
 */
#include "host/providers/SignInSession.h"

#include "host/core-link/HostLog.h"

#include <QProcessEnvironment>

namespace quillmere::host {

SignInSession::SignInSession(CLIKind kind, Setup setup) : kind_(kind), setup_(std::move(setup)) { }

SignInSession::~SignInSession() {
    if (!child_) return;
    // The command outlives its session only as long as the stop takes: the child object then goes
    // by itself once the command has ended.
    child_->disconnect(this);
    // release() takes the child out of the unique_ptr, so it survives this destructor; from here
    // on deleteLater() is what frees it.
    auto* child = child_.release();
    if (!child->running()) {
        child->deleteLater();
        return;
    }
    // Connected before stopGroup(), because an exit delivered inside that call would otherwise
    // leave the child undeleted.
    QObject::connect(child, &platform::ChildProcess::exited, child, &QObject::deleteLater);
    if (!stopped_) {
        child->closeStdin();
        child->stopGroup(setup_.grace);
    }
}

std::vector<std::string> SignInSession::arguments(CLIKind kind) {
    switch (kind) {
    case CLIKind::claude: return {"auth", "login", "--claudeai"};
    case CLIKind::codex: return {"login"};
    case CLIKind::antigravity: return {"acp", "--login"};
    }
    return {};
}

// The field is written before the signal, so a slot that reads phase() gets the new value. The
// signal goes out even when the value is unchanged; the other setters work the same way.
void SignInSession::setPhase(Phase value) {
    phase_ = std::move(value);
    emit changed(QStringLiteral("phase"));
}
void SignInSession::setWantsCode(bool value) {
    wantsCode_ = value;
    emit changed(QStringLiteral("wantsCode"));
}
void SignInSession::setPageURL(std::optional<std::string> value) {
    pageURL_ = std::move(value);
    emit changed(QStringLiteral("pageURL"));
}
void SignInSession::setSubmitted(bool value) {
    submitted_ = value;
    emit changed(QStringLiteral("submitted"));
}

void SignInSession::start(const std::string& program, const std::map<std::string, std::string>& environment,
    HostLog& log, std::function<void()> onEnd) {
    // A second call is ignored, even after a failed start, so another attempt needs a new session.
    if (started_) return;
    started_ = true;
    onEnd_ = std::move(onEnd);

    platform::ProcessSpec spec;
    spec.program = QString::fromStdString(program);
    for (const auto& word : arguments(kind_)) spec.arguments << QString::fromStdString(word);
    spec.workingDirectory = QString::fromStdString(setup_.home);
    for (const auto& [key, value] : environment)
        spec.environment.insert(QString::fromStdString(key), QString::fromStdString(value));
    spec.mergedOutput = true;
    spec.ownProcessGroup = true;

    child_ = setup_.launcher->create();
    // Both handlers go with the session: whatever the child delivers after that is dropped.
    connect(child_.get(), &platform::ChildProcess::output, this, &SignInSession::handleOutput);
    connect(child_.get(), &platform::ChildProcess::exited, this, &SignInSession::handleEnd);
    try {
        child_->start(spec);
    } catch (const platform::ProcessError& e) {
        child_->disconnect(this);
        letGoOfChild();
        setPhase(Phase::failed(std::string("Sign-in could not start: ") + e.what()));
        // Moved into a local first, so the callback runs at most once and no member is touched
        // after it.
        auto end = std::move(onEnd_);
        onEnd_ = nullptr;
        if (end) end();
        return;
    }
    inputOpen_ = true;
    log_ = &log;
    log.write("sign-in " + toString(kind_) + " started in the browser");
}

void SignInSession::handleOutput(const QByteArray& chunk) {
    output_.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    publishFindings();
}

void SignInSession::publishFindings() {
    if (!pageURL_ && output_.pageURL()) setPageURL(output_.pageURL());
    if (!submitted_ && !wantsCode_ && output_.asksForCode()) setWantsCode(true);
}

void SignInSession::handleEnd(int status) {
    if (!child_) return;
    const bool bySignal = child_->endedBySignal();
    child_->disconnect(this);
    // finish() can complete an address that ended with the output, so the findings are published
    // once more before the phase changes.
    output_.finish();
    publishFindings();
    // A signal outweighs the status: status 0 with a signal counts as cancelled, status 1 without
    // one as not finished.
    if (status == 0 && !bySignal)
        setPhase(Phase::finished());
    else if (bySignal)
        setPhase(Phase::failed("Sign-in was cancelled."));
    else
        setPhase(Phase::failed("Sign-in did not finish. Try again."));
    if (log_) log_->write("sign-in " + toString(kind_) + " ended (exit " + std::to_string(status) + ")");
    letGoOfChild();
    inputOpen_ = false;
    auto end = std::move(onEnd_);
    onEnd_ = nullptr;
    if (end) end();
}

void SignInSession::letGoOfChild() {
    // The child may be the one emitting right now; it is deleted once that is over.
    if (child_) child_.release()->deleteLater();
}

void SignInSession::submit(const std::string& code) {
    const QString trimmed = QString::fromStdString(code).trimmed();
    if (!wantsCode_ || trimmed.isEmpty()) return;
    if (!inputOpen_ || !child_ || !child_->running()) return;
    if (!child_->write(trimmed.toUtf8() + '\n')) {
        // stop() comes first: if the end handling runs inside it, that sets a phase of its own,
        // which the message below then replaces.
        stop();
        setPhase(Phase::failed("The sign-in page closed. Try again."));
        return;
    }
    // Set before wantsCode is cleared, so publishFindings() never meets both flags false while the
    // old prompt still counts.
    setSubmitted(true);
    setWantsCode(false);
    output_.stopLookingForCode();
}

void SignInSession::stop() {
    // Dropped before the child is touched, so an exit handled during the stop finds no callback to
    // run.
    onEnd_ = nullptr;
    stopped_ = true;
    if (inputOpen_ && child_) child_->closeStdin();
    inputOpen_ = false;
    // The end handling may run inside stopGroup() and let go of the child.
    if (child_ && child_->running()) child_->stopGroup(setup_.grace);
}

}  // namespace quillmere::host
