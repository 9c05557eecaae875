// The apps and screen pane and its browser section offscreen over a recording model: what shows for
// each helper, host and pairing, the permission rows, and the browser connection run against a
// scripted "node" (a real child, its arguments and environment recorded) or a scripted runner
// (limits, time-outs). Each state is grabbed in light and dark under the build folder.
#include "testing/support/TestApplication.h"

#include "host/settings/MacPane.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/settings/tests/PaneScreens.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <fstream>
#include <mutex>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
using namespace std::chrono_literals;
namespace platform = quillmere::platform;
namespace fs = std::filesystem;

namespace {

using panetest::darkPalette;
using panetest::savePicture;
using panetest::settleEvents;

// isVisibleTo() asks whether a label would show if `within` did, so a label counts as hidden when
// it or a parent below `within` is hidden. Empty labels are skipped, which lets a test compare the
// full list of visible text.
QStringList shownLabels(QWidget& within) {
    QStringList out;
    for (auto* l : within.findChildren<QLabel*>())
        if (l->isVisibleTo(&within) && !l->text().isEmpty()) out << l->text();
    return out;
}

// Hidden, absent and empty labels all give an empty string. The search goes past hidden matches,
// since several labels may share a name.
QString shownText(QWidget& within, const QString& name) {
    for (auto* l : within.findChildren<QLabel*>(name))
        if (l->isVisibleTo(&within)) return l->text();
    return {};
}

// Compares the accessible name, not the painted text. Callers use the result straight away, so a
// button that is hidden or renamed shows up as a null pointer there.
QPushButton* shownButton(QWidget& within, const QString& text) {
    for (auto* b : within.findChildren<QPushButton*>())
        if (b->isVisibleTo(&within) && b->accessibleName() == text) return b;
    return nullptr;
}

// A shown row: its title, secondary line and trailing text ("Allowed" or the button's).
struct AccessShown {
    QString title, detail, trailing;
    // Memberwise equality lets EXPECT_EQ compare whole lists of rows at once.
    bool operator==(const AccessShown&) const = default;
};
std::vector<AccessShown> accessRows(QWidget& pane) {
    std::vector<AccessShown> out;
    // Rows come out in this fixed order, control before screen, wherever the pane places them.
    for (const char* name : {"access-control", "access-screen"}) {
        for (auto* row : pane.findChildren<QWidget*>(name)) {
            if (!row->isVisibleTo(&pane)) continue;
            AccessShown r;
            // The title and secondary labels are taken for granted in a visible row; one without
            // them would crash here.
            r.title = row->findChild<QLabel*>("title")->text();
            r.detail = row->findChild<QLabel*>("secondary")->text();
            // A button is preferred to the "value" label, so a row with both reports the button.
            // With neither, `trailing` stays empty.
            if (auto* b = row->findChild<QPushButton*>())
                r.trailing = b->text();
            else if (auto* v = row->findChild<QLabel*>("value"))
                r.trailing = v->text();
            out.push_back(r);
        }
    }
    return out;
}

const QString nothing = "Nothing to set up here on this computer.";
// Begins with a full stop because it is appended to the permission's name: "Accessibility" becomes
// "Accessibility. Already on in system settings? ..." in a row not yet allowed.
const QString staleGrant =
    ". Already on in system settings? Remove Quillmere with the minus button, then add it again.";
const QString footerScreen =
    "Lets your tasks see and use the apps on this computer. Turn it off in Quillmere on the web "
    "or your iPhone, under Account, then Tools.";
const QString footerNoScreen = "After you allow the screen, your desktop may ask to quit and reopen Quillmere.";
const QString failed = QString::fromUtf8("Host couldn\u2019t update the Chrome connection on this computer.");

class MacPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        // The palette belongs to the whole application, so it is kept here and put back in
        // TearDown(); otherwise a dark run would colour the tests after it.
        original = qApp->palette();
    }
    void TearDown() override { qApp->setPalette(original); }
    // The pane holds on to the fixture's model, so a test lets go of it before the fixture ends.
    // Events are settled so that the layout is done before anything is read or grabbed.
    std::unique_ptr<MacPane> open() {
        auto pane = std::make_unique<MacPane>(model);
        pane->resize(640, 560);
        pane->show();
        settleEvents();
        return pane;
    }
    FakeSettingsHost model;
    QPalette original;
};

}  // namespace

