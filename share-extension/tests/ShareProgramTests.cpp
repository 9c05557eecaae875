// The real quillmere-share program: its own options read before Qt can take them, and on a throwaway
// X11 desktop (Xvfb, openbox, a private D-Bus session with a gnome-keyring) the share it files from
// its window, Return pressing Save and then Done, the window icon, and a share of 10,000 files whose
// window keeps painting its progress while the record is written.
#include "host/core-link/HostConfig.h"
#include "host/shares/MacShareBox.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/keychain/SecretServiceKeychain.h"
#include "testing/clip-fixture/PrivateDesktop.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::PrivateDesktop;

struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end with no display at all, its output kept.
Ran runPlain(const std::vector<std::string>& arguments) {
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 '" +
        std::string(QUILLMERE_SHARE) + "'";
    for (const auto& a : arguments) command += " '" + a + "'";
    const fs::path err = fs::temp_directory_path() / ("share-program-err-" + std::to_string(::getpid()));
    command += " 2>'" + err.string() + "'";
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return ran;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) ran.out.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(err);
    ran.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(err);
    return ran;
}

TEST(ShareProgramOptions, HelpVersionAndATitleWithoutItsValue) {
    const Ran help = runPlain({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(
        help.out.find("usage: quillmere-share [--title TITLE] [--text TEXT] [URL or PATH ...]"), std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("quillmere-share --help | --version"), std::string::npos) << help.out;
    // The host's spelling is taken too.
    const Ran single = runPlain({"-help"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(single.out, help.out);
    const Ran version = runPlain({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out,
        "quillmere-share " + host::HostConfig::appVersion() + " (" + host::HostConfig::buildNumber() + ")\n");
    // A value that reads like an option is still the value.
    EXPECT_EQ(runPlain({"--title", "--help", "--version-less"}).status, 2) << "an unknown option after the title";
    const Ran missing = runPlain({"--title"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--title needs a value"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("usage: quillmere-share"), std::string::npos) << missing.err;
    // A second --text is refused, not dropped.
    const Ran twice = runPlain({"--text", "one", "--text", "two"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("--text is given more than once"), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find("usage: quillmere-share"), std::string::npos) << twice.err;
}

PrivateDesktop* desktop = nullptr;
std::string desktopProblem;

PrivateDesktop* theDesktop() {
    static const bool tried = [] {
        auto made = PrivateDesktop::launch(desktopProblem);
        if (!made) return true;
        // The spool key lives in the desktop session's Secret Service, as on a person's desktop.
        if (made->run({"sh", "-c",
                "head -c 24 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets"}) != 0) {
            desktopProblem = "gnome-keyring-daemon did not start";
            return true;
        }
        desktop = made.release();
        return true;
    }();
    (void)tried;
    return desktop;
}

class Teardown final : public ::testing::Environment {
public:
    void TearDown() override {
        delete desktop;
        desktop = nullptr;
    }
};
[[maybe_unused]] const auto* const kTeardown = ::testing::AddGlobalTestEnvironment(new Teardown);

// A second connection to the server, as another program looks at the sheet's window.
struct Server {
    Server() : c(xcb_connect(nullptr, nullptr)) { }
    ~Server() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    std::string text(xcb_window_t w, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
        std::string out;
        if (reply)
            out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return out;
    }
    // Whether the window shows: Qt's group leader carries the program's id and name too, but is never
    // mapped.
    bool viewable(xcb_window_t w) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool shows = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return shows;
    }
    // The program's titled window (its _NET_WM_PID, with a _NET_WM_NAME, shown), anywhere under the root.
    xcb_window_t find(xcb_window_t parent, pid_t pid, xcb_atom_t pidAtom, xcb_atom_t name) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
        if (!tree) return XCB_WINDOW_NONE;
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            const std::string owner = text(children[i], pidAtom);
            std::uint32_t value = 0;
            if (owner.size() == sizeof value) std::memcpy(&value, owner.data(), sizeof value);
            if (value == static_cast<std::uint32_t>(pid) && !text(children[i], name).empty() && viewable(children[i]))
                found = children[i];
            else
                found = find(children[i], pid, pidAtom, name);
        }
        std::free(tree);
        return found;
    }
    // The window's pixels as the screen shows them.
    std::string pixels(xcb_window_t w) {
        auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        if (!geometry) return {};
        auto* image = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geometry->width, geometry->height, ~0u), nullptr);
        std::free(geometry);
        if (!image) return {};
        std::string out(reinterpret_cast<const char*>(xcb_get_image_data(image)),
            static_cast<std::size_t>(xcb_get_image_data_length(image)));
        std::free(image);
        return out;
    }
    xcb_connection_t* c;
};

template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ShareProgramX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (!theDesktop()) GTEST_SKIP() << desktopProblem;
        // The program's own run: its leaks are not this test's subject.
        ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        server.emplace();
        place.dataFolder = host::HostConfig::current().dataFolder();
        place.keychain = &keychain;
        fs::remove_all(*place.dataFolder / "group");
        box.emplace(host::MacShareBox::open(place, "u1", "H1", true));
        box->writeActive();
        box->writeTasks({{.id = "T1", .title = "Plan the trip"}});
    }
    void TearDown() override {
        if (pid > 0) desktop->stop(pid);
    }

    // Starts the program and waits for its window; none when it does not come up.
    xcb_window_t startSheet(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{QUILLMERE_SHARE};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        pid = desktop->spawn(argv);
        if (pid < 0) return XCB_WINDOW_NONE;
        const xcb_atom_t name = server->atom("_NET_WM_NAME");
        const xcb_atom_t owner = server->atom("_NET_WM_PID");
        window = XCB_WINDOW_NONE;
        waitFor([&] {
            window = server->find(xcb_setup_roots_iterator(xcb_get_setup(server->c)).data->root, pid, owner, name);
            return window != XCB_WINDOW_NONE;
        });
        return window;
    }
    // Return, typed into the sheet's window as a person types it.
    bool pressReturn() {
        desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(window)}, std::chrono::seconds(5));
        return desktop->run({"xdotool", "key", "Return"}) == 0;
    }
    // Presses Return until the sheet has filed a record, calling `meanwhile` between presses; false
    // when none is filed within the limit. Return saves only once the sheet has read the share, and
    // its keyring read on the way keeps the window answering keys, so a press that comes before
    // that is not a save.
    bool returnUntilFiled(
        std::chrono::milliseconds limit, const std::function<void()>& meanwhile = [] {}) {
        auto pressed = Clock::time_point{};
        return waitFor(
            [&] {
                if (!records().empty()) return true;
                meanwhile();
                if (Clock::now() - pressed > std::chrono::seconds(2)) {
                    pressReturn();
                    pressed = Clock::now();
                }
                return false;
            },
            limit);
    }
    // The program's exit status, once it has ended (-1 when it has not within the limit).
    int exitStatus(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        int raw = 0;
        const bool ended = waitFor([&] { return ::waitpid(pid, &raw, WNOHANG) == pid; }, limit);
        if (!ended) return -1;
        pid = -1;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::vector<work::ShareSpool::Record> records() const { return box->spool().records(); }
    // Whether anything of a record is in the spool's folder: a whole record or a stage being written.
    bool spoolTouched() const {
        std::error_code error;
        return fs::exists(box->spool().root(), error) && !fs::is_empty(box->spool().root(), error);
    }
    bool running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // Typed into the sheet's window as a person types it, right after it has come up.
    bool type(const std::string& text) {
        desktop->run({"xdotool", "windowactivate", "--sync", std::to_string(window)}, std::chrono::seconds(5));
        return desktop->run({"xdotool", "type", "--delay", "30", text}) == 0;
    }
    // A click on the sheet's Cancel button, at the left end of its bottom row.
    bool clickCancel() {
        return desktop->run({"xdotool", "mousemove", "--window", std::to_string(window), "60", "465", "click", "1"}) ==
            0;
    }

    platform::SecretServiceKeychain keychain;
    host::ShareBoxPlace place;
    std::optional<host::MacShareBox> box;
    std::optional<Server> server;  // once the desktop is up
    xcb_window_t window = XCB_WINDOW_NONE;
    pid_t pid = -1;
};

