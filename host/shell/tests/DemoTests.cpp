// Demo mode: every preset and provider scenario opens the screens it names, over a keychain, a
// runtime launcher, a login shell and a network that fail the test on any use. Screenshots of the
// main demo screens are saved under the build folder (test-artefacts/demo/).
#include "host/shell/tests/ModelFixture.h"

#include "host/clip/ClipAppIcon.h"
#include "host/clip/ClipController.h"
#include "host/pairing/PairScreen.h"
#include "host/settings/BoardPane.h"
#include "host/settings/GoogleHostSettings.h"
#include "host/settings/MacPane.h"
#include "host/settings/SettingsPage.h"
#include "host/settings/SetupRoot.h"
#include "host/shell/AppDelegate.h"
#include "host/tools/ToolEditor.h"
#include "host/tools/ToolsPane.h"
#include "host/views/Views.h"

#include "platform/images/AppIcons.h"
#include "testing/support/ShownChildren.h"

#include "platform/power/FakeSleepSource.h"
#include "platform/power/NetworkSource.h"
#include "platform/process/OneShotRun.h"
#include "crypto/Words.h"

#include <gtest/gtest-spi.h>

#include <cmath>
#include <functional>
#include <map>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QScrollBar>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QToolButton>
#include <QMenu>
#include <QPainter>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStyleOption>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

namespace {

// Each override records a non-fatal failure and then gives an empty answer, so the code under test
// carries on and one run can report several uses of the keychain.
class FailingKeychain final : public platform::Keychain {
public:
    std::optional<platform::Bytes> read(const platform::KeychainItemRef& item) override {
        ADD_FAILURE() << "demo mode read the keychain item " << item.account;
        return std::nullopt;
    }
    void write(const platform::KeychainItemRef& item, const platform::Bytes&, const std::string&) override {
        ADD_FAILURE() << "demo mode wrote the keychain item " << item.account;
    }
    bool remove(const platform::KeychainItemRef& item) override {
        ADD_FAILURE() << "demo mode removed the keychain item " << item.account;
        return false;
    }
    // The failure gives no account or service, unlike the other overrides, because a listing has
    // no single item to name.
    std::vector<std::string> accounts(const std::string&, const std::optional<std::string>&, bool) override {
        ADD_FAILURE() << "demo mode listed keychain items";
        return {};
    }
};

// Making a child is already the failure, before anything is started. The caller still gets the
// fallback's child, so the run goes on without a real program.
class FailingLauncher final : public platform::ProcessLauncher {
public:
    std::unique_ptr<platform::ChildProcess> create() override {
        ADD_FAILURE() << "demo mode made a child process (the agent runtime or a sign-in)";
        return fallback.create();
    }
    platform::FakeProcessLauncher fallback;
};

// Returns a value-initialised result after recording the failure, so nothing is run whatever the
// spec asks for.
class FailingRunner final : public platform::OneShotRunner {
public:
    platform::OneShotResult run(const platform::OneShotSpec& spec) override {
        ADD_FAILURE() << "demo mode ran " << spec.program;
        return {};
    }
};

// Fails at two levels: asking for the login PATH is caught here, and anything the base class runs
// through its setup reaches the runner given to the constructor.
class FailingShell final : public Shell {
    // Static because its result is the base constructor's argument, built before this object
    // exists. The setup holds the runner by pointer, so the runner has to outlive the shell.
    static Setup over(platform::OneShotRunner& runner) {
        Setup s;
        s.runner = &runner;
        return s;
    }

public:
    explicit FailingShell(platform::OneShotRunner& runner) : Shell(over(runner)) { }
    QCoro::Task<std::string> loginPATH() override {
        ADD_FAILURE() << "demo mode asked the login shell";
        // The co_return makes this a coroutine, so the failure is recorded in the coroutine's body
        // and the awaiting caller gets an empty path.
        co_return std::string();
    }
};

// Every network request of the process ends here: the service's address points at it and it is
// the application's proxy for every other host.
class NetworkTrap {
public:
    NetworkTrap() {
        // Port 0 lets the system pick a free port, so test programs running side by side do not
        // collide. The proxy and url() read the port, so listening has to come first.
        server.listen(QHostAddress::LocalHost, 0);
        // The handler runs from the event loop: a connection is counted once events are processed,
        // not at the moment the client connects. That is why tests spin or settle before they read
        // the count.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // Takes every waiting connection, as more than one may have arrived by the time the
            // handler runs.
            while (auto* c = server.nextPendingConnection()) {
                ++connections;
                // Closing without a reply ends the request with an error rather than leaving it
                // waiting. The socket is a child of the server and is freed with it at the latest.
                c->close();
            }
        });
        // The application proxy applies to the whole process, so a request for any ordinary host
        // name connects to the trap instead of leaving the computer.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.serverPort()));
    }
    // The proxy setting outlives this object, so it is put back to direct connections. Otherwise
    // later tests would send their requests to a port nobody listens on.
    ~NetworkTrap() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1").arg(server.serverPort())); }
    QTcpServer server;
    // Counts since construction or since a test last set it to zero. TearDown expects zero, so a
    // test that connects on purpose has to clear it.
    int connections = 0;
};

const QString artefacts = QStringLiteral(QUILLMERE_BINARY_DIR "/test-artefacts/demo");

// Runs the real delegate and model over the failing doubles. demoSetup swaps them into the model
// fixture's setup, launchDemo builds and starts a delegate from it, and TearDown checks the trap.
// The keychain, launcher, runner and shell doubles report a failure at the moment of use, while
// network use shows up only in the trap's count.
class DemoTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Made once the application exists, so its server is served by the event loop.
        trap = std::make_unique<NetworkTrap>();
        // A pane stored by an earlier test would otherwise be able to decide which pane opens
        // here.
        QSettings().remove("settingsPane");
        // Saving a picture does not create folders, so the whole path is made first. An existing
        // folder is fine.
        QDir().mkpath(artefacts);
    }
    // The order matters. Settling lets late work reach the trap, the delegate goes while the
    // doubles it points to still exist, and the trap goes last because its count is read here and
    // it holds the process's proxy.
    void TearDown() override {
        settle();
        delegate.reset();
        EXPECT_EQ(trap->connections, 0) << "demo mode opened a network connection";
        ModelTest::TearDown();
        trap.reset();
    }
    // Works without "-DemoState" too: the same doubles then sit under an ordinary start, which is
    // how the first test shows that they do catch something.
    AppModel::Setup demoSetup(std::vector<std::string> arguments) {
        auto s = setup(std::move(arguments));
        s.config.apiBase = trap->url();
        // The host's own keychain class stays in use and only the store below it is replaced, so a
        // read through any of its items ends in a failure.
        s.keychain = std::make_shared<HostKeychain>(failingStore, s.config.keychainService(), std::nullopt);
        // A plain pointer to the same store. The fixture's shared pointer keeps it alive for as
        // long as a model can use it.
        s.synchronizing = failingStore.get();
        // The launcher is passed by address and stays owned by the fixture, so the model has to be
        // gone before the fixture is.
        s.launcher = &failingLauncher;
        s.shell = std::make_shared<FailingShell>(failingRunner);
        // As in the program: the network and sleep watchers have their sources, and the login item
        // is the autostart entry under this test's own configuration folder.
        s.network = &networkSource;
        s.sleep = &sleepSource;
        // Has to be the folder that autostartFile() looks in. If the two differed, the checks that
        // no entry was written would prove nothing.
        s.configHome = dir.filePath(".config").toStdString();
        return s;
    }
    // The shown button with that text, as a person finds it.
    static QPushButton* shownButton(QWidget& within, const QString& text) {
        // isVisible() needs every parent to be shown as well, so a button on a closed section or a
        // hidden page does not count. The text has to match exactly, including an ellipsis.
        for (auto* b : within.findChildren<QPushButton*>())
            if (b->isVisible() && b->text() == text) return b;
        // Null is a useful answer: tests also use it to show that a button is absent.
        return nullptr;
    }
    static std::string hostLogOf(AppModel& m) {
        // Lines still held by the logger would be missed without the flush.
        m.log().flush();
        QFile f(QString::fromStdString(m.log().url().string()));
        // A log that cannot be opened reads as empty text rather than failing the test.
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    QString autostartFile() const { return dir.filePath(".config/autostart/quillmere-host.desktop"); }
    // The texts that show in the window now, in order.
    static QStringList shownTexts(QWidget& within) {
        // Uses isVisibleTo, so the answer depends on what is hidden inside `within` and not on
        // whether its window is on screen. Two lists taken at different times can be compared
        // directly.
        QStringList texts;
        for (auto* label : within.findChildren<QLabel*>())
            if (label->isVisibleTo(&within) && !label->text().isEmpty()) texts << label->text();
        return texts;
    }
    // Replaces the running demo, so references and widget pointers from an earlier launch are dead
    // after this call. The clock ends 3 s past the launch, which is why tests write the launch
    // time as clock.now() - 3s.
    AppDelegate& launchDemo(std::vector<std::string> arguments) {
        // The old delegate goes before the new model is built, so two models are not alive over
        // the same doubles.
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(demoSetup(std::move(arguments))));
        // Both hooks are replaced before the launch, so that a quit or a link opened during it
        // neither ends the test program nor starts a browser.
        delegate->terminateApplication = [] {};
        delegate->openURL = [](const QUrl&) {};
        delegate->applicationDidFinishLaunching(true);
        settle();
        // The delayed launch actions and anything a view schedules run too.
        advance(3s);
        // Advancing the clock makes timers due, and what they queue needs another turn of the
        // event loop before a test looks at the result.
        settle();
        return *delegate;
    }
    void shoot(AppDelegate& d, const QString& name) {
        // A fatal assertion in a helper returns from the helper alone, so the calling test
        // continues after a missing window.
        ASSERT_TRUE(d.window());
        d.window()->grab().save(artefacts + "/" + name + ".png");
    }
    // Also answers "settings" when there is no window or no setup root. Tests therefore assert the
    // window first, and then check the pane to tell the cases apart.
    QString step(AppDelegate& d) {
        auto* root = d.window() ? d.window()->findChild<SetupRoot*>() : nullptr;
        return root && !d.showsSettings() ? root->step() : QString("settings");
    }

    std::unique_ptr<NetworkTrap> trap;
    // Shared because the host keychain takes a share of it for each setup, while the fixture keeps
    // its own across launches.
    std::shared_ptr<FailingKeychain> failingStore = std::make_shared<FailingKeychain>();
    FailingLauncher failingLauncher;
    FailingRunner failingRunner;
    // Tests set its path before launching when the network should be up from the first moment.
    platform::FakeNetworkSource networkSource;
    platform::FakeSleepSource sleepSource;
    // Declared after the doubles, so it would be destroyed before them even if TearDown had not
    // already reset it.
    std::unique_ptr<AppDelegate> delegate;
};