TEST_F(MacPaneTest, EachHelperHostAndPairingShowsItsSections) {
    struct Case {
        const char* name;
        std::optional<quillmere::host::CoreLaunch::Computer> helper;
        bool testHost, paired;
        std::vector<AccessShown> rows;
        QString footer;  // empty: no permissions
        bool browser, nothingText;
    };
    // Two rules run through the cases. The browser section needs a test host and a pairing
    // together, so either one alone leaves it out. Permissions need a helper, and their footer
    // depends on the screen permission. The "nothing" sentence appears when neither section does.
    const std::vector<Case> cases = {
        {"nothing", std::nullopt, false, true, {}, {}, false, true},
        {"test-host-unpaired", std::nullopt, true, false, {}, {}, false, true},
        {"test-host-paired", std::nullopt, true, true, {}, {}, true, false},
        {"granted", CoreLaunch::Computer{"/h", true, true}, false, true,
            {{"Control apps", "Accessibility", "Allowed"}, {"See the screen", "Screen Recording", "Allowed"}},
            footerScreen, false, false},
        {"screen-missing", CoreLaunch::Computer{"/h", true, false}, false, true,
            {{"Control apps", "Accessibility", "Allowed"},
                {"See the screen", "Screen Recording" + staleGrant, "Allow\u2026"}},
            footerNoScreen, false, false},
        {"both-missing-test-host", CoreLaunch::Computer{"/h", false, false}, true, true,
            {{"Control apps", "Accessibility" + staleGrant, "Allow\u2026"},
                {"See the screen", "Screen Recording" + staleGrant, "Allow\u2026"}},
            footerNoScreen, true, false},
    };
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        for (const auto& c : cases) {
            const std::string label = std::string(c.name) + (dark ? " dark" : " light");
            model.helper = c.helper;
            model.testHost = c.testHost;
            if (c.paired)
                model.pairing = PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), {}};
            else
                model.pairing.reset();
            auto pane = open();
            EXPECT_EQ(accessRows(*pane), c.rows) << label;
            auto* permissions = pane->findChild<QWidget*>("permissions");
            // A missing permissions box and a hidden one both count as an empty footer, so the
            // pane is free to build it late or to keep it hidden.
            EXPECT_EQ(
                permissions && permissions->isVisibleTo(pane.get()) ? shownText(*permissions, "footer") : QString(),
                c.footer)
                << label;
            auto* browser = pane->browser();
            EXPECT_EQ(browser && browser->isVisibleTo(pane.get()), c.browser) << label;
            EXPECT_EQ(shownText(*pane, "nothing-to-set-up"), c.nothingText ? nothing : QString()) << label;
            if (c.nothingText) {
                // The sentence must be the sole visible label, which also catches a heading left
                // over from a hidden section.
                EXPECT_EQ(shownLabels(*pane), QStringList{nothing}) << label;
            }
            savePicture(*pane, QStringLiteral("mac-") + QString::fromLatin1(c.name) + (dark ? "-dark" : ""));
        }
    }
}

