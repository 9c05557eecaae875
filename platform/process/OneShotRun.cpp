/*
 * Runs a program to its end, collecting its output under a time limit, and leaves no process of
 * its group behind. run() prepares everything that needs memory, forks, and learns through a third
 * pipe whether exec worked. One poll loop then reads both outputs, watches for the exit and
 * escalates from SIGTERM to SIGKILL. The child is reaped only after the last signal to its group,
 * an order that keeps its process id from being reused. The fake runner records each call and
 * returns a configured answer instead.
 */
#include "platform/process/OneShotRun.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it once; -1 means empty, which poll() also skips.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) { }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read.fd = fds[0];
        write.fd = fds[1];
        return true;
    }
};

OneShotResult startFailure(int error) {
    OneShotResult result;
    result.status = -1;
    result.err = std::strerror(error);
    return result;
}

// Only async-signal-safe calls between fork and exec: the host has many threads.
[[noreturn]] void becomeChild(
    const OneShotSpec& spec, char* const* argv, char* const* envp, int in, int out, int err, int fail, pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before prctl() took effect would never trigger the death signal, so the
    // child checks that it has not been adopted by another process.
    if (::getppid() != parent) ::_exit(127);
    struct sigaction action { };
    // Exec resets caught signals but keeps ignored ones, so a signal the host ignores would stay
    // ignored in the program without this.
    action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
        const int e = errno;
        (void)!::write(fail, &e, sizeof e);
        ::_exit(127);
    }
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (spec.workingDirectory && ::chdir(spec.workingDirectory->c_str()) != 0) {
        const int e = errno;
        (void)!::write(fail, &e, sizeof e);
        ::_exit(127);
    }
    if (envp)
        ::execve(spec.program.c_str(), argv, envp);
    else
        ::execv(spec.program.c_str(), argv);
    // Reached only when exec failed; the error number goes to the parent, which is waiting on the
    // other end.
    const int e = errno;
    (void)!::write(fail, &e, sizeof e);
    ::_exit(127);
}

}  // namespace

OneShotRunner& OneShotRunner::system() {
    static SystemOneShotRunner runner;
    return runner;
}

OneShotResult SystemOneShotRunner::run(const OneShotSpec& spec) {
    // Built before the fork, since allocating memory in the child could block on a lock another
    // thread held at that moment.
    std::vector<std::string> envText;
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (spec.environment) {
        for (const auto& [key, value] : *spec.environment) envText.push_back(key + "=" + value);
        // Pointers are taken only after envText is complete, because its growth can move the
        // strings.
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    Pipe out, err, fail;
    if (!out.open() || !err.open() || !fail.open()) return startFailure(errno);
    Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (null.fd < 0) return startFailure(errno);

    const pid_t parent = ::getpid();
    const auto started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return startFailure(errno);
    if (pid == 0)
        becomeChild(spec, argv.data(), spec.environment ? envp.data() : nullptr, null.fd, out.write.fd, err.write.fd,
            fail.write.fd, parent);
    ::setpgid(pid, pid);  // also here, so the group exists before we may signal it
    // The parent's write ends must go, or the reads below would never see end of file, even after
    // the child is gone.
    out.write.reset();
    err.write.reset();
    fail.write.reset();
    null.reset();

    int status = 0;
    int startError = 0;
    ssize_t got;
    // Blocks until exec settles: success closes the close-on-exec end and gives 0 bytes, failure
    // delivers a whole int.
    do got = ::read(fail.read.fd, &startError, sizeof startError);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof startError)) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return startFailure(startError);
    }

    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (auto* p : {&out, &err}) ::fcntl(p->read.fd, F_SETFL, ::fcntl(p->read.fd, F_GETFL) | O_NONBLOCK);

    OneShotResult result;
    result.status = 0;
    const auto deadline = started + spec.timeout;
    std::optional<Clock::time_point> killAt, drainUntil;
    bool killed = false;
    char buffer[65536];
    Fd* streams[2] = {&out.read, &err.read};
    std::string* kept[2] = {&result.out, &result.err};

    for (;;) {
        auto now = Clock::now();
        if (!drainUntil) {
            siginfo_t info{};
            // WNOWAIT notices the exit without reaping. From then on, helpers that still hold the
            // pipes get one grace period to finish writing.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
                drainUntil = now + spec.grace;
        }
        // Closed outputs alone do not end the loop, as the child may close them and go on running.
        if (drainUntil && ((streams[0]->fd < 0 && streams[1]->fd < 0) || now >= *drainUntil)) break;
        // With a timeout of 5 s and a grace of 2 s, the group gets SIGTERM at 5 s and, if the
        // leader still runs, SIGKILL at 7 s.
        if (!drainUntil && !result.timedOut && now >= deadline) {
            result.timedOut = true;
            ::kill(-pid, SIGTERM);
            killAt = now + spec.grace;
        }
        if (!drainUntil && killAt && !killed && now >= *killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        Clock::time_point next = drainUntil
            ? *drainUntil
            : (result.timedOut ? (killed ? now + std::chrono::seconds(1) : *killAt) : deadline);
        // Without a pidfd the exit cannot wake poll(), so it is looked for about every 10 ms.
        if (pidfd.fd < 0 && !drainUntil) next = std::min(next, now + std::chrono::milliseconds(10));
        // Rounded up, so a remaining 0.4 ms waits 1 ms instead of spinning with a zero timeout.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
        // The pidfd stays readable after the exit, so it is left out while draining; otherwise
        // poll() would return at once each time.
        pollfd fds[3] = {
            {streams[0]->fd, POLLIN, 0}, {streams[1]->fd, POLLIN, 0}, {drainUntil ? -1 : pidfd.fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(wait.count(), 1000)));
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            for (;;) {
                const ssize_t n = ::read(streams[i]->fd, buffer, sizeof buffer);
                if (n > 0) {
                    // With a cap of 100 and 90 bytes kept, a read of 30 adds 10. The rest is read
                    // and dropped, so the child does not block on a full pipe.
                    const std::size_t room = spec.outputCap - std::min(spec.outputCap, kept[i]->size());
                    kept[i]->append(buffer, std::min(room, static_cast<std::size_t>(n)));
                    continue;
                }
                // EAGAIN means empty for now and keeps the stream open; end of file or a real
                // error closes it.
                if (n == 0 || (errno != EINTR && errno != EAGAIN)) streams[i]->reset();
                if (n < 0 && errno == EINTR) continue;
                break;
            }
        }
    }
    // The leader is a zombie until reaped, so its group id cannot have been reused.
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // The status is the exit code or the signal number, so a child ended by SIGKILL gives 9.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.status = WTERMSIG(status);
    return result;
}

OneShotResult FakeOneShotRunner::run(const OneShotSpec& spec) {
    std::function<OneShotResult(const OneShotSpec&)> reply;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(spec);
        // Copied under the lock and called outside it, so an answer may itself use calls(), and
        // slow answers do not hold up other threads.
        reply = answer;
    }
    if (reply) return reply(spec);
    OneShotResult result;
    result.err = "no answer set";
    return result;
}

std::vector<OneShotSpec> FakeOneShotRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace quillmere::platform