// A result that is not ok starts out as needing a sign-in. Callers that want another kind of
// failure clear needsSignIn and set their own flags.
CLIInfo installed(const char* path, std::optional<std::string> account, bool ok) {
    CLIInfo i;
    i.path = path;
    i.account = std::move(account);
    i.ok = ok;
    i.needsSignIn = !ok;
    return i;
}

}  // namespace

// The doubles do fail: an ordinary start reads the keychain and a request reaches the trap.
TEST_F(DemoTest, TheDoublesCatchWhatAnOrdinaryStartDoes) {
    // The request names an outside host on purpose: it shows that the proxy catches any address,
    // not just requests made to the trap's own URL.
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl("http://example.com/"))));
    ASSERT_TRUE(spinUntil([&] { return trap->connections > 0; }));
    // The reply goes before the count is cleared, so the finished request cannot add to it
    // afterwards.
    reply.reset();
    trap->connections = 0;
    ::testing::TestPartResultArray failures;
    {
        // The keychain's worker makes the calls, so the trap's failures come from its thread.
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &failures);
        // No "-DemoState" here, so this is an ordinary start over the failing doubles.
        model = std::make_unique<AppModel>(demoSetup({}));
        model->start();
        settle();
        // Destroyed while the reporter is still in place, so that failures caused by the model's
        // shutdown are intercepted too and do not count against this test.
        model.reset();
        settle();
    }
    trap->connections = 0;  // the ordinary start's pairing may have reached the trap too
    // Fatal, because reading result 0 of an empty array would abort the program.
    ASSERT_GT(failures.size(), 0);
    // Looks at the first failure alone, so this also pins the order: reading the keychain comes
    // before any other caught use.
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("demo mode read the keychain item"),
        std::string::npos);
}

// Pins the seeded values that the other demo tests rely on. The times are counted from the launch,
// which lies 3 s before clock.now() once launchDemo returns.
TEST_F(DemoTest, DemoStateAloneShowsAPairedComputerRunningTheSampleTaskInTheTray) {
    auto& d = launchDemo({"-DemoState"});
    auto& m = d.model();
    EXPECT_TRUE(m.demo());
    ASSERT_TRUE(m.identity());
    EXPECT_EQ(m.identity()->uid, "demo");
    EXPECT_EQ(m.identity()->hostId, "demo");
    // 1,296,000 s is 15 days of 86,400 s, so the sample pairing dates from 15 days before the
    // launch.
    EXPECT_EQ(m.identity()->pairedAt, clock.now() - 3s - 1'296'000s);
    EXPECT_EQ(m.screen(), Screen::ready);
    EXPECT_EQ(m.core(), CoreState::running("demo", "🤖 Investor Advisor"));
    EXPECT_EQ(m.permission(), PermissionSetting::bypass);
    // The sample sync is two minutes before the launch. The 3 s are launchDemo's own advance of
    // the clock.
    EXPECT_EQ(m.lastSync(), clock.now() - 3s - 120s);
    EXPECT_EQ(m.catalogNames().size(), 4u);
    EXPECT_FALSE(m.computer()) << "no computer-use helper exists on this desktop, in the demo either";
    EXPECT_TRUE(m.runsOnMac() && m.boardReadable() && m.googleBeta() && m.orvoWorker());
    ASSERT_TRUE(m.claude() && m.codex() && m.antigravity());
    EXPECT_TRUE(m.claude()->ok);
    EXPECT_EQ(m.claude()->path, "/demo/claude");
    // The optional is set and holds a default CLIInfo, which means looked for and not found. An
    // unset optional would mean that no result exists yet, and the assertion above rules that out.
    EXPECT_EQ(*m.codex(), CLIInfo{}) << "ChatGPT is not on this computer";
    EXPECT_TRUE(m.antigravity()->ok);
    EXPECT_NE(m.claude()->account, m.antigravity()->account);
    EXPECT_EQ(m.answeredAt().size(), 3u);
    EXPECT_EQ(m.claudeCheck(), CheckState::checking()) << "the check states keep their construction values";
    EXPECT_FALSE(m.windowWanted());
    EXPECT_FALSE(d.window()) << "the status item alone shows the state";
    EXPECT_EQ(d.statusSymbol(), AppDelegate::runningSymbol);
    EXPECT_EQ(m.statusLine(), "Running a task");
    // Nobody opens the menu in a test, so it is built by hand before its entries are read.
    d.buildMenu();
    ASSERT_FALSE(d.menu()->actions().isEmpty());
    EXPECT_EQ(d.menu()->actions()[0]->text(), "Running 🤖 Investor Advisor");
    // The menu has not been shown, so it gets its size from its entries here, before the picture
    // is taken.
    d.menu()->adjustSize();
    d.menu()->grab().save(artefacts + "/menu.png");
    EXPECT_TRUE(m.identity()) << "still paired";
}

// Two minutes of the demo on the manual clock, with the network up from the start and the login
// switch turned on in the General pane and in the finish step: the demo starts no runtime (the
// launcher fails the test on any child), writes no autostart entry, and its panes stay as seeded.
TEST_F(DemoTest, TwoMinutesOfTheDemoStartNoRuntimeWriteNoLoginItemAndKeepItsPanes) {
    // Set before the launch so that the model sees a working network from the start. With the
    // network down, a runtime that was not started would prove less.
    networkSource.path = {true, "wifi:wlan0"};
    auto& d = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "account"});
    auto& m = d.model();
    ASSERT_TRUE(d.window());
    auto* account = d.window()->findChild<AccountPane*>();
    ASSERT_TRUE(account);
    // Kept for the comparison at the end: after two minutes the account pane has to show the same
    // texts in the same order.
    const QStringList accountTexts = shownTexts(*account);
    // Guards the later comparison, which two empty lists would also pass.
    ASSERT_TRUE(accountTexts.contains("Bypass")) << accountTexts.join(" | ").toStdString();

    d.openWindow(HostPane::general);
    settle();
    auto* login = d.window()->findChild<QCheckBox*>("launch-at-login");
    ASSERT_TRUE(login && login->isVisible());
    // Uses a real click, so the pane's own handling of the switch runs and not just a change of
    // its state.
    login->click();
    settle();
    EXPECT_TRUE(login->isChecked()) << "the demo's switch keeps what the user chose";
    EXPECT_TRUE(m.launchAtLogin());

    d.openWindow(HostPane::board);
    settle();
    auto* encrypt = shownButton(*d.window(), "Encrypt");
    ASSERT_TRUE(encrypt);
    // Starts the demo's board move before the two minutes begin, so that a timeout or a missing
    // runtime has the whole time to show.
    encrypt->click();
    settle();

    // Goes in steps of one second rather than one jump of 120 s, with the queue emptied after
    // each. Work that one timer starts can then set and meet its next timer, as in a real run.
    for (int second = 0; second < 120; ++second) {
        advance(1s);
        settle();
    }
    EXPECT_FALSE(QFile::exists(autostartFile())) << "the demo wrote the desktop's login item";
    EXPECT_TRUE(m.launchAtLogin());
    EXPECT_EQ(m.core(), CoreState::running("demo", "🤖 Investor Advisor"));
    EXPECT_EQ(m.permission(), PermissionSetting::bypass);
    EXPECT_EQ(m.statusLine(), "Running a task");
    // Checks the kind of state and not its numbers, since what matters is that the move has not
    // turned into a failure.
    EXPECT_TRUE(std::holds_alternative<BoardMoveStates::Running>(m.boardMove()))
        << "the demo's encryption stays started, not failed for want of a runtime";
    // The second sign that no runtime was started, beside the launcher's own failure: the host's
    // log does not mention a fresh core.
    EXPECT_EQ(hostLogOf(m).find("starting a fresh core"), std::string::npos);
    d.openWindow(HostPane::account);
    settle();
    // Looked up again because the window has shown other panes in between, so the first pointer
    // may no longer be the pane that shows.
    account = d.window()->findChild<AccountPane*>();
    ASSERT_TRUE(account);
    EXPECT_EQ(shownTexts(*account), accountTexts) << "the account pane changed by itself";

    // The finish step's switch, and its offer of launch at login on showing, act on nothing real.
    auto& finish = launchDemo({"-DemoState", "-DemoFinish"});
    // The launch just above replaced the delegate, so `d`, `m` and the widgets found earlier are
    // no longer used from here on.
    auto* offered = finish.window()->findChild<QCheckBox*>("launch-at-login");
    ASSERT_TRUE(offered && offered->isVisible());
    // Off again although the first demo turned it on, so the choice was not carried over to the
    // new launch.
    EXPECT_FALSE(offered->isChecked());
    offered->click();
    settle();
    EXPECT_TRUE(offered->isChecked());
    EXPECT_FALSE(QFile::exists(autostartFile())) << "the finish step wrote the desktop's login item";
}

