// Demo mode: every preset and provider scenario opens the screens it names, over a keychain, a
// runtime launcher, a login shell and a network that fail the test on any use. Screenshots of the
// main demo screens are saved under the build folder (test-artefacts/demo/).
#include "host/shell/tests/ModelFixture.h"

#include "host/clip/ClipAppIcon.h"
#include "host/clip/ClipController.h"
#include "host/pairing/PairScreen.h"
#include "host/settings/BoardPane.h"
#include "host/settings/MacPane.h"
#include "host/settings/SettingsPage.h"
#include "host/settings/SetupRoot.h"
#include "host/shell/AppDelegate.h"

#include "platform/process/OneShotRun.h"
#include "crypto/Words.h"

#include <gtest/gtest-spi.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

namespace {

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
    std::vector<std::string> accounts(const std::string&, const std::optional<std::string>&, bool) override {
        ADD_FAILURE() << "demo mode listed keychain items";
        return {};
    }
};

class FailingLauncher final : public platform::ProcessLauncher {
public:
    std::unique_ptr<platform::ChildProcess> create() override {
        ADD_FAILURE() << "demo mode made a child process (the agent runtime or a sign-in)";
        return fallback.create();
    }
    platform::FakeProcessLauncher fallback;
};

class FailingRunner final : public platform::OneShotRunner {
public:
    platform::OneShotResult run(const platform::OneShotSpec& spec) override {
        ADD_FAILURE() << "demo mode ran " << spec.program;
        return {};
    }
};

class FailingShell final : public Shell {
    static Setup over(platform::OneShotRunner& runner) {
        Setup s;
        s.runner = &runner;
        return s;
    }

public:
    explicit FailingShell(platform::OneShotRunner& runner) : Shell(over(runner)) { }
    QCoro::Task<std::string> loginPATH() override {
        ADD_FAILURE() << "demo mode asked the login shell";
        co_return std::string();
    }
};

// Every network request of the process ends here: the service's address points at it and it is
// the application's proxy for every other host.
class NetworkTrap {
public:
    NetworkTrap() {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* c = server.nextPendingConnection()) {
                ++connections;
                c->close();
            }
        });
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server.serverPort()));
    }
    ~NetworkTrap() { QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy)); }
    QUrl url() const { return QUrl(QString("http://127.0.0.1:%1").arg(server.serverPort())); }
    QTcpServer server;
    int connections = 0;
};

const QString artefacts = QStringLiteral(QUILLMERE_BINARY_DIR "/test-artefacts/demo");

class DemoTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        // Made once the application exists, so its server is served by the event loop.
        trap = std::make_unique<NetworkTrap>();
        QSettings().remove("settingsPane");
        QDir().mkpath(artefacts);
    }
    void TearDown() override {
        settle();
        delegate.reset();
        EXPECT_EQ(trap->connections, 0) << "demo mode opened a network connection";
        ModelTest::TearDown();
        trap.reset();
    }
    AppModel::Setup demoSetup(std::vector<std::string> arguments) {
        auto s = setup(std::move(arguments));
        s.config.apiBase = trap->url();
        s.keychain = std::make_shared<HostKeychain>(failingStore, s.config.keychainService(), std::nullopt);
        s.synchronizing = failingStore.get();
        s.launcher = &failingLauncher;
        s.shell = std::make_shared<FailingShell>(failingRunner);
        return s;
    }
    AppDelegate& launchDemo(std::vector<std::string> arguments) {
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(demoSetup(std::move(arguments))));
        delegate->terminateApplication = [] {};
        delegate->openURL = [](const QUrl&) {};
        delegate->applicationDidFinishLaunching(true);
        settle();
        // The delayed launch actions and anything a view schedules run too.
        clock.advance(3s);
        settle();
        return *delegate;
    }
    void shoot(AppDelegate& d, const QString& name) {
        ASSERT_TRUE(d.window());
        d.window()->grab().save(artefacts + "/" + name + ".png");
    }
    QString step(AppDelegate& d) {
        auto* root = d.window() ? d.window()->findChild<SetupRoot*>() : nullptr;
        return root && !d.showsSettings() ? root->step() : QString("settings");
    }

    std::unique_ptr<NetworkTrap> trap;
    std::shared_ptr<FailingKeychain> failingStore = std::make_shared<FailingKeychain>();
    FailingLauncher failingLauncher;
    FailingRunner failingRunner;
    std::unique_ptr<AppDelegate> delegate;
};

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
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl("http://example.com/"))));
    ASSERT_TRUE(spinUntil([&] { return trap->connections > 0; }));
    reply.reset();
    trap->connections = 0;
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        model = std::make_unique<AppModel>(demoSetup({}));
        model->start();
        settle();
        model.reset();
        settle();
    }
    trap->connections = 0;  // the ordinary start's pairing may have reached the trap too
    ASSERT_GT(failures.size(), 0);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("demo mode read the keychain item"),
        std::string::npos);
}