TEST_F(MacPaneTest, PairingOnATestHostReplacesTheTextWithTheBrowserAndANewPairingStartsItAfresh) {
    model.testHost = true;
    model.pairing.reset();
    auto pane = open();
    EXPECT_EQ(shownLabels(*pane), QStringList{nothing});

    // A direct write to the field tells the pane nothing; the announce() that follows makes it
    // read the pairing again.
    model.pairing = PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), {}};
    model.announce();
    settleEvents();
    ASSERT_TRUE(pane->browser());
    EXPECT_TRUE(pane->browser()->isVisibleTo(pane.get()));
    EXPECT_TRUE(shownText(*pane, "nothing-to-set-up").isEmpty());

    // Another change of the model keeps the section and its values; another pairing does not.
    pane->browser()->setAdvanced(true);
    // The same pointer afterwards proves that the section was kept. For the replacement below the
    // host id and the values are compared instead, since a new object may be given the old one's
    // address.
    auto* first = pane->browser();
    model.status = "Running";
    model.announce();
    settleEvents();
    EXPECT_EQ(pane->browser(), first);
    EXPECT_TRUE(pane->browser()->state().advanced);
    // Only the host id differs from the earlier pairing, which is enough to count as another one.
    model.pairing = PairingIdentity{"uid-1", "host-2", std::string("ada@example.com"), {}};
    model.announce();
    settleEvents();
    ASSERT_TRUE(pane->browser());
    EXPECT_EQ(pane->browser()->hostId(), "host-2");
    EXPECT_FALSE(pane->browser()->state().advanced);
}

TEST_F(MacPaneTest, AllowOnlyReadsThePermissionsAgainAndTheRowsFollowTheModel) {
    model.helper = CoreLaunch::Computer{"/h", false, false};
    auto pane = open();
    // Drops whatever opening the pane recorded, so that the comparison below sees the clicks
    // alone.
    model.calls.clear();
    // Goes through every button in the pane, so the assertion also shows that the pane has no
    // buttons besides "Allow".
    for (auto* b : pane->findChildren<QPushButton*>()) {
        ASSERT_EQ(b->text(), "Allow\u2026");
        b->click();
    }
    // One call per row and nothing else. The fake's refresh grants no permission, so the rows
    // change only with the model below.
    EXPECT_EQ(model.calls, (std::vector<std::string>{"refreshComputerUse", "refreshComputerUse"}));

    model.helper = CoreLaunch::Computer{"/h", true, true};
    model.announce();
    settleEvents();
    EXPECT_EQ(accessRows(*pane),
        (std::vector<AccessShown>{
            {"Control apps", "Accessibility", "Allowed"}, {"See the screen", "Screen Recording", "Allowed"}}));
    EXPECT_EQ(shownText(*pane->findChild<QWidget*>("permissions"), "footer"), footerScreen);
}

// The browser section