// Launches each preset alone or in combination and checks the model's state together with what the
// window shows, because either could be right while the other is not.
TEST_F(DemoTest, EachPresetOpensTheScreenItNames) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Screen screen;
        bool firstRunSetup;
        QString step;  // "settings" when the settings content shows
        CoreState core;
        bool paired;
    };
    // The combined rows show what each preset leaves alone. Checks with pairing keeps the
    // first-run flag set by checks, while pairing still removes the identity and stops the core.
    // Pairing with unpaired ends on the unpaired screen.
    const std::vector<Case> cases = {
        {"checks", {"-DemoState", "-DemoChecks"}, Screen::checks, true, "checks", CoreState::idle(), true},
        {"settings-subscriptions", {"-DemoState", "-DemoChecks", "-DemoSettings"}, Screen::ready, false, "settings",
            CoreState::idle(), true},
        {"finish", {"-DemoState", "-DemoFinish"}, Screen::ready, true, "ready", CoreState::idle(), true},
        {"pairing", {"-DemoState", "-DemoPairing"}, Screen::pairing, false, "pairing", CoreState::stopped(), false},
        {"unpaired", {"-DemoState", "-DemoUnpaired"}, Screen::unpaired, false, "unpaired", CoreState::stopped(), false},
        {"checks-then-pairing", {"-DemoState", "-DemoChecks", "-DemoPairing"}, Screen::pairing, true, "pairing",
            CoreState::stopped(), false},
        {"pairing-then-unpaired", {"-DemoState", "-DemoPairing", "-DemoUnpaired"}, Screen::unpaired, false, "unpaired",
            CoreState::stopped(), false},
        {"dark-checks", {"-DemoState", "-DemoDark", "-DemoChecks"}, Screen::checks, true, "checks", CoreState::idle(),
            true},
    };
    // "-DemoDark" changes the palette of the whole application, so the starting one is kept and
    // put back before each launch. A dark case would otherwise colour the light cases after it.
    const QPalette original = qApp->palette();
    for (const auto& c : cases) {
        qApp->setPalette(original);
        auto& d = launchDemo(c.arguments);
        auto& m = d.model();
        EXPECT_EQ(m.screen(), c.screen) << c.name;
        EXPECT_EQ(m.firstRunSetup(), c.firstRunSetup) << c.name;
        EXPECT_EQ(m.core(), c.core) << c.name;
        EXPECT_EQ(m.identity().has_value(), c.paired) << c.name;
        EXPECT_TRUE(m.windowWanted()) << c.name;
        ASSERT_TRUE(d.window()) << c.name;
        EXPECT_TRUE(d.window()->isVisible()) << c.name;
        EXPECT_EQ(step(d), c.step) << c.name;
        // The settings cases have no setup step to compare, so the pane and the window's title say
        // where the demo landed.
        if (c.step == "settings") {
            EXPECT_EQ(d.nav().pane(), HostPane::subscriptions) << c.name;
            EXPECT_EQ(d.window()->windowTitle(), "AI subscriptions") << c.name;
        }
        if (c.step == "pairing") {
            auto* screen = d.window()->findChild<PairScreen*>();
            EXPECT_TRUE(screen && screen->isVisible()) << c.name;
        }
        // The case's name is also the picture's file name, so it has to stay unique in the table
        // and usable as a file name.
        shoot(d, c.name);
    }
    qApp->setPalette(original);
}

// Runs every step and pane in both appearances and checks navigation, the demo's content and the
// room each text has. The fixed rows cover the setup steps and the Google sheet, and the panes are
// added from the list of panes.
TEST_F(DemoTest, EachStepAndPaneOpensFromTheDemoInLightAndDark) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        QString step;  // "settings" when the settings show
        std::optional<HostPane> pane;
    };
    std::vector<Case> cases = {
        {"step-connect", {"-DemoChecks"}, "checks", std::nullopt},
        {"step-finish", {"-DemoFinish"}, "ready", std::nullopt},
        {"step-pairing", {"-DemoPairing"}, "pairing", std::nullopt},
        {"step-unpaired", {"-DemoUnpaired"}, "unpaired", std::nullopt},
        {"pane-account-google", {"-ShowSettings", "-Pane", "account", "-DemoGoogle"}, "settings", HostPane::account},
    };
    // Built from the list of panes, so a new pane is covered without a change here. The "-Pane"
    // argument is given the same word that toString returns.
    for (auto pane : allHostPanes)
        cases.push_back({"pane-" + toString(pane).toStdString(),
            {"-ShowSettings", "-Pane", toString(pane).toStdString()}, "settings", pane});
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        for (const auto& c : cases) {
            qApp->setPalette(original);
            std::vector<std::string> arguments = {"-DemoState"};
            if (dark) arguments.push_back("-DemoDark");
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            auto& d = launchDemo(arguments);
            const std::string label = c.name + (dark ? " dark" : " light");
            ASSERT_TRUE(d.window()) << label;
            EXPECT_EQ(step(d), c.step) << label;
            // The navigation state, the title and the page are checked separately, since the
            // window could name one pane while still showing another.
            if (c.pane) {
                EXPECT_EQ(d.nav().pane(), *c.pane) << label;
                EXPECT_EQ(d.window()->windowTitle(), paneTitle(*c.pane)) << label;
                auto* page = d.window()->findChild<SettingsPage*>();
                ASSERT_TRUE(page) << label;
                EXPECT_EQ(page->pane(), *c.pane) << label;
                EXPECT_TRUE(page->isVisible()) << label;
            }
            if (c.pane == HostPane::mac) {
                // What a copy on this desktop shows: no computer-use permissions (no such helper
                // exists here); the demo is no test host, so no browser either.
                auto* pane = d.window()->findChild<MacPane*>();
                ASSERT_TRUE(pane) << label;
                EXPECT_FALSE(pane->findChild<QWidget*>("access-control")) << label;
                EXPECT_FALSE(pane->findChild<QWidget*>("access-screen")) << label;
                auto* nothing = pane->findChild<QLabel*>("nothing-to-set-up");
                EXPECT_TRUE(nothing && nothing->isVisible()) << label;
                EXPECT_FALSE(pane->browser()) << label;
            }
            if (c.pane == HostPane::general) {
                auto* action = d.window()->findChild<QPushButton*>("update-action");
                ASSERT_TRUE(action);
                EXPECT_FALSE(action->isEnabled()) << "the demo runs no updater";
            }
            // Works in both directions: the Google sheet has to show in its own case and must not
            // appear in any other.
            auto* sheet = d.window()->findChild<GoogleHostSettings*>();
            EXPECT_EQ(sheet && sheet->isVisible(), c.name == "pane-account-google") << label;
            if (sheet && sheet->isVisible()) {
                // The demo's fixtures, with no request behind them.
                const auto& state = *sheet->state();
                // The fixtures count as loaded at once. A busy state here would mean that the
                // sheet was waiting for a request.
                EXPECT_TRUE(state.ready && !state.busy) << label;
                EXPECT_EQ(state.accounts, std::vector<std::string>{"demo1"}) << label;
                EXPECT_EQ(state.accountLabel("demo1"), "ada@example.com") << label;
                EXPECT_TRUE(state.hasGrant("calendar")) << label;
                EXPECT_EQ(state.stay, std::optional<std::string>("off")) << label;
                EXPECT_EQ(state.message, "") << label;
                auto* stay = sheet->findChild<QCheckBox*>("google-stay");
                ASSERT_TRUE(stay && stay->isVisible() && stay->isEnabled()) << label;
            }
            if (c.pane) {
                // The sidebar's account row has room for the demo's 20-character address: whole.
                auto* title = d.window()->findChild<QLabel*>("account-title");
                ASSERT_TRUE(title && title->isVisible()) << label;
                EXPECT_EQ(title->text(), "sam.demo@example.com") << label;
                // Compares with contentsRect, the room left inside the label's margins, because
                // the label's full width could be enough while the text is still cut.
                EXPECT_GE(title->contentsRect().width(), title->fontMetrics().horizontalAdvance(title->text()))
                    << label;
            }
            // Text buttons keep room beside their text (10 px a side at least).
            for (auto* button : d.window()->findChildren<QPushButton*>())
                if (button->isVisible() && !button->isFlat() && !button->text().isEmpty()) {
                    // The limit of 20 is both sides together, 10 px each. For example, a text 60
                    // px wide needs a button of at least 80 px. Flat buttons are left out by the
                    // condition above.
                    EXPECT_GE(button->width() - button->fontMetrics().horizontalAdvance(button->text()), 20)
                        << label << ": " << button->text().toStdString();
                }
            // Nothing shows cut: every label and button has the room its text needs.
            EXPECT_EQ(quillmere::testing::clippedTexts(*d.window()), std::vector<std::string>()) << label;
            // The sheet is a window of its own, so it gets its own check and its own picture.
            if (sheet && sheet->isVisible()) {
                EXPECT_EQ(quillmere::testing::clippedTexts(*sheet), std::vector<std::string>()) << label;
            }
            shoot(d, QString::fromStdString(c.name) + (dark ? "-dark" : ""));
            if (sheet && sheet->isVisible())
                sheet->grab().save(artefacts + "/google-sheet" + (dark ? "-dark" : "") + ".png");
        }
    }
    qApp->setPalette(original);
}