TEST_F(ShareProgramX11Test, TheTitleOptionReachesTheShareAndReturnSavesThenIsDone) {
    const fs::path file = desktop->home() / "notes.txt";
    std::ofstream(file) << "the minutes";
    startSheet({"--title", "Meeting notes", file.string()});
    ASSERT_NE(window, XCB_WINDOW_NONE) << "the sheet's window did not come up";
    EXPECT_EQ(server->text(window, server->atom("_NET_WM_NAME")), "Share to Quillmere")
        << "the share's title is no window title";
    EXPECT_FALSE(server->text(window, server->atom("_NET_WM_ICON")).empty()) << "the window carries an icon";
    ASSERT_TRUE(returnUntilFiled(std::chrono::seconds(20))) << "Return did not save";
    const auto filed = records();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].item.title, "Meeting notes");
    ASSERT_TRUE(filed[0].item.attachments);
    ASSERT_EQ(filed[0].item.attachments->size(), 1u);
    EXPECT_EQ(filed[0].item.attachments->at(0).name, "notes.txt");

    ASSERT_TRUE(pressReturn());
    EXPECT_EQ(exitStatus(), 0) << "Return is Done once saved";
}

TEST_F(ShareProgramX11Test, TenThousandFilesAreFiledWhileTheWindowPaintsItsProgress) {
    const fs::path many = desktop->home() / "many";
    fs::create_directories(many);
    std::vector<std::string> arguments{"--title", "Many files"};
    for (int i = 0; i < 10000; ++i) {
        const fs::path path = many / ("f" + std::to_string(i) + ".txt");
        std::ofstream(path) << "file " << i;
        arguments.push_back(path.string());
    }
    startSheet(arguments);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    // Until the record is whole the window keeps showing new frames of its progress.
    std::set<std::string> frames;
    ASSERT_TRUE(returnUntilFiled(std::chrono::seconds(120), [&] { frames.insert(server->pixels(window)); }));
    EXPECT_GE(frames.size(), 3u) << "the window painted while the files were filed";
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].item.attachments->size(), 10000u);
    ASSERT_TRUE(pressReturn());
    EXPECT_EQ(exitStatus(), 0);
}

