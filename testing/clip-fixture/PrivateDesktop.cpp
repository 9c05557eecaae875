/*
 * Builds a desktop out of child processes, each of which finds the ones before it through this
 * process's environment. start() makes a scratch folder, points the environment at it, then brings
 * up the X server, the session bus, the accessibility launcher and the window manager in that
 * order, since each needs an address or display set earlier. Programs that stay running have their
 * pids in started_, which the destructor walks backwards; run() waits for its program itself and
 * keeps it out of that list. Every wait has a time limit, so a program that hangs turns into an
 * error rather than a stuck test.
 */
#include "testing/clip-fixture/PrivateDesktop.h"

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

// Handed to each spawn at the time of the call, so children see what start() has set with setenv
// up to then.
extern char** environ;

namespace quillmere::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// A name with a leading slash is tested as it stands, which is how kBusLauncher is found outside
// PATH. The name must not be empty, as front() is read first.
bool onPath(const std::string& name) {
    if (name.front() == '/') return ::access(name.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        // With "/usr/bin:/bin" the colon is at 8: /usr/bin is tried, nine characters are dropped,
        // and /bin is tried last, where npos makes substr take the rest.
        const std::size_t colon = dirs.find(':');
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return false;
}

// The pointers borrow the strings of argv, which must outlive the result. The null at the end is
// how posix_spawnp finds the end of the list.
std::vector<char*> pointers(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
    out.push_back(nullptr);
    return out;
}

// True means the child is gone, and normally reaped too, so its pid must not be signalled
// afterwards. The status is the exit code, or -1 when a signal ended it.
bool exitedWithin(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = Clock::now() + limit;
    int raw = 0;
    while (true) {
        const pid_t done = ::waitpid(pid, &raw, WNOHANG);
        if (done == pid) {
            if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        }
        // There is no such child left to wait for, which counts as gone; *status keeps what the
        // caller put there.
        if (done < 0) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::vector<std::string> PrivateDesktop::missingTools() {
    std::vector<std::string> missing;
    for (const char* tool : {"Xvfb", "openbox", "dbus-daemon", "dbus-send", "xdotool", kBusLauncher})
        if (!onPath(tool)) missing.emplace_back(tool);
    return missing;
}

// `missing` is written on every path, so null together with false there means that all programs
// are installed but the desktop failed.
std::unique_ptr<PrivateDesktop> PrivateDesktop::launch(std::string& problem, bool* missing) {
    const auto lacking = missingTools();
    if (missing) *missing = !lacking.empty();
    if (!lacking.empty()) {
        problem = "this machine has no " + lacking.front() + " (scripts/setup installs it)";
        return nullptr;
    }
    auto desktop = std::make_unique<PrivateDesktop>();
    // Returning here destroys the half-started desktop, and its destructor ends whatever start()
    // had already got running.
    if (!desktop->start(problem)) return nullptr;
    return desktop;
}

PrivateDesktop::~PrivateDesktop() {
    // Going backwards lets the window manager and the launcher end while the display and the bus
    // they use still exist.
    for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        if (!exitedWithin(*it, std::chrono::seconds(2))) {
            ::kill(*it, SIGKILL);
            // SIGKILL alone leaves a zombie; this second wait reaps it.
            exitedWithin(*it, std::chrono::seconds(2));
        }
    }
    std::error_code ignored;
    // Done after the programs have ended, as they may still write there. The error code keeps a
    // failed removal from throwing out of the destructor.
    if (!scratch_.empty()) std::filesystem::remove_all(scratch_, ignored);
}

// Starts a program with its standard output on a pipe. On success the caller owns readEnd, which
// readLine() closes; on failure readEnd is left as it was.
pid_t PrivateDesktop::spawnReading(const std::vector<std::string>& argv, int& readEnd) {
    int fds[2];
    // Close-on-exec keeps both ends out of the children; only the copy that adddup2 makes as
    // descriptor 1 survives. With the parent's write end closed as well, the reader sees the end
    // of the pipe when the child quits.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = -1;
    auto args = pointers(argv);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    started_.push_back(pid);
    readEnd = fds[0];
    return pid;
}

// Gives the text up to the first newline, or whatever came before the pipe ended or time ran out,
// so callers take an empty line as failure. It closes fd in each case.
std::string PrivateDesktop::readLine(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string line;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At least 1, because a negative timeout would make poll wait without limit. A timeout or
        // an interruption goes back to the deadline check.
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    ::close(fd);
    return line;
}

pid_t PrivateDesktop::spawn(const std::vector<std::string>& argv) {
    pid_t pid = -1;
    auto args = pointers(argv);
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    started_.push_back(pid);
    return pid;
}

// The result is -1 when the program could not start, overran the limit or died from a signal, so
// only 0 means success.
int PrivateDesktop::run(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    pid_t pid = -1;
    auto args = pointers(argv);
    // Its output is not ours to show.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = -1;
    if (!exitedWithin(pid, limit, &status)) {
        ::kill(pid, SIGKILL);
        exitedWithin(pid, std::chrono::seconds(2));
        return -1;
    }
    return status;
}

// A pid that is not in started_ is ignored, so no process other than this desktop's own is
// signalled.
void PrivateDesktop::stop(pid_t pid) {
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) return;
    // Taken out before it is reaped, or the destructor might later signal a pid the system has
    // given to another process.
    started_.erase(it);
    ::kill(pid, SIGTERM);
    if (!exitedWithin(pid, std::chrono::seconds(1))) {
        ::kill(pid, SIGKILL);
        exitedWithin(pid, std::chrono::seconds(2));
    }
}

// A window manager that follows EWMH puts this property on the root window once it runs, so its
// presence is the sign to go on.
bool PrivateDesktop::waitForWindowManager(std::chrono::milliseconds limit) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect gives an object even on failure, and that one has to be disconnected too.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    bool up = false;
    const auto deadline = Clock::now() + limit;
    while (atom && !up && Clock::now() < deadline) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
        // One window id is 4 bytes; while the property is not set the length is 0.
        up = reply && xcb_get_property_value_length(reply) == 4;
        std::free(reply);
        if (!up) std::this_thread::sleep_for(kPoll);
    }
    std::free(atom);
    xcb_disconnect(connection);
    return up;
}