// How far each check box that shows in `window` stands out from the ground it sits on: the most
// contrasting pixel of its indicator's edge (two pixels deep) against the ground around it (the
// commonest colour two to three pixels outside), as the window draws them.
static std::vector<std::pair<std::string, double>> checkBoxEdges(QWidget& window) {
    // Measures the pixels the window draws rather than palette colours, so the style's own
    // painting of the indicator is part of the result.
    const QImage picture = window.grab().toImage();
    // Widget positions are in logical units and the picture is in device pixels, so every
    // rectangle has to be scaled before pixels are read.
    const qreal scale = picture.devicePixelRatio();
    std::vector<std::pair<std::string, double>> out;
    for (auto* box : window.findChildren<QCheckBox*>()) {
        // Boxes on an open sheet are found as descendants too, but they belong to another window
        // and are not in this picture.
        if (!box->isVisibleTo(&window) || box->window() != &window) continue;
        QStyleOptionButton option;
        option.initFrom(box);
        // The style says where the indicator lies in the box. The box's own rectangle would take
        // in the label's text as well.
        QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        r.moveTopLeft(box->mapTo(&window, r.topLeft()));
        // QRect's right and bottom are the last pixel inside, hence the +1 before scaling and the
        // -1 after. At scale 2, an indicator 16 wide at left 10 has right 25 and covers pixels 20
        // to 51, which is 32 pixels.
        const QRect pixels(QPoint(int(r.left() * scale), int(r.top() * scale)),
            QPoint(int((r.right() + 1) * scale) - 1, int((r.bottom() + 1) * scale) - 1));
        std::map<QRgb, int> around;
        for (int y = pixels.top() - 3; y <= pixels.bottom() + 3; ++y)
            for (int x = pixels.left() - 3; x <= pixels.right() + 3; ++x) {
                // Leaves out the pixel right beside the indicator, where a smoothed edge may mix
                // with the ground, so the pixels two and three steps outside are counted.
                const bool ring = !pixels.adjusted(-1, -1, 1, 1).contains(x, y);
                // A box near the window's edge has part of its ring outside the picture, and those
                // positions cannot be read.
                if (ring && picture.rect().contains(x, y)) ++around[picture.pixel(x, y)];
            }
        // With no pixel counted there is no ground colour, and the search for the largest entry
        // below would have nothing to point at.
        if (around.empty()) continue;
        const QColor ground = QColor::fromRgb(
            std::max_element(around.begin(), around.end(), [](auto& a, auto& b) { return a.second < b.second; })->first);
        // 1 is the contrast of a colour with itself, the smallest possible ratio, so an indicator
        // that blends into its ground reports 1.
        double best = 1;
        // Only the outer two pixels count. A check mark in the middle therefore cannot make up for
        // an edge that is hard to see.
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                if (!pixels.adjusted(2, 2, -2, -2).contains(x, y))
                    best = std::max(best, Views::contrastRatio(picture.pixelColor(x, y), ground));
        const QString who = box->objectName().isEmpty() ? box->accessibleName() : box->objectName();
        // The state is part of the name, so a failure tells whether the box was faint when on or
        // when off.
        out.emplace_back(who.toStdString() + (box->isChecked() ? " (on)" : " (off)"), best);
    }
    return out;
}

// Every check box's edge stands out from its section at 3:1 or more, on or off, in the light and the
// dark appearance: in the general pane, the finish step, the tools pane, the add-a-tool sheet and
// the Google sheet.
TEST_F(DemoTest, EveryCheckBoxStandsOutFromItsSectionInLightAndDark) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::function<QWidget*(AppDelegate&)> window;  // where the boxes are, once open
    };
    // For the cases whose check boxes are in the main window. The others open or find a sheet and
    // return that instead.
    const auto main = [](AppDelegate& d) -> QWidget* { return d.window(); };
    const std::vector<Case> cases = {
        {"general", {"-ShowSettings", "-Pane", "general"}, main},
        {"finish", {"-DemoFinish"}, main},
        {"tools", {"-ShowSettings", "-Pane", "tools"}, main},
        {"add a tool", {"-ShowSettings", "-Pane", "tools"},
            [](AppDelegate& d) -> QWidget* {
                auto* add = d.window()->findChild<QPushButton*>("tools-add");
                // A null window makes the case fail at the assertion after the call, with the
                // case's label.
                if (!add) return nullptr;
                add->click();
                QCoreApplication::processEvents();
                return d.window()->findChild<ToolEditor*>();
            }},
        {"Google", {"-ShowSettings", "-Pane", "account", "-DemoGoogle"},
            [](AppDelegate& d) -> QWidget* { return d.window()->findChild<GoogleHostSettings*>(); }},
    };
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        for (const auto& c : cases) {
            qApp->setPalette(original);
            std::vector<std::string> arguments = {"-DemoState"};
            if (dark) arguments.push_back("-DemoDark");
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            auto& d = launchDemo(arguments);
            const std::string label = c.name + (dark ? " dark" : " light");
            ASSERT_TRUE(d.window()) << label;
            QWidget* window = c.window(d);
            ASSERT_TRUE(window && window->isVisible()) << label;
            settle();
            const auto edges = checkBoxEdges(*window);
            // Without this a window with no check box would pass, since the loop below would have
            // nothing to check.
            EXPECT_FALSE(edges.empty()) << label << ": no check box shows";
            for (const auto& [who, contrast] : edges) EXPECT_GE(contrast, 3.0) << label << ": " << who;
            // A sheet is closed before the next launch destroys the window it belongs to.
            if (window != d.window()) window->close();
            settle();
        }
    }
    qApp->setPalette(original);
}

// What a screen reader is told of the window: each element with its role and name, depth first.
static void unnamedControls(QAccessibleInterface* at, std::vector<std::string>& out, int depth = 0) {
    // An accessible tree can hand out null children. The depth limit ends the walk if elements
    // lead back to one another.
    if (!at || depth > 40) return;
    const QAccessible::Role role = at->role();
    // Just the roles a person acts on or picks are required to have a name. Groups and plain
    // containers may stay unnamed.
    const bool named = role == QAccessible::Button || role == QAccessible::CheckBox ||
        role == QAccessible::RadioButton || role == QAccessible::ListItem || role == QAccessible::Link;
    // Blank space counts as no name. An invisible element is passed over here, but the walk still
    // goes on to its children.
    if (named && !at->state().invisible && at->text(QAccessible::Name).trimmed().isEmpty()) {
        const QObject* object = at->object();
        // An entry has the role's number, the object name and the parent's object name, so that a
        // control without a name can still be found. Parts of a list may have no object behind
        // them.
        out.push_back(std::to_string(int(role)) + " " +
            (object ? object->objectName().toStdString() + " in " +
                        (object->parent() ? object->parent()->objectName().toStdString() : std::string())
                    : std::string("an item")));
    }
    for (int i = 0; i < at->childCount(); ++i) unnamedControls(at->child(i), out, depth + 1);
}