// Qt would put the focus on Cancel while the note is hidden during the read: then the first Space
// typed would drop the share. What is typed at once goes into the note, Space included.
TEST_F(ShareProgramX11Test, TypingRightAfterTheWindowOpensGoesIntoTheNote) {
    startSheet({"https://example.org/menu"});
    ASSERT_NE(window, XCB_WINDOW_NONE);
    ASSERT_TRUE(type("abc d"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(running()) << "Space did not cancel";
    ASSERT_TRUE(returnUntilFiled(std::chrono::seconds(20)));
    const auto filed = records();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].item.title, "abc d");
    EXPECT_EQ(filed[0].item.url, "https://example.org/menu");
    ASSERT_TRUE(pressReturn());
    EXPECT_EQ(exitStatus(), 0);
}

// Cancel pressed while 10,000 files are filed: the program ends with nothing in the spool, or, when
// the record was already whole, stays and says it was saved until Done.
TEST_F(ShareProgramX11Test, CancelWhileTenThousandFilesAreFiledLeavesNothingOrSaysSaved) {
    const fs::path many = desktop->home() / "many-cancel";
    fs::create_directories(many);
    std::vector<std::string> arguments{"--title", "Many files"};
    for (int i = 0; i < 10000; ++i) {
        const fs::path path = many / ("f" + std::to_string(i) + ".txt");
        std::ofstream(path) << "file " << i;
        arguments.push_back(path.string());
    }
    fs::remove_all(box->spool().root());
    startSheet(arguments);
    ASSERT_NE(window, XCB_WINDOW_NONE);
    // Return until the filing has begun (its stage is in the spool's folder), then Cancel.
    auto pressed = Clock::time_point{};
    ASSERT_TRUE(waitFor(
        [&] {
            if (spoolTouched()) return true;
            if (Clock::now() - pressed > std::chrono::seconds(2)) {
                pressReturn();
                pressed = Clock::now();
            }
            return false;
        },
        std::chrono::seconds(60)));
    ASSERT_TRUE(clickCancel());
    const int status = exitStatus(std::chrono::seconds(30));
    if (status == -1) {
        // Still open: the record was whole before Cancel could stop it, and the window says so.
        ASSERT_EQ(records().size(), 1u);
        ASSERT_TRUE(pressReturn());
        EXPECT_EQ(exitStatus(), 0);
    } else {
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(records().empty()) << "a cancelled share is not filed";
        EXPECT_FALSE(spoolTouched()) << "no half-written stage is left";
    }
}