TEST_F(DemoTest, DemoStateAloneShowsAPairedComputerRunningTheSampleTaskInTheTray) {
    auto& d = launchDemo({"-DemoState"});
    auto& m = d.model();
    EXPECT_TRUE(m.demo());
    ASSERT_TRUE(m.identity());
    EXPECT_EQ(m.identity()->uid, "demo");
    EXPECT_EQ(m.identity()->hostId, "demo");
    EXPECT_EQ(m.identity()->pairedAt, clock.now() - 3s - 1'296'000s);
    EXPECT_EQ(m.screen(), Screen::ready);
    EXPECT_EQ(m.core(), CoreState::running("demo", "🤖 Investor Advisor"));
    EXPECT_EQ(m.permission(), PermissionSetting::bypass);
    EXPECT_EQ(m.lastSync(), clock.now() - 3s - 120s);
    EXPECT_EQ(m.catalogNames().size(), 4u);
    EXPECT_EQ(m.computer(), (CoreLaunch::Computer{.path = "/demo", .accessibility = true, .screen = true}));
    EXPECT_TRUE(m.runsOnMac() && m.boardReadable() && m.googleBeta() && m.orvoWorker());
    ASSERT_TRUE(m.claude() && m.codex() && m.antigravity());
    EXPECT_TRUE(m.claude()->ok);
    EXPECT_EQ(m.claude()->path, "/demo/claude");
    EXPECT_EQ(*m.codex(), CLIInfo{}) << "ChatGPT is not on this computer";
    EXPECT_TRUE(m.antigravity()->ok);
    EXPECT_NE(m.claude()->account, m.antigravity()->account);
    EXPECT_EQ(m.answeredAt().size(), 3u);
    EXPECT_EQ(m.claudeCheck(), CheckState::checking()) << "the check states keep their construction values";
    EXPECT_FALSE(m.windowWanted());
    EXPECT_FALSE(d.window()) << "the status item alone shows the state";
    EXPECT_EQ(d.statusSymbol(), AppDelegate::runningSymbol);
    EXPECT_EQ(m.statusLine(), "Running a task");
    d.buildMenu();
    ASSERT_FALSE(d.menu()->actions().isEmpty());
    EXPECT_EQ(d.menu()->actions()[0]->text(), "Running 🤖 Investor Advisor");
    d.menu()->adjustSize();
    d.menu()->grab().save(artefacts + "/menu.png");
    EXPECT_TRUE(m.identity()) << "still paired";
}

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
        if (c.step == "settings") {
            EXPECT_EQ(d.nav().pane(), HostPane::subscriptions) << c.name;
            EXPECT_EQ(d.window()->windowTitle(), "AI subscriptions") << c.name;
        }
        if (c.step == "pairing") {
            auto* screen = d.window()->findChild<PairScreen*>();
            EXPECT_TRUE(screen && screen->isVisible()) << c.name;
        }
        shoot(d, c.name);
    }
    qApp->setPalette(original);
}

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
            if (c.pane) {
                EXPECT_EQ(d.nav().pane(), *c.pane) << label;
                EXPECT_EQ(d.window()->windowTitle(), paneTitle(*c.pane)) << label;
                auto* page = d.window()->findChild<SettingsPage*>();
                ASSERT_TRUE(page) << label;
                EXPECT_EQ(page->pane(), *c.pane) << label;
                EXPECT_TRUE(page->isVisible()) << label;
            }
            if (c.pane == HostPane::mac) {
                // The demo's helper holds both permissions; the demo is no test host, so no browser.
                auto* pane = d.window()->findChild<MacPane*>();
                ASSERT_TRUE(pane) << label;
                QStringList values;
                for (auto* v : pane->findChildren<QLabel*>("value"))
                    if (v->isVisibleTo(pane)) values << v->text();
                EXPECT_EQ(values, (QStringList{"Allowed", "Allowed"})) << label;
                EXPECT_FALSE(pane->browser()) << label;
            }
            if (c.pane == HostPane::general) {
                auto* action = d.window()->findChild<QPushButton*>("update-action");
                ASSERT_TRUE(action);
                EXPECT_FALSE(action->isEnabled()) << "the demo runs no updater";
            }
            auto* sheet = d.window()->findChild<GoogleHostSettings*>();
            EXPECT_EQ(sheet && sheet->isVisible(), c.name == "pane-account-google") << label;
            if (sheet && sheet->isVisible()) {
                // The demo's fixtures, with no request behind them.
                const auto& state = *sheet->state();
                EXPECT_TRUE(state.ready && !state.busy) << label;
                EXPECT_EQ(state.accounts, std::vector<std::string>{"demo1"}) << label;
                EXPECT_EQ(state.accountLabel("demo1"), "ada@example.com") << label;
                EXPECT_TRUE(state.hasGrant("calendar")) << label;
                EXPECT_EQ(state.stay, std::optional<std::string>("off")) << label;
                EXPECT_EQ(state.message, "") << label;
                auto* stay = sheet->findChild<QCheckBox*>("google-stay");
                ASSERT_TRUE(stay && stay->isVisible() && stay->isEnabled()) << label;
            }
            shoot(d, QString::fromStdString(c.name) + (dark ? "-dark" : ""));
            if (sheet && sheet->isVisible())
                sheet->grab().save(artefacts + "/google-sheet" + (dark ? "-dark" : "") + ".png");
        }
    }
    qApp->setPalette(original);
}