bool PrivateDesktop::start(std::string& error) {
    // Checked here as well because start() can be called without launch().
    if (const auto missing = missingTools(); !missing.empty()) {
        error = "missing " + missing.front();
        return false;
    }
    char pattern[] = "/tmp/quillmere-desktop-XXXXXX";
    if (!::mkdtemp(pattern)) {
        error = "no scratch folder";
        return false;
    }
    scratch_ = pattern;
    home_ = scratch_ / "home";
    for (const char* dir : {"home", "data", "config", "cache", "state", "run"})
        std::filesystem::create_directories(scratch_ / dir);
    // XDG_RUNTIME_DIR is meant for its owner alone, whatever the umask gave the folder.
    std::filesystem::permissions(scratch_ / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (scratch_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratch_ / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratch_ / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (scratch_ / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
    // at-spi-bus-launcher keeps the switch in GSettings; in memory it never reaches the user's settings.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Leftovers of the user's own session would lead Qt and the children to that desktop. The bus
    // address is set anew once the private daemon has named it.
    for (const char* name : {"WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "SESSION_MANAGER",
             "DBUS_SESSION_BUS_ADDRESS", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
        ::unsetenv(name);

    int out = -1;
    // With -displayfd the server picks a free number and writes it to descriptor 1, the pipe: "99"
    // becomes DISPLAY ":99". -noreset keeps it from resetting when its last client leaves, as
    // waitForWindowManager() may do.
    if (spawnReading({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, out) <
        0) {
        error = "Xvfb did not start";
        return false;
    }
    const std::string display = readLine(out, std::chrono::seconds(10));
    if (display.empty()) {
        error = "Xvfb named no display";
        return false;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);

    // --nofork keeps the daemon under the pid in started_, so the destructor can end it.
    if (spawnReading({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, out) < 0) {
        error = "dbus-daemon did not start";
        return false;
    }
    const std::string address = readLine(out, std::chrono::seconds(10));
    if (address.empty()) {
        error = "dbus-daemon named no address";
        return false;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    if (spawn({kBusLauncher, "--launch-immediately"}) < 0) {
        error = "at-spi-bus-launcher did not start";
        return false;
    }
    // Asking the bus itself never starts a service, so the launcher above is the one that answers.
    const std::vector<std::string> owned = {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", "string:org.a11y.Bus"};
    bool launched = false;
    // GetNameOwner fails until the launcher owns its name. Running out of time here is not an
    // error yet; the loop that sets IsEnabled decides.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); !launched && Clock::now() < deadline;) {
        launched = run(owned) == 0;
        if (!launched) std::this_thread::sleep_for(kPoll);
    }
    // Accessibility switched on for this private session only, as the user's settings would.
    const std::vector<std::string> enable = {"dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
        "variant:boolean:true"};
    bool enabled = false;
    // The deadline is checked between tries only, and one try may take run()'s ten seconds, so
    // this can last close to twenty.
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); !enabled && Clock::now() < deadline;) {
        enabled = run(enable) == 0;
        if (!enabled) std::this_thread::sleep_for(kPoll);
    }
    if (!enabled) {
        error = "the accessibility bus did not answer";
        return false;
    }

    if (spawn({"openbox", "--sm-disable"}) < 0 || !waitForWindowManager(std::chrono::seconds(10))) {
        error = "openbox did not come up";
        return false;
    }
    return true;
}

}  // namespace quillmere::testing
