#pragma once
// One short child program run to its end: stdin from /dev/null, standard output and standard error
// collected separately, a time limit. The child leads its own process group and dies with the
// thread that started it; at the limit the group gets SIGTERM, and SIGKILL after the grace. Once the
// child has exited, the final read waits at most the grace (a grandchild may still hold the pipes)
// and then the rest of the group is killed. The child is reaped last, so its group id stays ours
// while we signal it. SystemOneShotRunner is the Linux backend, FakeOneShotRunner the double.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::platform {

struct OneShotSpec {
    std::string program;  // a full path; no PATH search
    std::vector<std::string> arguments;
    // Replaces the whole environment when given; otherwise the child inherits ours.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::string> workingDirectory;
    std::chrono::milliseconds timeout{10000};
    std::chrono::milliseconds grace{2000};
    // Bytes kept per stream; the rest is read and dropped.
    std::size_t outputCap = 4 * 1024 * 1024;

    bool operator==(const OneShotSpec&) const = default;
};

struct OneShotResult {
    int status = -1;  // exit code, or the signal number; -1 when the program did not start
    std::string out;  // raw bytes
    std::string err;  // raw bytes; the system's reason when the start failed
    bool timedOut = false;

    bool operator==(const OneShotResult&) const = default;
};

class OneShotRunner {
public:
    virtual ~OneShotRunner() = default;
    // Blocks the calling thread until the run is over; safe to call from many threads at once.
    virtual OneShotResult run(const OneShotSpec& spec) = 0;
    static OneShotRunner& system();
};

class SystemOneShotRunner final : public OneShotRunner {
public:
    OneShotResult run(const OneShotSpec& spec) override;
};

// The test answers each run; every spec is recorded in call order.
class FakeOneShotRunner final : public OneShotRunner {
public:
    OneShotResult run(const OneShotSpec& spec) override;
    std::function<OneShotResult(const OneShotSpec&)> answer;
    std::vector<OneShotSpec> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<OneShotSpec> calls_;
};

}  // namespace quillmere::platform