TEST_F(DemoTest, ThePairingPresetShowsTheSampleOffer) {
    const auto start = clock.now();
    auto& m = launchDemo({"-DemoState", "-DemoPairing", "-DemoUnpaired"}).model();
    ASSERT_TRUE(m.offer()) << "the unpaired preset leaves the offer in place";
    const auto& offer = *m.offer();
    EXPECT_TRUE(QRegularExpression("^[A-Z0-9]{8}$").match(QString::fromStdString(offer.code)).hasMatch()) << offer.code;
    EXPECT_EQ(offer.url, HostConfig().webBase.toString().toStdString() + "/pair/" + offer.code);
    EXPECT_EQ(offer.words.size(), 4u);
    const auto& list = quillmere::crypto::Words::wordList();
    for (const auto& w : offer.words) EXPECT_NE(std::find(list.begin(), list.end(), w), list.end()) << w;
    EXPECT_EQ(offer.expiresAt, start + 600s);
    EXPECT_EQ(m.screen(), Screen::unpaired);
}

TEST_F(DemoTest, BoardMoveAndBackdropPresets) {
    auto& d = launchDemo({"-DemoState", "-DemoBoardMove", "-ShowSettings", "-DemoBackdrop"});
    EXPECT_EQ(d.model().boardMove(),
        BoardMoveState(BoardMoveStates::Running{.toSealed = true, .tasks = 240, .fields = 18400}));
    ASSERT_TRUE(d.backdrop());
    EXPECT_TRUE(d.backdrop()->isVisible());
    d.backdrop()->grab().save(artefacts + "/backdrop.png");
}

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
        EXPECT_FALSE(pane->sheet());
        shoot(moving, dark ? "pane-board-move-dark" : "pane-board-move");

        arguments = {"-DemoState", "-ShowSettings", "-Pane", "board", "-DemoPhrase"};
        if (dark) arguments.push_back("-DemoDark");
        auto& phrase = launchDemo(arguments);
        pane = phrase.window()->findChild<BoardPane*>();
        ASSERT_TRUE(pane);
        ASSERT_TRUE(pane->sheet()) << "the sheet opens when the pane shows";
        EXPECT_TRUE(pane->sheet()->isVisible());
        EXPECT_EQ(pane->sheet()->shown().words, BoardPane::demoWords());
        EXPECT_TRUE(std::holds_alternative<RecoveryKinds::Changed>(pane->sheet()->shown().kind));
        pane->sheet()->grab().save(artefacts + "/board-phrase" + (dark ? "-dark" : "") + ".png");
    }
    // Elsewhere the sample phrase waits for the board pane.
    auto& other = launchDemo({"-DemoState", "-ShowSettings", "-Pane", "general", "-DemoPhrase"});
    EXPECT_FALSE(other.window()->findChild<PhraseSheet*>());
}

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
        EXPECT_EQ(m.claudeCheck(), AppModel::checkState(*c.claude, CLIKind::claude)) << c.scenario;
        EXPECT_EQ(m.codexCheck(), AppModel::checkState(*c.codex, CLIKind::codex)) << c.scenario;
        std::vector<CLIKind> answered;
        for (const auto& [kind, at] : m.answeredAt()) {
            answered.push_back(kind);
            EXPECT_EQ(at, clock.now() - 3s - 240s) << c.scenario;
        }
        EXPECT_EQ(answered, c.answered) << c.scenario;
        EXPECT_EQ(m.installing(), c.installing) << c.scenario;
        ASSERT_EQ(m.signIn() != nullptr, c.signIn.has_value()) << c.scenario;
        if (c.signIn) {
            EXPECT_EQ(m.signIn()->kind(), *c.signIn) << c.scenario;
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
    auto& m = launchDemo({"-DemoState", "-DemoChecks"}).model();
    EXPECT_EQ(m.codex(), installed("/demo/codex", a, true));
    EXPECT_EQ(m.workingProviders(), std::vector<CLIKind>{CLIKind::codex});
    EXPECT_EQ(m.statusLine(), "Ready");
}

