// Runs one program as a child with given arguments, environment and standard input, and collects its
// standard output, standard error and wait status. For the helpers' command-line tests.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quillmere::helpers::testing {

struct Outcome {
    std::string out;
    std::string err;
    int status = 0;  // the raw wait status

    bool exited() const { return WIFEXITED(status); }
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

struct Invocation {
    std::vector<std::string> argv;                     // argv[0] is the path of the program
    std::map<std::string, std::string> env;            // set on top of the test's own environment
    std::vector<std::string> unset;                    // removed from it
    std::optional<std::string> input = std::string();  // standard input; none: an unreadable handle
    bool outputClosed = false;                         // standard output's reader is gone from the start
};

inline Invocation invocation(std::vector<std::string> argv) {
    Invocation run;
    run.argv = std::move(argv);
    return run;
}

// A started child with pipes; the caller may signal it before collecting it.
class Child {
public:
    explicit Child(const Invocation& run, bool keepInputOpen = false) {
        int in[2], out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Before the start, so no write of the child can come first.
        if (run.outputClosed) close(out[0]);
        int inRead;
        if (run.input) {
            if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            inRead = in[0];
            input_ = in[1];
        } else {
            inRead = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, inRead, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own process group, so a test can end everything it started.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        // A broken pipe is the default signal, as for a program started from a shell, whatever
        // the test process does with it.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (run.env.count(name)) continue;
            bool removed = false;
            for (const auto& u : run.unset) removed = removed || u == name;
            if (!removed) envStrings.push_back(entry);
        }
        for (const auto& [k, v] : run.env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = run.argv;
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        const int error = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(inRead);
        close(out[1]);
        close(err[1]);
        out_ = run.outputClosed ? -1 : out[0];
        err_ = err[0];
        if (error != 0) throw std::runtime_error("spawn " + run.argv[0] + ": " + std::strerror(error));
        pending_ = run.input.value_or("");
        keepInputOpen_ = keepInputOpen;
        if (pending_.empty() && !keepInputOpen_ && input_ >= 0) closeInput();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeInput();
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    pid_t pid() const { return pid_; }

    // For a caller that has reaped the child itself.
    void forget() { pid_ = 0; }

    // Reads standard output until it holds `text` (or ends); the pipes are served meanwhile.
    std::string readUntil(const std::string& text) {
        while (outcome_.out.find(text) == std::string::npos && serve()) { }
        return outcome_.out;
    }

    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }

    // Serves the pipes until both outputs end, then reaps the child.
    Outcome finish() {
        while (serve()) { }
        waitpid(pid_, &outcome_.status, 0);
        pid_ = 0;
        return outcome_;
    }

private:
    // One round of poll; false once both outputs have ended.
    bool serve() {
        if (out_ < 0 && err_ < 0) return false;
        pollfd fds[3];
        int n = 0;
        if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
        if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
        const bool writing = input_ >= 0 && !pending_.empty();
        if (writing) fds[n++] = {input_, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) return errno == EINTR;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == input_) {
                const ssize_t w = write(input_, pending_.data(), pending_.size());
                if (w > 0) pending_.erase(0, static_cast<std::size_t>(w));
                if (w < 0 || pending_.empty()) {
                    if (!keepInputOpen_ || w < 0) closeInput();
                }
                continue;
            }
            char buffer[65536];
            const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == out_ ? outcome_.out : outcome_.err;
            if (r > 0) {
                sink.append(buffer, static_cast<std::size_t>(r));
            } else {
                int& fd = fds[i].fd == out_ ? out_ : err_;
                close(fd);
                fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = 0;
    int input_ = -1, out_ = -1, err_ = -1;
    std::string pending_;
    bool keepInputOpen_ = false;
    Outcome outcome_;
};

inline Outcome runProgram(const Invocation& run) { return Child(run).finish(); }

}  // namespace quillmere::helpers::testing