// A file whose name is not UTF-8 ("menü.txt" in Latin-1), passed as a desktop passes it: filed under
// a readable form of its name, with the file's own bytes.
TEST_F(ShareProgramX11Test, AFileWhoseNameIsNotUTF8IsFiled) {
    const fs::path file = desktop->home() / "men\xfc.txt";
    std::ofstream(file) << "soup of the day";
    startSheet({file.native()});
    ASSERT_NE(window, XCB_WINDOW_NONE);
    ASSERT_TRUE(returnUntilFiled(std::chrono::seconds(20))) << "the file was not offered";
    const auto filed = records();
    ASSERT_EQ(filed.size(), 1u);
    ASSERT_TRUE(filed[0].item.attachments);
    ASSERT_EQ(filed[0].item.attachments->size(), 1u);
    const auto& staged = filed[0].item.attachments->at(0);
    EXPECT_EQ(staged.name, "men\uFFFD.txt");
    EXPECT_EQ(filed[0].sizes.at(staged.file), 15) << "the file's bytes, all of them";
    ASSERT_TRUE(pressReturn());
    EXPECT_EQ(exitStatus(), 0);
}

// The texts the window's elements carry, as a screen reader reads them (a bounded walk).
void collectTexts(const platform::AccessibleElementRef& element, int depth, std::vector<std::string>& out) {
    if (!element || depth > 16 || out.size() > 400) return;
    if (auto name = element->name()) out.push_back(*name);
    if (auto value = element->value()) out.push_back(*value);
    for (const auto& child : element->children()) collectTexts(child, depth + 1, out);
}

// Each item that cannot be shared, given to the real program: its window says what is wrong with
// it, as a screen reader reads the window.
TEST_F(ShareProgramX11Test, EachUnreadableItemSaysWhatIsWrongWithIt) {
    // The accessibility bus is read over Qt's D-Bus, which needs an application object.
    static int argc = 1;
    static char name[] = "share_program_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* const qt =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    (void)qt;
    const auto accessibility = platform::Accessibility::desktop();
    if (!accessibility->trusted(false)) GTEST_SKIP() << "the desktop's accessibility bus does not answer";

    const fs::path pipe = desktop->home() / "a-pipe";
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path self = desktop->home() / "self";
    fs::remove(self);
    fs::create_symlink(self, self);
    const fs::path huge = desktop->home() / "disk.img";
    std::ofstream(huge).put('x');
    fs::resize_file(huge, std::uintmax_t(4) << 30);
    struct Case {
        std::string argument;
        std::string shown;
    };
    const Case cases[] = {
        {pipe.string(), "Couldn’t read “a-pipe”: it isn’t a regular file."},
        {"/dev/zero", "Couldn’t read “zero”: it isn’t a regular file."},
        {self.string(), "Couldn’t read “self”: it can’t be opened."},
        {huge.string(), "Couldn’t read “disk.img”: it’s larger than 200 MB."},
        {"https://example.org/a\r\nb", "Couldn’t read this link: it isn’t a valid web address."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        startSheet({c.argument});
        ASSERT_NE(window, XCB_WINDOW_NONE);
        std::vector<std::string> texts;
        const bool found = waitFor(
            [&] {
                texts.clear();
                if (const auto tree = accessibility->application(pid)) collectTexts(tree->focusedWindow(), 0, texts);
                return std::find(texts.begin(), texts.end(), c.shown) != texts.end();
            },
            std::chrono::seconds(15));
        std::string seen;
        for (const auto& t : texts) seen += "[" + t + "] ";
        EXPECT_TRUE(found) << seen;
        EXPECT_TRUE(records().empty());
        desktop->stop(pid);
        pid = -1;
    }
    fs::remove(huge);
}

}  // namespace
}  // namespace quillmere