// "-ClipDemo PICTURE" shows the sample card at once, without a fade, in light and dark; its buttons
// close it and neither delete nor send anything.
TEST_F(DemoTest, TheClipDemoShowsItsCardAtOnceAndItsButtonsOnlyCloseIt) {
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString picture = dir.filePath("sample.png");
    QImage sample(1200, 800, QImage::Format_RGB32);
    sample.fill(QColor(0x2f, 0x80, 0xed));
    ASSERT_TRUE(sample.save(picture));
    const bool browserInstalled = !ClipAppIcon::installed("google-chrome").isNull();
    const QPalette original = qApp->palette();
    for (const auto& [button, dark] : {std::pair{"add", false}, std::pair{"cancel", true}}) {
        qApp->setPalette(original);
        std::vector<std::string> arguments = {"-DemoState", "-ClipDemo", picture.toStdString()};
        if (dark) arguments.push_back("-DemoDark");
        delegate.reset();
        delegate = std::make_unique<AppDelegate>(std::make_unique<AppModel>(demoSetup(arguments)));
        delegate->terminateApplication = [] {};
        delegate->applicationDidFinishLaunching(true);
        // At once: before any timer of the clock has run.
        ASSERT_NE(delegate->clip()->card(), nullptr) << button;
        const auto folder = delegate->clip()->card()->capture().dir;
        EXPECT_EQ(folder, config.workFolder() / "clips" / "demo");
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        QWidget* panel = nullptr;
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "clip-panel" && w->isVisible()) panel = w;
        ASSERT_NE(panel, nullptr) << button;
        EXPECT_EQ(panel->windowOpacity(), 1.0) << "no fade";
        settle();
        auto* header = panel->findChild<QWidget*>("header");
        ASSERT_NE(header, nullptr);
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

TEST_F(DemoTest, SeedingHelpersDoNothingOutsideDemoMode) {
    auto s = demoSetup({});
    s.keychain = keychain;  // a model that is not in demo mode may read its keychain
    model = std::make_unique<AppModel>(std::move(s));
    model->seedDemoChecks("claude");
    model->seedDemoPairing();
    EXPECT_EQ(model->screen(), Screen::pairing);
    EXPECT_FALSE(model->claude());
    EXPECT_FALSE(model->offer());
}

// Without "-DemoState" the demo arguments change nothing; the normal start runs over the fixture's
// own doubles. A lookalike argument does not count.
TEST_F(ModelTest, DemoArgumentsNeedDemoStateExactly) {
    const std::vector<std::vector<std::string>> cases = {
        {"-DemoChecks", "-DemoFinish", "-DemoPairing", "-DemoUnpaired", "-DemoBoardMove", "-DemoDark"},
        {"-demostate"},
        {"-DemoStates"},
        {"DemoState"},
    };
    for (const auto& arguments : cases) {
        AppDelegate d(std::make_unique<AppModel>(setup(arguments)));
        d.terminateApplication = [] {};
        d.applicationDidFinishLaunching(true);
        settle();
        EXPECT_FALSE(d.model().demo()) << arguments.front();
        EXPECT_EQ(d.model().screen(), Screen::pairing) << arguments.front();
        EXPECT_FALSE(d.model().firstRunSetup()) << arguments.front();
        EXPECT_EQ(d.model().boardMove(), BoardMoveState(BoardMoveStates::Idle{})) << arguments.front();
        EXPECT_FALSE(d.model().claude()) << arguments.front();
    }
}

TEST(DemoSamplesTest, TheSamplePhraseAndFingerprintWordsAreRealWords) {
    const auto& words = AppModel::demoRecoveryPhrase();
    ASSERT_EQ(words.size(), 12u);
    const auto secret = quillmere::crypto::Words::secretFromPhrase(words);
    EXPECT_EQ(quillmere::crypto::Words::phrase(secret), words) << "a valid phrase with its checksum";
}

// The program's own demo path: an unavailable keychain, a launcher that starts nothing.
TEST(DemoSetupTest, TheProgramsDemoSetupCannotReachTheKeychainOrStartAProgram) {
    auto s = AppModel::demoSetup({"-DemoState"});
    EXPECT_THROW(s.keychain->read(HostKeychain::Item::pairing), HostError);
    ASSERT_TRUE(s.launcher);
    auto child = s.launcher->create();
    platform::ProcessSpec spec;
    spec.program = "/bin/true";
    EXPECT_THROW(child->start(spec), platform::ProcessError);
    EXPECT_FALSE(child->running());
}