// In every pane and step, each button, check box and list item a screen reader finds has a name;
// the buttons every provider section or tool row repeats also say whose they are.
TEST_F(DemoTest, EveryControlOfEveryPaneAndStepHasAName) {
    std::vector<std::vector<std::string>> launches = {
        {"-DemoChecks"}, {"-DemoFinish"}, {"-DemoPairing"}, {"-DemoUnpaired"}};
    // Adds each pane of the list, so a new pane is held to the same rule without a change here.
    for (auto pane : allHostPanes) launches.push_back({"-ShowSettings", "-Pane", toString(pane).toStdString()});
    for (const auto& arguments : launches) {
        std::vector<std::string> all = {"-DemoState"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto& d = launchDemo(all);
        // The last argument is the preset's or the pane's own word, which is enough to tell the
        // launches apart.
        const std::string label = arguments.back();
        ASSERT_TRUE(d.window()) << label;
        std::vector<std::string> unnamed;
        unnamedControls(QAccessible::queryAccessibleInterface(d.window()), unnamed);
        EXPECT_EQ(unnamed, std::vector<std::string>()) << label;
    }

    auto& d = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "tools"});
    auto* tools = d.window()->findChild<ToolsSections*>();
    ASSERT_TRUE(tools);
    int rows = 0;
    for (auto* row : tools->findChildren<QWidget*>("tool-row")) {
        // Rows that are hidden are neither checked nor counted.
        if (!row->isVisible()) continue;
        ++rows;
        // The row carries its tool's name as a property, so the test compares each button with its
        // own row and not with a fixed order of tools.
        const QString name = row->property("toolName").toString();
        EXPECT_EQ(row->findChild<QToolButton*>("tool-more")->accessibleName(), "More for " + name);
        EXPECT_EQ(row->findChild<QPushButton*>("tool-edit")->accessibleDescription(), name);
    }
    // Shows that the loop above did check rows. With none found, every expectation in it would
    // have been skipped.
    EXPECT_EQ(rows, 4);
    for (auto* remove : tools->findChildren<QToolButton*>("folder-remove"))
        EXPECT_TRUE(remove->accessibleName().startsWith("Remove ")) << remove->accessibleName().toStdString();

    auto& s = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "subscriptions"});
    // The first word is part of the section's object name and the second is what a person is told:
    // the section "provider-codex" has to describe its buttons as ChatGPT.
    for (const auto& [word, provider] :
        {std::pair{"claude", "Claude"}, std::pair{"codex", "ChatGPT"}, std::pair{"antigravity", "Gemini"}}) {
        auto* section = s.window()->findChild<QWidget*>(QString("provider-") + word);
        ASSERT_TRUE(section) << word;
        for (auto* button : section->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                EXPECT_EQ(button->accessibleDescription(), provider) << button->text().toStdString();
            }
        }
    }
}

// The notice of a cancelled sign-in asks for Sign In: the provider's section offers that button.
TEST_F(DemoTest, ACancelledSignInOffersTheSignInItsNoticeNames) {
    // The same scenario is tried in the settings and in the first-run step, since both show a
    // notice and the provider sections.
    for (const std::vector<std::string>& where : {std::vector<std::string>{"-DemoChecks", "-DemoSettings"},
             std::vector<std::string>{"-DemoChecks"}}) {
        std::vector<std::string> arguments = {"-DemoState", "-Providers", "cancelled"};
        arguments.insert(arguments.end(), where.begin(), where.end());
        auto& d = launchDemo(arguments);
        ASSERT_TRUE(d.window());
        auto* notice = d.window()->findChild<QWidget*>("subscriptions-notice");
        ASSERT_TRUE(notice && notice->isVisible());
        EXPECT_TRUE(notice->accessibleName().contains("Choose Sign In"))
            << notice->accessibleName().toStdString();
        auto* claude = d.window()->findChild<QWidget*>("provider-claude");
        ASSERT_TRUE(claude);
        EXPECT_TRUE(shownButton(*claude, "Sign In\u2026")) << where.back();
        // A signed-out provider that is installed must not look like one that has not been set up.
        EXPECT_FALSE(shownButton(*claude, "Set Up")) << where.back();
        // The other sections are not set up and stay closed, each with its Set Up.
        EXPECT_TRUE(shownButton(*d.window()->findChild<QWidget*>("provider-codex"), "Set Up")) << where.back();
    }
}

// Tab from the sidebar goes down the tools pane in reading order, through every tool row (made
// after the rest of the pane, when the tools file was read), and round to the start.
TEST_F(DemoTest, TabGoesThroughTheToolRowsInReadingOrder) {
    auto& d = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "tools"});
    QWidget* window = d.window();
    ASSERT_TRUE(window);
    window->activateWindow();
    // Keyboard focus needs an active window, and the platform the tests run on may not activate
    // one by itself. This makes Qt treat the window as active.
    QApplication::setActiveWindow(window);
    settle();
    d.window()->findChild<QListWidget*>("sidebar")->setFocus();
    std::vector<QWidget*> stops;
    // The limit of 80 ends the test if focus runs in a circle that does not include the first
    // stop.
    for (int i = 0; i < 80; ++i) {
        // Sent to the widget that has the focus, as a real key press is, so a widget that keeps
        // Tab for itself would be noticed.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        QWidget* now = QApplication::focusWidget();
        ASSERT_TRUE(now);
        // The first stop is the one after the sidebar. A walk of sidebar, A, B, sidebar, A ends at
        // the second A and leaves A, B, sidebar, so the sidebar has to be last.
        if (!stops.empty() && now == stops.front()) break;
        stops.push_back(now);
    }
    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops.back()->objectName(), "sidebar") << "Tab did not come round";
    // Every control that shows is a stop, once.
    std::vector<QWidget*> controls;
    // Leaves out what Tab is not meant to stop at by itself: the direct children of a scroll area,
    // such as its viewport, scroll bars, and widgets that pass their focus on to another.
    for (auto* w : window->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && w->window() == window &&
            !qobject_cast<QAbstractScrollArea*>(w->parentWidget()) && !qobject_cast<QScrollBar*>(w) &&
            !w->focusProxy())
            controls.push_back(w);
    // A count of 0 means that the control cannot be reached by Tab, and 2 or more means that the
    // walk met it again before coming round.
    for (auto* w : controls)
        EXPECT_EQ(std::count(stops.begin(), stops.end(), w), 1) << w->metaObject()->className() << " "
                                                                << w->objectName().toStdString();
    for (auto* w : stops)
        EXPECT_FALSE(w->accessibleName().isEmpty() && qobject_cast<QAbstractButton*>(w) &&
            static_cast<QAbstractButton*>(w)->text().isEmpty())
            << "a stop without a name: " << w->objectName().toStdString();
    // Reading order: each stop of the pane (after the first, before Tab comes round to the sidebar)
    // is below the one before, or beside it to the right.
    for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
        const QRect a(stops[i - 1]->mapTo(window, QPoint()), stops[i - 1]->size());
        const QRect b(stops[i]->mapTo(window, QPoint()), stops[i]->size());
        // Two stops share a row when their heights overlap. With one from 100 to 123 and the next
        // from 104 to 119 they do, so the next has to begin at or beyond the first one's right
        // edge. Without overlap it has to begin below.
        const bool sameRow = a.top() < b.bottom() && b.top() < a.bottom();
        EXPECT_TRUE(sameRow ? b.left() >= a.right() : b.top() >= a.bottom())
            << stops[i - 1]->objectName().toStdString() << " then " << stops[i]->objectName().toStdString();
    }
    int rowStops = 0;
    // Counts stops that lie directly in a tool row. It would notice rows that are missing from the
    // walk, which the order check alone cannot see.
    for (auto* w : stops)
        if (w->parentWidget() && w->parentWidget()->objectName() == "tool-row") ++rowStops;
    EXPECT_EQ(rowStops, 4 * 3) << "each tool row's Edit…, more and switch";
}