namespace {

// A scripted "node": records its arguments and the environment it was started with, writes the
// answer file to its output byte for byte and exits with the status file's number.
class ScriptedNode {
public:
    ScriptedNode() {
        // A constructor cannot use the fatal ASSERT macros, which return from the function, so the
        // check is a plain expectation.
        EXPECT_TRUE(dir.isValid());
        root = fs::path(dir.path().toStdString());
        fs::create_directories(root / "resources");
        fs::create_directories(root / "home");
        std::ofstream(root / "resources" / "browser-native.mjs") << "// not run: the scripted node reads no script\n";
        const auto node = root / "node";
        // The child gets no PATH, hence /bin/cat in full. /proc/$$/environ shows the environment
        // the shell was started with, without variables it sets for itself. Arguments are written
        // one to a line, and `cat` passes the answer on unchanged, with no line feed added.
        std::ofstream(node) << "#!/bin/sh\n"
                            << "/bin/cat /proc/$$/environ > '" << (root / "environ").string() << "'\n"
                            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (root / "args").string()
                            << "'\n"
                            << "/bin/cat '" << (root / "answer").string() << "'\n"
                            << "exit $(/bin/cat '" << (root / "status").string() << "')\n";
        // A newly written file is not executable, and the runner starts this one as a program.
        fs::permissions(node, fs::perms::owner_all);
        // Creates both files at once, so that a run before the first scripted answer prints
        // nothing and exits with 0.
        answer("", 0);
    }
    void answer(const std::string& out, int status) {
        // Each temporary stream closes at the end of its statement, so both files are complete
        // before a child can read them. Binary mode keeps bytes that are not text as they are.
        std::ofstream(root / "answer", std::ios::binary) << out;
        std::ofstream(root / "status") << status;
    }
    std::string read(const char* name) const {
        // A file that was never written reads as an empty string, so a child that did not start
        // shows up as a mismatch.
        std::ifstream in(root / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    QTemporaryDir dir;
    fs::path root;
};

// Holds each run until the test lets it go, then answers as scripted.
class HeldRunner final : public platform::OneShotRunner {
public:
    // Blocks the thread that calls it, and the test releases it from the main thread, so it must
    // be called on another thread or the test would wait for itself.
    platform::OneShotResult run(const platform::OneShotSpec&) override {
        std::unique_lock lock(mutex);
        started = true;
        wake.notify_all();
        // Waiting gives up the mutex, which lets hasStarted() and release() in. The predicate
        // covers wake-ups without cause and a release that came before the run.
        wake.wait(lock, [this] { return released; });
        return result;
    }
    void release() {
        std::lock_guard lock(mutex);
        // There is no way back: once released, later runs of this object return at once. A test
        // that needs another held run makes a new runner.
        released = true;
        wake.notify_all();
    }
    bool hasStarted() {
        std::lock_guard lock(mutex);
        return started;
    }
    std::mutex mutex;
    std::condition_variable wake;
    bool started = false, released = false;
    // Written by tests without the lock, so it has to be set before the run starts.
    platform::OneShotResult result;
};

class BrowserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        original = qApp->palette();
        // The same uid and host id that open() passes, and the pair whose digest the argument
        // check expects.
        model.pairing = PairingIdentity{"u", "h", std::string("ada@example.com"), {}};
        model.resources = node.root / "resources";
        model.node = node.root / "node";
        model.home = node.root / "home";
        // Runs real children by default; tests of limits and held runs point this at another
        // runner before opening the section.
        model.runner = &system;
    }
    void TearDown() override { qApp->setPalette(original); }
    std::unique_ptr<BrowserSettings> open() {
        auto section = std::make_unique<BrowserSettings>(model, "u", "h");
        section->resize(600, 420);
        section->show();
        settleEvents();
        return section;
    }
    // Runs the connection and waits for the child's answer to come back to the main thread. (A run
    // that ends before its answer is awaited is over at once, so busy is checked only with a held run.)
    void connect(BrowserSettings& section, bool enable) {
        // Starts the run, then keeps the event loop turning for up to 20 seconds, because the
        // answer needs the main thread to arrive. The final settling lets the widgets catch up
        // with the state.
        section.updateConnection(enable);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !section.state().busy; }, 20000));
        settleEvents();
    }
    bool codeShown(BrowserSettings& s) { return !shownText(s, "browser-code").isEmpty(); }

    // Members are destroyed in reverse order: first the model, then the runner it points to, and
    // last the folder with the files its paths name.
    ScriptedNode node;
    platform::SystemOneShotRunner system;
    FakeSettingsHost model;
    QPalette original;
};

}  // namespace

// The zero byte keeps the two parts apart: without it, uid "ab" with host "c" and uid "a" with
// host "bc" would hash the same bytes.
TEST(HostDigestTest, IsTheHexSha256OfTheUidAZeroByteAndTheHostId) {
    // printf 'u\0h' | sha256sum; printf 'uid-1\0host-1' | sha256sum
    EXPECT_EQ(
        BrowserConnection::hostDigest("u", "h"), "9a02a704be458cfeeb49b9e978403e930b22783db28c0c6158aeb8dd03ae2785");
    EXPECT_EQ(BrowserConnection::hostDigest("uid-1", "host-1"),
        "675d54ade557e0fc1e4b6b909bcc4e8b4893097dd1f8c55406256096c0186e0f");
}

