/*
 * Runs child programs on threads of their own and lets coroutines wait for them, and works out the
 * PATH and environment that such programs get. loginPATH() asks the user's login shell through
 * run() and passes the answer to composeLoginPATH(), which cleans and extends it; environment()
 * then puts a PATH into a copy of the host's variables. Every run waits through RunEnd, which
 * listens both to the result and to the shared scope that endRuns() cancels.
 */
#include "host/providers/Shell.h"

#include "host/core-link/HostConfig.h"
#include "platform/system-info/SystemInfo.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QString>

#include <memory>
#include <thread>

#include <pwd.h>
#include <unistd.h>

namespace quillmere::host {

Shell::Shell() {
    setup_.environment = HostConfig::processEnvironment();
    setup_.home = platform::SystemInfo::homeFolder().string();
}

// The round trip through UTF-16 is what replaces invalid bytes, so the result can be longer than
// the input: one bad byte becomes the three bytes of U+FFFD. The size is passed along, so a zero
// byte does not end the text.
std::string Shell::decodeUTF8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

namespace {

// Resumes when the run's result is in or the shell's runs are ended, whichever comes first.
class RunEnd {
public:
    RunEnd(QFuture<platform::OneShotResult> future, platform::TaskScope& runs)
        : future_(std::move(future)), runs_(runs) { }
    // Leaves watcher_ and link_ behind because both callbacks capture this object's address and
    // would still point at the old one after a later move.
    RunEnd(RunEnd&& other) noexcept : future_(other.future_), runs_(other.runs_) { }  // only before it suspends
    // Matters when the coroutine is destroyed while suspended; both ways of resuming have already
    // set the pointer to null.
    ~RunEnd() { delete watcher_; }
    bool await_ready() const { return runs_.cancelled() || future_.isFinished(); }
    // Two callbacks compete to resume the coroutine, and each removes the other first, so the
    // handle is resumed once. Resuming can destroy this object, so resume() must stay the last
    // statement in both.
    void await_suspend(std::coroutine_handle<> handle) {
        watcher_ = new QFutureWatcher<platform::OneShotResult>();
        QObject::connect(watcher_, &QFutureWatcherBase::finished, watcher_, [this, handle] {
            // Inside the watcher's own signal: it goes from the event loop, not from here.
            watcher_->deleteLater();
            watcher_ = nullptr;
            link_.reset();
            handle.resume();
        });
        // The future is set after the signal is connected, so its finish cannot be missed. The
        // watcher belongs to the waiting thread and reports through that thread's event loop,
        // which brings the coroutine back there.
        watcher_->setFuture(future_);
        link_ = runs_.onCancel([this, handle] {
            delete watcher_;
            watcher_ = nullptr;
            handle.resume();
        });
    }
    platform::OneShotResult await_resume() const {
        // An unfinished future means the wait was cancelled. A result that is already in is
        // returned even if the cancel came too.
        if (!future_.isFinished()) throw platform::TaskCancelled();
        return future_.result();
    }

private:
    QFuture<platform::OneShotResult> future_;
    platform::TaskScope& runs_;
    QFutureWatcher<platform::OneShotResult>* watcher_ = nullptr;
    platform::TaskScope::CancelLink link_;
};

}  // namespace

QCoro::Task<Shell::Result> Shell::run(std::string path, std::vector<std::string> arguments,
    std::optional<Environment> env, std::optional<std::string> cwd, double timeout) const {
    platform::OneShotSpec spec;
    spec.program = std::move(path);
    spec.arguments = std::move(arguments);
    spec.environment = std::move(env);
    spec.workingDirectory = std::move(cwd);
    // A negative timeout becomes 0, and the upper limit keeps the conversion to an integer in
    // range: 1e9 seconds is 1e12 ms. A timeout of 0.25 gives 250 ms.
    const double ms = std::clamp(timeout, 0.0, 1e9) * 1000.0;
    spec.timeout = std::chrono::milliseconds(static_cast<long long>(ms));
    spec.grace = setup_.grace;
    spec.outputCap = setup_.outputCap;

    auto runs = runs_;  // the shell may go while the child runs
    if (runs->cancelled()) throw platform::TaskCancelled();
    // Shared with the thread, which may finish after a cancelled wait has ended; its late result
    // then goes unread. The runner is held by plain pointer and must outlive such threads.
    auto promise = std::make_shared<QPromise<platform::OneShotResult>>();
    QFuture<platform::OneShotResult> future = promise->future();
    promise->start();
    // One thread per run: a run mostly waits, and a pool would make runs wait for each other.
    std::thread([runner = setup_.runner, spec = std::move(spec), promise] {
        promise->addResult(runner->run(spec));
        promise->finish();
    }).detach();
    // From here on no member of the shell is read, and decodeUTF8() is static, so run() can finish
    // after the shell is gone.
    const platform::OneShotResult raw = co_await RunEnd(future, *runs);
    co_return Result{raw.status, decodeUTF8(raw.out), decodeUTF8(raw.err), raw.timedOut};
}

Shell::Environment Shell::environment(const std::string& path) const {
    Environment env = setup_.environment;
    // PATH is replaced, not extended, so the caller passes the complete list.
    env["PATH"] = path;
    for (const char* key :
        {"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "OPENAI_API_KEY", "GEMINI_API_KEY"})
        env.erase(key);
    return env;
}

std::string Shell::loginShell() const {
    const auto found = setup_.environment.find("SHELL");
    if (found != setup_.environment.end() && !found->second.empty() && found->second.front() == '/')
        return found->second;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    // A return of 0 with a null result means the user has no entry, so both are checked. pw_shell
    // points into the buffer and is copied into the returned string while the buffer still exists.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_shell &&
        result->pw_shell[0] == '/')
        return result->pw_shell;
    return "/bin/sh";
}

std::string Shell::composeLoginPATH(const std::optional<std::string>& answer, const std::string& home) {
    std::vector<std::string> entries;
    auto add = [&](const std::string& entry) {
        // A relative entry would make the working folder, where agents write files, searched.
        if (entry.empty() || entry.front() != '/') return;
        // The first occurrence wins, which keeps the login shell's order ahead of the added
        // folders. From "/usr/bin:bin::/usr/bin" only one /usr/bin remains, and it stays first
        // when the system folders are added below.
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(entry);
    };
    if (answer) {
        // Only the ends are trimmed, so a folder name with a space inside survives.
        const auto first = answer->find_first_not_of(" \t\r\n");
        const auto last = answer->find_last_not_of(" \t\r\n");
        const std::string trimmed =
            first == std::string::npos ? std::string() : answer->substr(first, last - first + 1);
        std::size_t start = 0;
        // The last entry has no colon after it, so the end falls back to the text's length and the
        // next start lies past it. An empty answer makes one pass whose empty entry add() drops.
        while (start <= trimmed.size()) {
            const auto end = std::min(trimmed.find(':', start), trimmed.size());
            add(trimmed.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const char* tail : {"/.local/bin", "/.claude/local", "/.npm-global/bin", "/.bun/bin", "/.volta/bin"})
        add(home + tail);
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        add(folder);
    std::string path;
    for (const auto& e : entries) path += (path.empty() ? "" : ":") + e;
    return path;
}

QCoro::Task<std::string> Shell::loginPATH() {
    // The variable is expanded by the child shell after its login files have run. printf writes
    // the value as it is, without echo's line break or escape handling.
    std::vector<std::string> arguments = {"-l", "-c", "printf '%s' \"$PATH\""};
    const Result result =
        co_await run(loginShell(), std::move(arguments), setup_.environment, std::nullopt, setup_.loginTimeout);
    std::optional<std::string> answer;
    // Output from a failed or timed-out shell may be incomplete and is not used; the PATH then
    // consists of the fixed folders alone.
    if (result.status == 0 && !result.timedOut) answer = result.out;
    co_return composeLoginPATH(answer, setup_.home);
}

}  // namespace quillmere::host