// The confirmations and the add-a-tool sheet, in light and dark: wide enough for their titles, no
// text cut, the destructive action in red, Cancel the default.
TEST_F(DemoTest, TheConfirmationsAndTheToolSheetFitTheirTexts) {
    struct Question {
        std::string name;
        Views::Confirmation asked;
    };
    // The questions come from the same functions the panes use, so the texts measured are the real
    // ones.
    const std::vector<Question> questions = {
        {"unpair", AccountPane::unpairQuestion()},
        {"start over", BoardPane::question(BoardConfirmer::Question::startOver)},
        {"change phrase", BoardPane::question(BoardConfirmer::Question::changePhrase)},
        {"remove tool",
            ToolsSections::removalQuestion("Remove GitHub?", "Your agents stop using it on this computer.")},
    };
    const QPalette original = qApp->palette();
    // Light runs first, so the palette needs no reset between the two rounds. It is restored once
    // at the end.
    for (const bool dark : {false, true}) {
        std::vector<std::string> arguments = {"-DemoState", "-ShowSettings", "-Pane", "tools"};
        if (dark) arguments.push_back("-DemoDark");
        auto& d = launchDemo(arguments);
        ASSERT_TRUE(d.window());
        for (const auto& q : questions) {
            const std::string label = q.name + (dark ? " dark" : " light");
            QAbstractButton* action = nullptr;
            // The box has the window as its parent, but the unique_ptr deletes it first at the end
            // of each round, which also takes it off the parent's list.
            std::unique_ptr<QMessageBox> box(Views::confirmationBox(q.asked, d.window(), &action));
            // Shown without exec(), which would wait for an answer that nobody gives.
            box->show();
            settle();
            ASSERT_TRUE(action) << label;
            EXPECT_EQ(box->windowTitle(), q.asked.question) << label;
            // The title bar has the question and the window's buttons to hold.
            EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(q.asked.question) + 120) << label;
            EXPECT_EQ(quillmere::testing::clippedTexts(*box), std::vector<std::string>()) << label;
            // Cancel as the default means that pressing Enter without reading does not carry out
            // the action.
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel)) << label;
            const QColor actionText = action->palette().color(QPalette::ButtonText);
            // Compares two truth values, so it also fails when a harmless action is shown in red.
            EXPECT_EQ(actionText == Views::errorColour(), q.asked.destructive) << label;
            box->grab().save(artefacts + "/confirm-" + QString::fromStdString(q.name).replace(' ', '-') +
                (dark ? "-dark" : "") + ".png");
        }
        auto* add = shownButton(*d.window(), "Add a tool…");
        ASSERT_TRUE(add);
        add->click();
        settle();
        auto* tools = d.window()->findChild<ToolsSections*>();
        ASSERT_TRUE(tools && tools->editor());
        auto* editor = tools->editor();
        EXPECT_TRUE(editor->isVisible());
        // Being the active modal widget also means that the window below takes no input while the
        // sheet is open.
        EXPECT_EQ(QApplication::activeModalWidget(), editor) << "the sheet is raised above its window";
        EXPECT_EQ(quillmere::testing::clippedTexts(*editor), std::vector<std::string>());
        auto* permit = editor->findChild<QLabel*>("tool-permit-runner-line");
        ASSERT_TRUE(permit);
        EXPECT_FALSE(permit->text().contains("system settings")) << "no per-program access settings here";
        editor->grab().save(artefacts + "/tool-sheet" + (dark ? "-dark" : "") + ".png");
        // Closes the sheet the way Cancel does, so the next round starts without an open modal
        // window.
        editor->reject();
        settle();
    }
    qApp->setPalette(original);
}

// The dark appearance keeps disabled controls visible and told apart from enabled ones, as the
// light one does.
TEST_F(DemoTest, DisabledControlsShowInBothAppearances) {
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        qApp->setPalette(original);
        std::vector<std::string> arguments = {"-DemoState", "-ShowSettings", "-Pane", "general"};
        if (dark) arguments.push_back("-DemoDark");
        auto& d = launchDemo(arguments);
        // Read after the launch, because "-DemoDark" changes the application's palette while
        // starting.
        const QPalette p = qApp->palette();
        const std::string label = dark ? "dark" : "light";
        // Lightness runs from 0 to 255 and 128 splits it in half. This shows that the two rounds
        // really differ, as the checks below would also pass if both were light.
        EXPECT_EQ(p.color(QPalette::Window).lightness() < 128, dark) << label;
        for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
            const QColor disabled = p.color(QPalette::Disabled, role), enabled = p.color(QPalette::Active, role);
            // Text is drawn on the base colour of input fields and lists, while the other two
            // roles are measured against the button colour.
            const QColor ground =
                p.color(QPalette::Disabled, role == QPalette::Text ? QPalette::Base : QPalette::Button);
            EXPECT_GE(Views::contrastRatio(disabled, ground), 2.0)
                << label << " role " << role << ": disabled text shows";
            // Disabled text must not look like enabled text, so the two colours are compared with
            // each other as well as with the ground.
            EXPECT_GE(Views::contrastRatio(disabled, enabled), 1.6)
                << label << " role " << role << ": and differs from enabled";
        }
        // The General pane's Check Now is disabled in the demo (no updater): it is drawn in the
        // disabled colours.
        auto* check = d.window()->findChild<QPushButton*>("update-action");
        ASSERT_TRUE(check && check->isVisible() && !check->isEnabled());
        // Shows that the button takes its disabled colour from the application's palette and has
        // no colour of its own in its place.
        EXPECT_EQ(check->palette().color(QPalette::Disabled, QPalette::ButtonText),
            p.color(QPalette::Disabled, QPalette::ButtonText));
        shoot(d, QString::fromStdString("disabled-" + label));
    }
    qApp->setPalette(original);
}

// The tray's ink follows the panel, both pictures stay told apart, and every window carries the
// application icon.
TEST_F(DemoTest, TheTrayIconFollowsThePanelAndEveryWindowCarriesTheAppIcon) {
    const QPalette original = qApp->palette();
    for (const bool dark : {false, true}) {
        qApp->setPalette(original);
        std::vector<std::string> arguments = {"-DemoState", "-ShowSettings"};
        if (dark) arguments.push_back("-DemoDark");
        auto& d = launchDemo(arguments);
        ASSERT_TRUE(d.statusItem());
        // Both pictures are made at the same size and compared pixel by pixel, so a wrong state or
        // a wrong ink makes them differ.
        const QImage shown = d.statusItem()->icon().pixmap(64, 64).toImage();
        const QImage expected = platform::AppIcons::trayIcon(true, dark).pixmap(64, 64).toImage();
        EXPECT_EQ(shown, expected) << (dark ? "dark" : "light") << ": the running picture in the panel's ink";
        // On a panel of that appearance each picture shows (its ink stands out from the panel) and
        // the two pictures differ.
        const QColor panel = dark ? QColor(34, 34, 38) : QColor(236, 236, 238);
        // Indexed by `running`: 0 is the idle picture and 1 the running one.
        QImage pictures[2];
        for (const bool running : {false, true}) {
            QImage onPanel(64, 64, QImage::Format_RGB32);
            // The icon may have see-through parts, so it is painted onto an opaque panel colour.
            // The contrast is then that of the picture as it is seen.
            onPanel.fill(panel);
            QPainter paint(&onPanel);
            paint.drawPixmap(0, 0, platform::AppIcons::trayIcon(running, dark).pixmap(64, 64));
            // Painting has to end before the image is read and copied.
            paint.end();
            int inked = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    if (Views::contrastRatio(onPanel.pixelColor(x, y), panel) >= 4.5) ++inked;
            // The limit is a whole number, 4096 / 5 = 819. At least that many pixels have to stand
            // out clearly, so a few thin lines would not be enough.
            EXPECT_GE(inked, 64 * 64 / 5) << (dark ? "dark" : "light") << " panel, running " << running;
            pictures[running] = onPanel;
        }
        int differing = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (Views::contrastRatio(pictures[0].pixelColor(x, y), pictures[1].pixelColor(x, y)) >= 3) ++differing;
        // 4096 / 10 gives 409 pixels that have to differ at 3:1 or more between the two pictures
        // at the same position.
        EXPECT_GE(differing, 64 * 64 / 10) << (dark ? "dark" : "light") << ": running and idle told apart";
        ASSERT_FALSE(QApplication::windowIcon().isNull());
        for (auto* window : QApplication::topLevelWidgets())
            if (window->isVisible()) {
                // Equal cache keys mean that the icons share the same picture. A window without an
                // icon of its own reports the application's, so this fails for a window that was
                // given another one.
                EXPECT_EQ(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey())
                    << window->metaObject()->className();
            }
    }
    qApp->setPalette(original);
}

// Giving both presets shows that the unpaired one changes the screen without clearing the offer
// made by the pairing one.
TEST_F(DemoTest, ThePairingPresetShowsTheSampleOffer) {
    // Taken before the launch, because the offer's end is counted from then and launchDemo moves
    // the clock on by 3 s.
    const auto start = clock.now();
    auto& m = launchDemo({"-DemoState", "-DemoPairing", "-DemoUnpaired"}).model();
    ASSERT_TRUE(m.offer()) << "the unpaired preset leaves the offer in place";
    const auto& offer = *m.offer();
    EXPECT_TRUE(QRegularExpression("^[A-Z0-9]{8}$").match(QString::fromStdString(offer.code)).hasMatch()) << offer.code;
    // The address is built from a default HostConfig, so the sample link has the program's own web
    // base, whatever the fixture's configuration holds.
    EXPECT_EQ(offer.url, HostConfig().webBase.toString().toStdString() + "/pair/" + offer.code);
    EXPECT_EQ(offer.words.size(), 4u);
    const auto& list = quillmere::crypto::Words::wordList();
    // Each sample word is looked up in the real word list, so a change to the list that drops one
    // of them is noticed here.
    for (const auto& w : offer.words) EXPECT_NE(std::find(list.begin(), list.end(), w), list.end()) << w;
    EXPECT_EQ(offer.expiresAt, start + 600s);
    EXPECT_EQ(m.screen(), Screen::unpaired);
}