TEST_F(BrowserSettingsTest, AnEnableAnswerOfTwentyFourCharactersIsTheCodeForFiveMinutes) {
    const std::string code = "ABCD-EFGH-JKLM-NPQR-STUV";
    // Five groups of four letters and four hyphens: 20 + 4 = 24.
    ASSERT_EQ(code.size(), 24u);
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        const QString suffix = dark ? "-dark" : "";
        node.answer(code, 0);
        auto section = open();
        connect(*section, true);

        const std::string script = (node.root / "resources" / "browser-native.mjs").string();
        // Three arguments in this order, one to a line: the script's path, the flag and the digest
        // of "u" and "h".
        EXPECT_EQ(node.read("args"),
            script + "\n--enable\n9a02a704be458cfeeb49b9e978403e930b22783db28c0c6158aeb8dd03ae2785\n");
        // Entries in environ end with a zero byte, so an exact match leaves no room for a second
        // variable.
        EXPECT_EQ(node.read("environ"), "HOME=" + (node.root / "home").string() + std::string(1, '\0'))
            << "the child's environment is HOME alone";
        EXPECT_EQ(shownText(*section, "browser-code"), QString::fromStdString(code));
        EXPECT_TRUE(section->findChild<QLabel*>("browser-code")->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_EQ(shownText(*section, "browser-code-hint"),
            "Enter this code in Quillmere Browser within five minutes. It works once.");
        EXPECT_TRUE(shownText(*section, "browser-message").isEmpty());
        EXPECT_TRUE(shownText(*section, "browser-code-expired").isEmpty());
        savePicture(*section, QStringLiteral("mac-") + "browser-code" + suffix);

        // Validity is measured on the model's manual clock, so the real time the child took does
        // not count. At 299 seconds the code still shows; one more makes 300, five minutes, and it
        // is gone.
        model.manualClock.advance(299s);
        settleEvents();
        EXPECT_TRUE(codeShown(*section)) << "still valid one second before the end";
        model.manualClock.advance(1s);
        settleEvents();
        EXPECT_FALSE(codeShown(*section));
        EXPECT_EQ(shownText(*section, "browser-code-expired"), "Get another code to reconnect.");
        EXPECT_EQ(
            shownLabels(*section).count("Enter this code in Quillmere Browser within five minutes. It works once."), 0);
        savePicture(*section, QStringLiteral("mac-") + "browser-expired" + suffix);

        // A new run clears the old code at once.
        node.answer("", 1);
        // Called directly rather than through connect(), so the next check looks at the section
        // before the event loop has turned and the answer could have arrived.
        section->updateConnection(true);
        EXPECT_FALSE(section->findChild<QWidget*>("browser-code-block")->isVisibleTo(section.get()));
        // Waits for the child to end, as the next round rewrites the files it reads.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !section->state().busy; }, 20000));
    }
}

TEST_F(BrowserSettingsTest, AnswersOtherThanACodeAndFailedRunsShowTheFailureSentence) {
    struct Case {
        const char* name;
        bool enable;
        std::string out;
        int status;
    };
    // The answer is taken as it stands: a trailing line feed makes 25 characters and one letter
    // less makes 23, and neither is a code. A proper code with exit status 3 fails as well, and so
    // do bytes that are not UTF-8 despite status 0.
    const std::vector<Case> cases = {
        {"code-and-line-feed", true, "ABCD-EFGH-JKLM-NPQR-STUV\n", 0},
        {"too-short", true, "ABCD-EFGH-JKLM-NPQR-STU", 0},
        {"enable-status", true, "ABCD-EFGH-JKLM-NPQR-STUV", 3},
        {"disable-status", false, "", 1},
        {"not-utf8", false, "\xff\xfe", 0},
    };
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        for (const auto& c : cases) {
            node.answer(c.out, c.status);
            auto section = open();
            connect(*section, c.enable);
            EXPECT_EQ(shownText(*section, "browser-message"), failed) << c.name;
            EXPECT_FALSE(section->findChild<QWidget*>("browser-code-block")->isVisibleTo(section.get())) << c.name;
            EXPECT_TRUE(section->state().code.isEmpty()) << c.name;
            // The cases look alike on screen, so one picture per palette is enough.
            if (std::string(c.name) == "code-and-line-feed")
                savePicture(
                    *section, QStringLiteral("mac-") + QStringLiteral("browser-failed") + (dark ? "-dark" : ""));
        }
    }
}

