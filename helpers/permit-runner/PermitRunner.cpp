// permit-runner PROGRAM [ARGS...]: starts PROGRAM (searched on PATH unless it holds a slash) with the
// launcher's arguments from PROGRAM on, its environment, working folder and standard streams, forwards
// SIGTERM, SIGINT and SIGHUP to it, and exits with its status (128 + N when signal N ended it).
// Linux has no responsible process or per-program privacy grants, so there is nothing to disclaim:
// the spawn carries no attribute beyond the signal mask below and no file actions.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The started program; 0 until the spawn has succeeded. The only state the handler reads.
std::atomic<pid_t> child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int forwarded[] = {SIGTERM, SIGINT, SIGHUP};

void forward(int signal) {
    const pid_t pid = child.load(std::memory_order_relaxed);
    if (pid > 0) kill(pid, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [args...]\n", argc > 0 ? argv[0] : "permit-runner");
        return 64;
    }

    // The forwarded signals stay blocked from before the spawn until the handlers are in, so one that
    // arrives in between waits and is forwarded instead of ending the launcher over a running child.
    sigset_t blocked, original;
    sigemptyset(&blocked);
    for (int s : forwarded) sigaddset(&blocked, s);
    if (sigprocmask(SIG_BLOCK, &blocked, &original) != 0) return 1;

    posix_spawnattr_t attributes;
    int error = posix_spawnattr_init(&attributes);
    pid_t pid = 0;
    if (error == 0) {
        // The program starts with the mask the launcher was given, not with the blocked one.
        error = posix_spawnattr_setsigmask(&attributes, &original);
        if (error == 0) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (error == 0) error = posix_spawnp(&pid, argv[1], nullptr, &attributes, argv + 1, environ);
        posix_spawnattr_destroy(&attributes);
    }
    if (error != 0) {
        std::fprintf(stderr, "could not start %s (%d)\n", argv[1], error);
        return 127;
    }
    child.store(pid, std::memory_order_relaxed);

    struct sigaction action = {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int s : forwarded) sigaction(s, &action, nullptr);
    sigprocmask(SIG_SETMASK, &original, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // Any failure but an interruption (the child reaped elsewhere, say) cannot get better by
        // waiting again.
        if (errno != EINTR) return 1;
    }
    if ((status & 0x7f) != 0) return 128 + (status & 0x7f);
    return (status >> 8) & 0xff;
}