// The same move also appears as text in the board pane's own test. Here the state in the model is
// compared with its exact numbers.
TEST_F(DemoTest, BoardMoveAndBackdropPresets) {
    auto& d = launchDemo({"-DemoState", "-DemoBoardMove", "-ShowSettings", "-DemoBackdrop"});
    EXPECT_EQ(d.model().boardMove(),
        BoardMoveState(BoardMoveStates::Running{.toSealed = true, .tasks = 240, .fields = 18400}));
    ASSERT_TRUE(d.backdrop());
    EXPECT_TRUE(d.backdrop()->isVisible());
    d.backdrop()->grab().save(artefacts + "/backdrop.png");
}

// Two launches for each appearance, one with the running move and one with the sample phrase,
// followed by a launch on another pane to show that the phrase sheet belongs to the board pane.
TEST_F(DemoTest, TheBoardPaneShowsTheDemosMoveAndItsSamplePhrase) {
    for (const bool dark : {false, true}) {
        std::vector<std::string> arguments = {"-DemoState", "-ShowSettings", "-Pane", "board", "-DemoBoardMove"};
        if (dark) arguments.push_back("-DemoDark");
        auto& moving = launchDemo(arguments);
        auto* pane = moving.window()->findChild<BoardPane*>();
        ASSERT_TRUE(pane);
        EXPECT_TRUE(pane->isVisible());
        auto* row = pane->findChild<QWidget*>("board-move");
        ASSERT_TRUE(row);
        EXPECT_EQ(row->findChild<QLabel*>("secondary")->text(),
            "240 tasks done, 18400 items moved. Your tasks keep running.");
        // The move on its own opens no sheet, so the sheet found after the next launch comes from
        // "-DemoPhrase".
        EXPECT_FALSE(pane->sheet());
        shoot(moving, dark ? "pane-board-move-dark" : "pane-board-move");

        arguments = {"-DemoState", "-ShowSettings", "-Pane", "board", "-DemoPhrase"};
        if (dark) arguments.push_back("-DemoDark");
        auto& phrase = launchDemo(arguments);
        // The second launch destroyed the first window, so the pane has to be found again before
        // it is used.
        pane = phrase.window()->findChild<BoardPane*>();
        ASSERT_TRUE(pane);
        ASSERT_TRUE(pane->sheet()) << "the sheet opens when the pane shows";
        EXPECT_TRUE(pane->sheet()->isVisible());
        EXPECT_EQ(pane->sheet()->shown().words, BoardPane::demoWords());
        // The sheet also says why it shows a phrase. The sample is a changed phrase, which is a
        // kind of its own in this variant.
        EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(pane->sheet()->shown().kind));
        EXPECT_EQ(quillmere::testing::clippedTexts(*pane->sheet()), std::vector<std::string>()) << dark;
        EXPECT_EQ(QApplication::activeModalWidget(), pane->sheet()) << "the sheet is raised above its window";
        pane->sheet()->grab().save(artefacts + "/board-phrase" + (dark ? "-dark" : "") + ".png");
    }
    // Elsewhere the sample phrase waits for the board pane.
    auto& other = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "general", "-DemoPhrase"});
    EXPECT_FALSE(other.window()->findChild<PhraseSheet*>());
}

// Maps each scenario word to the whole state it should leave behind. Every row gives all the
// fields, so a scenario that also sets something it should not is caught.
TEST_F(DemoTest, ProviderScenariosFillTheChecks) {
    struct Case {
        std::string scenario;
        std::optional<CLIInfo> claude, codex, antigravity;
        std::vector<CLIKind> answered;
        std::optional<CLIKind> installing;
        std::optional<CLIKind> signIn;
        std::optional<std::string> notice;
        std::set<CLIKind> testing;
    };
    const std::string a = "ada.demo@example.com", b = "grace.demo@example.com";
    auto limited = installed("/demo/claude", a, false);
    // installed() with ok false asks for a sign-in, and each variant below clears that. A limit, a
    // missing plan and no answer all set `unreachable`, the first two with their reason beside it.
    // An update sets `belowFloor` alone.
    limited.needsSignIn = false;
    limited.unreachable = limited.limited = true;
    auto plan = installed("/demo/claude", a, false);
    plan.needsSignIn = false;
    plan.unreachable = plan.planMissing = true;
    auto noanswer = installed("/demo/claude", a, false);
    noanswer.needsSignIn = false;
    noanswer.unreachable = true;
    auto update = installed("/demo/claude", a, false);
    update.needsSignIn = false;
    update.belowFloor = true;
    auto testing = installed("/demo/claude", a, true);
    // An unknown word gives the same result as "missing". The word list is joined by "+", and
    // empty parts are ignored, so "+antigravity+" means the one provider.
    const std::vector<Case> cases = {
        {"missing", CLIInfo{}, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"nonsense", CLIInfo{}, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"claude+codex", installed("/demo/claude", a, true), installed("/demo/codex", a, true), CLIInfo{},
            {CLIKind::claude, CLIKind::codex}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"+antigravity+", CLIInfo{}, CLIInfo{}, installed("/demo/agy", b, true), {CLIKind::antigravity}, std::nullopt,
            std::nullopt, std::nullopt, {}},
        {"limit", limited, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"plan", plan, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"noanswer", noanswer, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"update", update, CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt, std::nullopt, {}},
        {"expired", installed("/demo/claude", a, false), CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt,
            std::nullopt, {}},
        {"signin", installed("/demo/claude", std::nullopt, false), CLIInfo{}, CLIInfo{}, {}, std::nullopt, std::nullopt,
            std::nullopt, {}},
        {"testing", testing, CLIInfo{}, CLIInfo{}, {CLIKind::claude}, std::nullopt, std::nullopt, std::nullopt,
            {CLIKind::claude}},
        {"install", CLIInfo{}, CLIInfo{}, CLIInfo{}, {}, CLIKind::codex, std::nullopt, std::nullopt, {}},
        {"cancelled", installed("/demo/claude", std::nullopt, false), CLIInfo{}, CLIInfo{}, {}, std::nullopt,
            std::nullopt, "Claude sign-in was cancelled. Choose Sign In to try again.", {}},
        {"fallback", installed("/demo/claude", std::nullopt, false), CLIInfo{}, CLIInfo{}, {}, std::nullopt,
            CLIKind::claude, std::nullopt, {}},
        {"browser", CLIInfo{}, installed("/demo/codex", std::nullopt, false), CLIInfo{}, {}, std::nullopt,
            CLIKind::codex, std::nullopt, {}},
        {"google", CLIInfo{}, CLIInfo{}, installed("/demo/agy", std::nullopt, false), {}, std::nullopt,
            CLIKind::antigravity, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto& d = launchDemo({"-DemoState", "-DemoChecks", "-Providers", c.scenario});
        auto& m = d.model();
        EXPECT_EQ(m.screen(), Screen::checks) << c.scenario;
        EXPECT_EQ(m.claude(), c.claude) << c.scenario;
        EXPECT_EQ(m.codex(), c.codex) << c.scenario;
        EXPECT_EQ(m.antigravity(), c.antigravity) << c.scenario;
        // Under this preset the check states follow from the seeded results by the model's own
        // rule, whereas "-DemoState" alone leaves them as constructed.
        EXPECT_EQ(m.claudeCheck(), AppModel::checkState(*c.claude, CLIKind::claude)) << c.scenario;
        EXPECT_EQ(m.codexCheck(), AppModel::checkState(*c.codex, CLIKind::codex)) << c.scenario;
        // The kinds are collected in the order in which the model iterates them, so the expected
        // lists have to be in that order too.
        std::vector<CLIKind> answered;
        for (const auto& [kind, at] : m.answeredAt()) {
            answered.push_back(kind);
            // The sample answers are four minutes before the launch, and the 3 s are launchDemo's
            // own advance.
            EXPECT_EQ(at, clock.now() - 3s - 240s) << c.scenario;
        }
        EXPECT_EQ(answered, c.answered) << c.scenario;
        EXPECT_EQ(m.installing(), c.installing) << c.scenario;
        // Fatal, because the block below reads through the sign-in when the row expects one.
        ASSERT_EQ(m.signIn() != nullptr, c.signIn.has_value()) << c.scenario;
        if (c.signIn) {
            EXPECT_EQ(m.signIn()->kind(), *c.signIn) << c.scenario;
            // Among the rows with a sign-in, "browser" is the one that offers neither a page
            // address nor a field for a code.
            const bool page = c.scenario != "browser";
            EXPECT_EQ(m.signIn()->wantsCode(), page) << c.scenario;
            EXPECT_EQ(m.signIn()->pageURL().has_value(), page) << c.scenario;
            EXPECT_FALSE(m.signIn()->hasProcess()) << "the demo's sign-in runs no program";
        }
        EXPECT_EQ(m.connectionNotice(), c.notice) << c.scenario;
        EXPECT_EQ(m.testing(), c.testing) << c.scenario;
        if (c.scenario == "limit") {
            EXPECT_EQ(m.claudeCheck(), CheckState::failed("Claude is not working.")) << "no problem text is set";
        }
        if (c.scenario == "claude+codex") shoot(d, "checks-claude-codex");
    }
    // The scenario also comes from the stored user default.
    defaults.values["Providers"] = "codex";
    // No "-Providers" argument this time, so the word has to come from the default stored just
    // above.
    auto& m = launchDemo({"-DemoState", "-DemoChecks"}).model();
    EXPECT_EQ(m.codex(), installed("/demo/codex", a, true));
    EXPECT_EQ(m.workingProviders(), std::vector<CLIKind>{CLIKind::codex});
    EXPECT_EQ(m.statusLine(), "Ready");
}

// "-ClipDemo PICTURE" shows the sample card at once, without a fade, in light and dark; its buttons
// close it and neither delete nor send anything.
TEST_F(DemoTest, TheClipDemoShowsItsCardAtOnceAndItsButtonsOnlyCloseIt) {
    // The card writes numbers in the default locale, and the expected "1,840" needs the comma. The
    // earlier locale is put back at the end because it is shared by the whole process.
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString picture = dir.filePath("sample.png");
    QImage sample(1200, 800, QImage::Format_RGB32);
    sample.fill(QColor(0x2f, 0x80, 0xed));
    ASSERT_TRUE(sample.save(picture));
    // Whether this icon exists depends on the computer, so the test asks first and expects the
    // card to agree with the answer.
    const bool browserInstalled = !ClipAppIcon::installed("google-chrome").isNull();
    const QPalette original = qApp->palette();
    // Each button is paired with one appearance, so two rounds cover both buttons and both
    // appearances.
    for (const auto& [button, dark] : {std::pair{"add", false}, std::pair{"cancel", true}}) {
        qApp->setPalette(original);
        std::vector<std::string> arguments = {"-DemoState", "-ClipDemo", picture.toStdString()};
        if (dark) arguments.push_back("-DemoDark");
        // Builds the delegate by hand because launchDemo advances the clock by 3 s, which would
        // hide a card that appeared only after a delay.
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(demoSetup(arguments)));
        delegate->terminateApplication = [] {};
        delegate->applicationDidFinishLaunching(true);
        // At once: before any timer of the clock has run.
        ASSERT_NE(delegate->clip()->card(), nullptr) << button;
        const auto folder = delegate->clip()->card()->capture().dir;
        EXPECT_EQ(folder, config.workFolder() / "clips" / "demo");
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // The card is a window of its own and no child of the main one, so it is looked for among
        // the application's top-level widgets.
        QWidget* panel = nullptr;
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "clip-panel" && w->isVisible()) panel = w;
        ASSERT_NE(panel, nullptr) << button;
        EXPECT_EQ(panel->windowOpacity(), 1.0) << "no fade";
        settle();
        auto* header = panel->findChild<QWidget*>("header");
        ASSERT_NE(header, nullptr);
        // The sample is 1200 by 800. At a width of 572 its height would be 800 × 572 / 1200, about
        // 381, so the limit of 300 applies.
        EXPECT_EQ(header->size(), QSize(572, 300)) << "800 × 572 ÷ 1200 is over the 300 limit";
        auto* app = panel->findChild<QLabel*>("pill-app");
        ASSERT_NE(app, nullptr);
        EXPECT_FALSE(app->text().isEmpty());
        EXPECT_EQ(panel->findChild<QWidget*>("pill-icon") != nullptr, browserInstalled);
        auto* pageText = panel->findChild<QAbstractButton*>("chip-page-text");
        ASSERT_NE(pageText, nullptr);
        EXPECT_EQ(pageText->text(), QStringLiteral("Page text \u00b7 1,840 words"));
        EXPECT_NE(panel->findChild<QAbstractButton*>("chip-selection"), nullptr);
        panel->grab().save(artefacts + "/clip-demo" + (dark ? "-dark" : "") + ".png");

        // The round's word is the button's object name, "add" or "cancel".
        auto* press = panel->findChild<QAbstractButton*>(button);
        ASSERT_NE(press, nullptr);
        press->click();
        settle();
        EXPECT_EQ(delegate->clip()->card(), nullptr) << button;
        EXPECT_FALSE(delegate->clip()->pending()) << button << ": nothing was sent";
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << button << ": nothing was deleted";
        EXPECT_TRUE(QFileInfo::exists(picture)) << button;
    }
    qApp->setPalette(original);
    QLocale::setDefault(locale);
}