TEST_F(BrowserSettingsTest, DisablingWithAnEmptyAnswerSaysSoWithoutACode) {
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        node.answer("", 0);
        auto section = open();
        connect(*section, false);
        // The line feeds on both sides make this match a whole argument, not a part of the
        // script's path.
        EXPECT_NE(node.read("args").find("\n--disable\n"), std::string::npos);
        EXPECT_EQ(shownText(*section, "browser-message"), "Browser is disabled.");
        EXPECT_FALSE(section->findChild<QWidget*>("browser-code-block")->isVisibleTo(section.get()));
        savePicture(*section, QStringLiteral("mac-") + QStringLiteral("browser-disabled") + (dark ? "-dark" : ""));
    }
}

TEST_F(BrowserSettingsTest, ARunIsBoundedInTimeAndSizeAndWithoutARuntimeOrFolderNothingRuns) {
    model.runner = &model.fakeRunner;
    const std::string code = "ABCD-EFGH-JKLM-NPQR-STUV";
    struct Case {
        const char* name;
        bool enable;
        platform::OneShotResult result;
        QString message;
    };
    // The first two carry a proper code, so it is the time-out or the status that rejects them.
    // The last has status 0 and 64 * 1024 + 1 = 65537 bytes, one over the limit.
    const std::vector<Case> cases = {
        {"timed-out", true, {.status = 9, .out = code, .err = {}, .timedOut = true}, failed},
        {"killed-with-code", true, {.status = 9, .out = code, .err = {}, .timedOut = false}, failed},
        {"answer-too-long", false, {.status = 0, .out = std::string(64 * 1024 + 1, 'a'), .err = {}, .timedOut = false},
            failed},
    };
    for (const auto& c : cases) {
        // The answer refers to this round's case, which is still alive because connect() waits for
        // the run to end.
        model.fakeRunner.answer = [&](const platform::OneShotSpec&) { return c.result; };
        auto section = open();
        connect(*section, c.enable);
        EXPECT_EQ(shownText(*section, "browser-message"), c.message) << c.name;
    }
    // The limit itself is still an answer.
    const platform::OneShotResult atLimit{
        .status = 0, .out = std::string(64 * 1024, 'a'), .err = {}, .timedOut = false};
    // Exactly 65536 bytes are accepted and returned in full, which places the limit between this
    // and the case above.
    EXPECT_EQ(BrowserConnection::answerOf(atLimit), QString(64 * 1024, 'a'));
    const auto calls = model.fakeRunner.calls();
    // One run per case, with no second try after a failure. The assertion also guards the calls[0]
    // reads below.
    ASSERT_EQ(calls.size(), cases.size());
    EXPECT_EQ(calls[0].program, (node.root / "node").string());
    EXPECT_EQ(calls[0].timeout, 30s);
    // One byte past the limit is enough to tell that an answer is too long.
    EXPECT_LE(calls[0].outputCap, 64u * 1024 + 1) << "the rest of a longer output is not kept";

    // No runtime: the failure sentence, and nothing is started.
    model.node.reset();
    auto section = open();
    section->updateConnection(true);
    settleEvents();
    EXPECT_FALSE(section->state().busy);
    EXPECT_EQ(shownText(*section, "browser-message"), failed);
    // No folder: the buttons change nothing.
    model.node = node.root / "node";
    model.resources.reset();
    // The new section reads the model with no folder set, and it replaces the one that showed the
    // failure, so the message starts out empty.
    section = open();
    section->updateConnection(true);
    section->revealExtension();
    EXPECT_FALSE(section->state().busy);
    EXPECT_TRUE(shownText(*section, "browser-message").isEmpty());
    EXPECT_TRUE(model.files.revealed.empty());
    // The count is what it was after the table, so neither of the two setups started a run.
    EXPECT_EQ(model.fakeRunner.calls().size(), cases.size());
}

