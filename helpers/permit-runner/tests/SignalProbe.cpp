// The program the launcher's tests start through it.
//   probe args      prints its arguments, PROBE_VALUE and its working folder, one per line
//   probe hold      prints "ready", then blocks on standard input until it ends; prints "INT" for
//                   every SIGINT it gets meanwhile and exits 0 at the end of its input
//   probe ignore-chld PROGRAM ARGS...   execs PROGRAM with SIGCHLD ignored, as some callers leave it
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void sayInt(int) {
    const char text[] = "INT\n";
    [[maybe_unused]] ssize_t n = write(1, text, sizeof text - 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "args") == 0) {
        for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
        const char* value = std::getenv("PROBE_VALUE");
        std::printf("%s\n", value ? value : "(unset)");
        char folder[4096];
        std::printf("%s\n", getcwd(folder, sizeof folder) ? folder : "(unknown)");
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) {
        struct sigaction action = {};
        action.sa_handler = sayInt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        std::printf("ready\n");
        std::fflush(stdout);
        char buffer[256];
        for (;;) {
            const ssize_t n = read(0, buffer, sizeof buffer);
            if (n == 0) return 0;
            if (n < 0 && errno != EINTR) return 2;
        }
    }
    if (argc >= 3 && std::strcmp(argv[1], "ignore-chld") == 0) {
        std::signal(SIGCHLD, SIG_IGN);
        execv(argv[2], argv + 2);
        return 2;
    }
    return 2;
}