// Calls the seeding functions directly on an ordinary model. They have to check for demo mode
// themselves, as sample data must not end up in a real session.
TEST_F(DemoTest, SeedingHelpersDoNothingOutsideDemoMode) {
    // No arguments, so the model is not a demo, although the launcher, the shell and the network
    // trap are still the failing ones.
    auto s = demoSetup({});
    s.keychain = keychain;  // a model that is not in demo mode may read its keychain
    model = std::make_unique<AppModel>(std::move(s));
    model->seedDemoChecks("claude");
    model->seedDemoPairing();
    // Seeding checks would have moved the model to the checks screen. The pairing screen alone
    // does not show that seeding pairing was ignored, so the missing offer below does that.
    EXPECT_EQ(model->screen(), Screen::pairing);
    EXPECT_FALSE(model->claude());
    EXPECT_FALSE(model->offer());
}

// Without "-DemoState" the demo arguments change nothing; the normal start runs over the fixture's
// own doubles. A lookalike argument does not count.
TEST_F(ModelTest, DemoArgumentsNeedDemoStateExactly) {
    // The first row has real presets without the switch that turns them on. The others miss it by
    // case, by an extra letter and by the missing dash, so a comparison that ignored case or
    // matched a prefix would fail.
    const std::vector<std::vector<std::string>> cases = {
        {"-DemoChecks", "-DemoFinish", "-DemoPairing", "-DemoUnpaired", "-DemoBoardMove", "-DemoDark"},
        {"-demostate"},
        {"-DemoStates"},
        {"DemoState"},
    };
    for (const auto& arguments : cases) {
        // A local delegate, so each round ends with its destruction and the next starts afresh
        // over the model fixture's doubles.
        AppDelegate d(std::make_unique<AppModel>(setup(arguments)));
        d.terminateApplication = [] {};
        d.applicationDidFinishLaunching(true);
        settle();
        EXPECT_FALSE(d.model().demo()) << arguments.front();
        // An ordinary start without a stored pairing lands on the pairing screen, so the screen
        // alone does not rule out the pairing preset. The other values have to stay unseeded too.
        EXPECT_EQ(d.model().screen(), Screen::pairing) << arguments.front();
        EXPECT_FALSE(d.model().firstRunSetup()) << arguments.front();
        EXPECT_EQ(d.model().boardMove(), BoardMoveState(BoardMoveStates::Idle{})) << arguments.front();
        EXPECT_FALSE(d.model().claude()) << arguments.front();
    }
}

// Goes from the phrase to its secret and back. The sample would not survive the round trip if a
// word were unknown or the checksum did not fit.
TEST(DemoSamplesTest, TheSamplePhraseAndFingerprintWordsAreRealWords) {
    const auto& words = AppModel::demoRecoveryPhrase();
    ASSERT_EQ(words.size(), 12u);
    const auto secret = quillmere::crypto::Words::secretFromPhrase(words);
    EXPECT_EQ(quillmere::crypto::Words::phrase(secret), words) << "a valid phrase with its checksum";
}

// The program's own demo path: an unavailable keychain, a launcher that starts nothing.
TEST(DemoSetupTest, TheProgramsDemoSetupCannotReachTheKeychainOrStartAProgram) {
    // The static function the program itself uses, not this fixture's helper of the same name, so
    // none of the doubles above take part.
    auto s = AppModel::demoSetup({"-DemoState"});
    // Expects an error rather than an empty answer, so an unavailable keychain cannot be taken for
    // a computer that has not been paired.
    EXPECT_THROW(s.keychain->items().read(HostKeychain::Item::pairing), HostError);
    ASSERT_TRUE(s.launcher);
    auto child = s.launcher->create();
    platform::ProcessSpec spec;
    // A program that is normally present and would succeed, so the error expected below points to
    // the launcher and not to a missing file.
    spec.program = "/bin/true";
    EXPECT_THROW(child->start(spec), platform::ProcessError);
    // The failed start must not leave the child marked as running.
    EXPECT_FALSE(child->running());
}
