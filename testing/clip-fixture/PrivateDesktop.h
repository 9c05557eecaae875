#pragma once
// A throwaway X11 desktop for the clip tests and benches: Xvfb, a private D-Bus session with the
// accessibility bus (at-spi-bus-launcher, which brings up the registry) and accessibility switched
// on for that session only, and openbox as the window manager, all with a scratch home. Start it
// before the process makes its QApplication: it points this process's environment at itself.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::testing {

class PrivateDesktop {
public:
    PrivateDesktop() = default;
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;
    // Ends every program it started, newest first.
    ~PrivateDesktop();

    // The programs this machine lacks for it (empty when all are installed).
    static std::vector<std::string> missingTools();

    // Starts the desktop; false with the reason in `error` when a part did not come up.
    bool start(std::string& error);

    // A started desktop for a test program, or null with the reason in `problem`. `missing` tells a
    // program this machine lacks (scripts/setup installs them all) from a desktop that did not come up.
    static std::unique_ptr<PrivateDesktop> launch(std::string& problem, bool* missing = nullptr);

    const std::filesystem::path& home() const { return home_; }

    // Starts a program in this desktop's environment; its pid, or -1.
    pid_t spawn(const std::vector<std::string>& argv);
    // Runs a program to its end (at most `limit`); its exit status, or -1.
    int run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Ends one program it started: SIGTERM, then SIGKILL after a second.
    void stop(pid_t pid);

private:
    pid_t spawnReading(const std::vector<std::string>& argv, int& readEnd);
    std::string readLine(int fd, std::chrono::milliseconds limit);
    bool waitForWindowManager(std::chrono::milliseconds limit);

    std::filesystem::path scratch_;
    std::filesystem::path home_;
    std::vector<pid_t> started_;
};

}  // namespace quillmere::testing