TEST_F(BrowserSettingsTest, ThePickerChoosesTheFolderToRevealAndStaysUsableWhileARunWaits) {
    for (const bool dark : {false, true}) {
        // Made anew for each palette, since a released runner would not hold the second run.
        HeldRunner held;
        held.result = {.status = 0, .out = "ABCD-EFGH-JKLM-NPQR-STUV", .err = {}, .timedOut = false};
        model.runner = &held;
        qApp->setPalette(dark ? darkPalette() : original);
        auto section = open();
        auto* picker = section->findChild<QComboBox*>("browser-extension");
        ASSERT_TRUE(picker);
        EXPECT_EQ(picker->currentText(), "Standard");
        EXPECT_TRUE(shownText(*section, "browser-advanced-note").isEmpty());
        model.files.revealed.clear();
        shownButton(*section, "Show extension in File Manager")->click();
        picker->setCurrentIndex(1);
        // Setting the index from code does not emit `activated`, which Qt keeps for a user's
        // choice, so the test emits it itself.
        emit picker->activated(1);
        settleEvents();
        EXPECT_EQ(shownText(*section, "browser-advanced-note"),
            QString::fromUtf8("Advanced adds Chrome\u2019s debugger permission. It can inspect sensitive pages. Choose "
                              "it for PDF export, device previews and diagnostics."));
        savePicture(*section, QStringLiteral("mac-") + QStringLiteral("browser-advanced") + (dark ? "-dark" : ""));

        shownButton(*section, "Get pairing code")->click();
        // The run begins on another thread; waiting for it makes sure that the busy state below
        // belongs to a run in progress.
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.hasStarted(); }, 20000));
        settleEvents();
        EXPECT_FALSE(shownButton(*section, "Get pairing code")->isEnabled());
        EXPECT_FALSE(shownButton(*section, "Disable Browser")->isEnabled());
        EXPECT_TRUE(picker->isEnabled());
        savePicture(*section, QStringLiteral("mac-") + QStringLiteral("browser-busy") + (dark ? "-dark" : ""));
        shownButton(*section, "Show extension in File Manager")->click();
        // One reveal came before the choice and one during the run: the first gives the standard
        // folder, the second the advanced one, so the choice took effect and the button worked
        // while busy.
        EXPECT_EQ(model.files.revealed,
            (std::vector<fs::path>{node.root / "resources" / "Browser", node.root / "resources" / "BrowserAdvanced"}));
        // The runner lives in this loop body, so its run has to be released and finished before
        // the round ends.
        held.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !section->state().busy; }, 20000));
        settleEvents();
        EXPECT_EQ(shownText(*section, "browser-code"), "ABCD-EFGH-JKLM-NPQR-STUV");
    }
}

TEST_F(BrowserSettingsTest, ASectionClosedWhileItsRunWaitsIsNotWrittenTo) {
    HeldRunner held;
    held.result = {.status = 0, .out = "ABCD-EFGH-JKLM-NPQR-STUV", .err = {}, .timedOut = false};
    model.runner = &held;
    auto section = open();
    section->updateConnection(true);
    // Does not keep the values alive by itself, so expired() tells when their last owner has let
    // go.
    const auto values = section->sharedState();
    // The section is closed only once the run is truly under way; closed earlier, the test might
    // not reach the case it is about.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.hasStarted(); }, 20000));
    section.reset();
    settleEvents();
    EXPECT_FALSE(values.expired()) << "the run still holds the values";
    // The wait that follows also keeps `held` alive until the run has finished with it.
    held.release();
    // The run ends on the main thread, writes only its own values and lets them go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return values.expired(); }, 20000));
}
