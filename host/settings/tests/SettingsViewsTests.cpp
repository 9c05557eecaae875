// The window's sidebar, setup steps and settings panes, offscreen, over a recording model: found by
// object and accessible names, with each state grabbed to a picture under the build folder.
#include "testing/support/TestApplication.h"
#include "core/documents/tests/LocalTimeZones.h"
#include "testing/support/ShownChildren.h"

#include "host/pairing/PairingService.h"
#include "host/providers/SubscriptionsPane.h"
#include "host/settings/SettingsPage.h"
#include "host/settings/SettingsSplitController.h"
#include "host/settings/SetupRoot.h"
#include "host/settings/tests/FakeSettingsHost.h"

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <ctime>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
using quillmere::testing::shown;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds the settings split view, the setup flow and single settings pages over a
// FakeSettingsHost, finds their shown widgets by object name or text, and presses them. A test
// fills in the model, shows the widget, and after a later change calls announce and settleEvents
// before it looks again. The effect of a press is read from the model's recorded calls,
// HostNavigation, QSettings or callback counters. QSettings points at a temporary folder, and many
// states are also saved as pictures. LeakSanitizer calls the function here for its suppressions,
// so leaks that pass through libfontconfig are not reported.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Handling one event can queue the next, so a single round could stop halfway. processEvents does
// not deliver deferred deletes, and a replaced row or page would otherwise still be found by name.
void settleEvents() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Saving does not create folders, so the folder is made first; create_directories accepts one that
// already exists. Two calls with the same name overwrite each other, which is why the tests put
// the case's name into it.
void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    fs::create_directories(folder.toStdString());
    widget.grab().save(folder + "/settings-" + name + ".png");
}

// The text must match exactly, the ellipsis included. With several matches the first one found is
// returned, and with none the result is null, which tests use to check that a button is absent.
QPushButton* shownButton(QWidget& within, const QString& text) {
    for (auto* b : within.findChildren<QPushButton*>())
        if (b->isVisibleTo(&within) && b->text() == text) return b;
    return nullptr;
}

// The titles of the shown rows, with their values where they have one ("Since=Nov 14, 2023").
QStringList shownRows(QWidget& within) {
    QStringList out;
    for (auto* title : within.findChildren<QLabel*>(QStringLiteral("title"))) {
        if (!title->isVisibleTo(&within)) continue;
        QString entry = title->text();
        if (auto* value = title->parentWidget()->findChild<QLabel*>(QStringLiteral("value")))
            entry += "=" + value->text();
        out << entry;
    }
    return out;
}

// Hidden labels are left out and the order is that of findChildren. A null name matches labels of
// whatever name, which the pairing bar test uses to search all the bar's text.
QStringList shownTexts(QWidget& within, const QString& name) {
    QStringList out;
    for (auto* l : within.findChildren<QLabel*>(name))
        if (l->isVisibleTo(&within)) out << l->text();
    return out;
}

// Sets the overall state alone and leaves the other fields at their defaults.
ProviderFlow flow(ProviderFlow::Overall overall) {
    ProviderFlow f;
    f.overall = overall;
    return f;
}

class SettingsViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(dir.isValid());
        // The path is redirected before the first QSettings is made here, so the tests neither
        // read nor change the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
        // Pane selections are stored under this key. Dropping it lets a test start from the
        // default pane, subscriptions, whatever ran before.
        QSettings().remove("settingsPane");
        UErrorCode status = U_ZERO_ERROR;
        // Expected dates such as "Nov 14, 2023" are English text, so the ICU locale must not come
        // from the machine that runs the tests.
        icu::Locale::setDefault(icu::Locale("en_US"), status);
    }
    // The size is set before showing so that the first layout already uses it. Tests that measure
    // heights or widths rely on the events being settled on return.
    void show(QWidget& w, QSize size = QSize(780, 560)) {
        w.resize(size);
        w.show();
        settleEvents();
    }
    // Declared before the model, so the folder is removed after the model is destroyed.
    QTemporaryDir dir;
    FakeSettingsHost model;
};

// Sidebar

TEST_F(SettingsViewsTest, TheSidebarListsThePanesOfAPairedOrUnpairedComputer) {
    HostNavigation nav;
    model.pairing.reset();
    SettingsSplitController split(model, nav, nullptr);
    show(split);
    auto& sidebar = *split.sidebar();
    // The account entry is not part of listedPanes and is checked through accountRow. Without a
    // pairing the board pane is missing from the list.
    EXPECT_EQ(sidebar.listedPanes(),
        (std::vector<HostPane>{HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac}));
    EXPECT_EQ(sidebar.accountRow()->title(), "Not paired");
    EXPECT_EQ(sidebar.accountRow()->subtitle(), "Pair this computer");
    EXPECT_EQ(sidebar.accountRow()->objectName(), "pane-account");
    EXPECT_EQ(sidebar.accountRow()->accessibleName(), "Not paired, Pair this computer");
    EXPECT_FALSE(shown(split, "pane-board"));
    savePicture(split, "sidebar-unpaired");

    // With an address, the row's title is that address, and the subtitle changes from the pairing
    // prompt to the model's status.
    model.pairing =
        PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()};
    model.status = "Running a task";
    model.announce();
    settleEvents();
    EXPECT_EQ(sidebar.listedPanes(),
        (std::vector<HostPane>{
            HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac, HostPane::board}));
    EXPECT_EQ(sidebar.accountRow()->title(), "ada@example.com");
    EXPECT_EQ(sidebar.accountRow()->subtitle(), "Running a task");
    auto* board = shown(split, "pane-board");
    ASSERT_TRUE(board);
    EXPECT_EQ(board->accessibleName(), "Your board");
    // Every tile carries its white glyph, and the account row its person.
    QStringList drawn;
    // One nearly opaque, nearly white pixel is enough to count a glyph as drawn, and the scan
    // stops there. A pixel of 240, 240, 240 at full alpha passes, one of 230, 230, 230 does not. A
    // tile without such a pixel stays out of the list, so the comparison below shows which symbol
    // is missing.
    for (auto* icon : split.findChildren<SidebarIcon*>()) {
        const QImage tile = icon->pixmap().toImage();
        bool white = false;
        for (int y = 0; y < tile.height() && !white; ++y)
            for (int x = 0; x < tile.width() && !white; ++x) {
                const QColor px = tile.pixelColor(x, y);
                white = px.alpha() > 200 && px.red() > 235 && px.green() > 235 && px.blue() > 235;
            }
        if (white) drawn << icon->property("symbol").toString();
    }
    // findChildren follows the object tree, not the names, and list comparison depends on order.
    drawn.sort();
    EXPECT_EQ(
        drawn, (QStringList{"gearshape.fill", "lock.fill", "macwindow", "sparkles", "wrench.and.screwdriver.fill"}));
    // The person is not among the tiles gathered above, so it is looked up among the account row's
    // labels by its symbol property. The check is that it has a picture, not what colour it is.
    QLabel* person = nullptr;
    for (auto* l : sidebar.accountRow()->findChildren<QLabel*>())
        if (l->property("symbol").toString() == "person.crop.circle.fill") person = l;
    ASSERT_TRUE(person);
    EXPECT_FALSE(person->pixmap().isNull());
    savePicture(split, "sidebar-paired");

    // Paired without an address reads as not paired in the account row's first line.
    model.pairing->email.reset();
    model.announce();
    // Read without settling, so the account row's text has to be up to date when announce returns.
    // The board row's removal below is checked after settling.
    EXPECT_EQ(sidebar.accountRow()->title(), "Not paired");
    EXPECT_EQ(sidebar.accountRow()->subtitle(), "Running a task");

    model.pairing.reset();
    model.announce();
    settleEvents();
    EXPECT_FALSE(shown(split, "pane-board"));
}

// A screen reader reads each sidebar entry by its pane's title (the account entry by its two
// lines), and a status longer than the row wraps onto more lines, the row growing to hold it,
// instead of losing its end.
TEST_F(SettingsViewsTest, TheSidebarsEntriesAreNamedAndALongStatusIsReadWhole) {
    HostNavigation nav;
    model.status = "The agent could not start. Quit and reopen Quillmere.";
    SettingsSplitController split(model, nav, nullptr);
    show(split);
    auto* list = split.sidebar()->list();
    QAccessibleInterface* at = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(at);
    QStringList names;
    // Children with another role are skipped, so the names compared are those of the entries, in
    // the order a screen reader meets them.
    for (int i = 0; i < at->childCount(); ++i)
        if (at->child(i)->role() == QAccessible::ListItem) names << at->child(i)->text(QAccessible::Name);
    EXPECT_EQ(names,
        (QStringList{"ada@example.com, The agent could not start. Quit and reopen Quillmere.", "AI subscriptions",
            "General", "Tools", "Apps and screen", "Your board"}));
    EXPECT_EQ(quillmere::testing::clippedTexts(split), std::vector<std::string>());
    auto* row = split.sidebar()->accountRow();
    const int tall = row->height();
    // totalHeightForWidth is the height the layout needs once its text is wrapped at the row's
    // present width. A row at least that tall has room for all the lines.
    EXPECT_GE(tall, row->layout()->totalHeightForWidth(row->width()));
    savePicture(split, "sidebar-long-status");

    // Longer still: the row grows.
    model.status = "This copy of Quillmere is missing its agent. Reinstall it, then open Quillmere again.";
    model.announce();
    settleEvents();
    EXPECT_EQ(quillmere::testing::clippedTexts(split), std::vector<std::string>());
    // The row must be taller than with the first status, which shows that an open sidebar lays the
    // row out again when the text changes.
    EXPECT_GT(row->height(), tall);
    EXPECT_GE(row->height(), row->layout()->totalHeightForWidth(row->width()));
}

TEST_F(SettingsViewsTest, OnlyThePairedSubscriptionsRowCarriesTheAttentionMark) {
    using O = ProviderFlow::Overall;
    struct Case {
        const char* name;
        bool paired;
        bool noSubscription;
        O codex;
        bool marked;
    };
    // The mark needs both a pairing and a reason. Either noSubscription or a provider in the
    // attention state is a reason, and neither marks an unpaired computer.
    const std::vector<Case> cases = {
        {"unpaired, nothing works", false, true, O::notSetUp, false},
        {"unpaired, one needs attention", false, false, O::attention, false},
        {"paired, nothing works", true, true, O::notSetUp, true},
        {"paired, one needs attention", true, false, O::attention, true},
        {"paired, all fine", true, false, O::working, false},
    };
    for (const auto& c : cases) {
        HostNavigation nav;
        // Each case has its own model, so a pairing removed or a flow set by one case cannot reach
        // the next.
        FakeSettingsHost m;
        if (!c.paired) m.pairing.reset();
        m.noSubscription = c.noSubscription;
        // Claude works in all the cases, so an attention state can come from codex alone. In
        // "paired, nothing works" no flow asks for attention, and the mark comes from
        // noSubscription.
        m.flows[CLIKind::claude] = flow(O::working);
        m.flows[CLIKind::codex] = flow(c.codex);
        SettingsSplitController split(m, nav, nullptr);
        show(split);
        for (auto pane :
            {HostPane::subscriptions, HostPane::general, HostPane::tools, HostPane::mac, HostPane::board}) {
            auto* row = split.sidebar()->row(pane);
            // An unpaired computer has no board row, so there is no mark to look at.
            if (!row) continue;
            auto* mark = row->findChild<QLabel*>("attention");
            ASSERT_TRUE(mark);
            // The label exists in each listed row and is merely hidden where it does not apply, so
            // visibility is compared, not presence.
            const bool expected = c.marked && pane == HostPane::subscriptions;
            EXPECT_EQ(mark->isVisibleTo(row), expected) << c.name << " " << toString(pane).toStdString();
            EXPECT_EQ(mark->accessibleName(), "Needs attention");
        }
        if (std::string(c.name) == "paired, one needs attention") savePicture(split, "sidebar-attention");
    }
}

TEST_F(SettingsViewsTest, SelectingARowSelectsItsPaneAndAClickIntoEmptySpaceKeepsIt) {
    HostNavigation nav;
    SettingsSplitController split(model, nav, nullptr);
    show(split, QSize(1000, 700));
    auto* list = split.sidebar()->list();
    EXPECT_EQ(nav.pane(), HostPane::subscriptions);
    EXPECT_EQ(split.sidebar()->width(), 220);

    // The click goes to the viewport because that is where a list view receives mouse events, so
    // the row's centre is mapped into its coordinates. The ASSERT leaves just this lambda; the
    // test goes on to its own checks.
    auto clickRow = [&](const QString& name) {
        auto* row = shown(*list, name);
        ASSERT_TRUE(row) << name.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row->mapTo(list->viewport(), row->rect().center()));
        settleEvents();
    };
    clickRow("pane-mac");
    EXPECT_EQ(nav.pane(), HostPane::mac);
    // The choice is also stored, so the pane's name must stay stable for it to be found again.
    EXPECT_EQ(QSettings().value("settingsPane").toString(), "mac");
    ASSERT_TRUE(split.detail()->page());
    EXPECT_EQ(split.detail()->page()->pane(), HostPane::mac);
    clickRow("pane-account");
    EXPECT_EQ(nav.pane(), HostPane::account);
    EXPECT_EQ(split.detail()->page()->pane(), HostPane::account);

    // Below the last row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(100, list->viewport()->height() - 5));
    settleEvents();
    EXPECT_EQ(nav.pane(), HostPane::account);
    // The selected item and the navigation are compared separately, since a cleared selection
    // would leave the pane open with no entry highlighted.
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(list->selectedItems().front()->data(Qt::UserRole).toString(), "account");
    // A control-click on the selected row would clear it; the pane stays selected.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
        split.sidebar()->accountRow()->mapTo(list->viewport(), split.sidebar()->accountRow()->rect().center()));
    settleEvents();
    EXPECT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(nav.pane(), HostPane::account);

    // The navigation moves the selection too.
    nav.setPane(HostPane::general);
    settleEvents();
    // Selection works both ways: a click sets the navigation, and setting the navigation moves the
    // selected item and the detail page.
    EXPECT_EQ(list->selectedItems().front()->data(Qt::UserRole).toString(), "general");
    EXPECT_EQ(split.detail()->page()->pane(), HostPane::general);

    // The sidebar keeps its 220 both when the window grows from 1000 to 1400 and when it shrinks
    // to 500, so the detail side takes up the whole difference.
    split.resize(1400, 800);
    settleEvents();
    EXPECT_EQ(split.sidebar()->width(), 220);
    split.resize(500, 400);
    settleEvents();
    EXPECT_EQ(split.sidebar()->width(), 220);
}

// Setup

TEST_F(SettingsViewsTest, TheConnectStepWordsTheWorkingProvidersAndGatesContinue) {
    struct Case {
        const char* name;
        std::vector<CLIKind> working;
        bool signingIn;
        bool installing;
        QString title;
        QString hint;
        bool enabled;
    };
    const QString none = "Connect one to continue. You can add the others later.";
    const QString two = "Claude and ChatGPT connected. Add more now or later.";
    // Two names are joined with "and", three with commas and a last "and". The last two cases have
    // the same working providers as the second and keep its title and hint, but a sign-in or an
    // install under way disables Continue.
    const std::vector<Case> cases = {
        {"none", {}, false, false, "Connect an AI subscription", none, false},
        {"claude-chatgpt", {CLIKind::claude, CLIKind::codex}, false, false, "Your computer is connected", two, true},
        {"all-three", {CLIKind::claude, CLIKind::codex, CLIKind::antigravity}, false, false,
            "Your computer is connected", "Claude, ChatGPT, and Gemini connected. Add more now or later.", true},
        {"signing-in", {CLIKind::claude, CLIKind::codex}, true, false, "Your computer is connected", two, false},
        {"installing", {CLIKind::claude, CLIKind::codex}, false, true, "Your computer is connected", two, false},
    };
    for (const auto& c : cases) {
        FakeSettingsHost m;
        m.screenValue = Screen::checks;
        m.working = c.working;
        // The list of working kinds and the flow of each kind are separate inputs of the fake, so
        // both are set to tell the same story.
        for (auto kind : c.working) m.flows[kind] = flow(ProviderFlow::Overall::working);
        // The presence of a session is what counts as signing in; for an install it is
        // installingKind.
        if (c.signingIn) m.subs.session = std::make_shared<SignInSession>(CLIKind::claude, SignInSession::Setup{});
        if (c.installing) m.subs.installingKind = CLIKind::antigravity;
        HostNavigation nav;
        SetupRoot root(m, nav, [] {});
        show(root);
        // From here on this name hides the flow() helper, so provider flows have to be set above
        // this line.
        auto& flow = *root.flow();
        EXPECT_EQ(root.step(), "checks") << c.name;
        auto* hint = shown<QLabel>(root, "setup-hint");
        ASSERT_TRUE(hint) << c.name;
        EXPECT_EQ(hint->text(), c.hint) << c.name;
        EXPECT_EQ(shownTexts(root, "setup-title"), QStringList{c.title}) << c.name;
        auto* next = shown<QPushButton>(root, "setup-continue");
        ASSERT_TRUE(next) << c.name;
        EXPECT_EQ(next->text(), "Continue");
        EXPECT_EQ(next->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(flow.header()->accessibleName(), "Step 2 of 3, Connect AI");
        savePicture(root, QStringLiteral("connect-") + c.name);

        // Return presses Continue only while it can be pressed.
        QTest::keyClick(&flow, Qt::Key_Return);
        settleEvents();
        EXPECT_EQ(m.callsOf("setScreen"),
            c.enabled ? std::vector<std::string>{"setScreen ready"} : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(SettingsViewsTest, WithNothingSetUpTheSubscriptionsAre260HighUntilOneInstalls) {
    model.screenValue = Screen::checks;
    HostNavigation nav;
    SetupRoot root(model, nav, [] {});
    show(root);
    auto* list = shown<QScrollArea>(root, "setup-subscriptions");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->height(), 260);
    EXPECT_TRUE(ConnectStep::nothingSetUp(model));
    // An install in progress already counts as something set up, before it has ended. That turns
    // nothingSetUp false and lets the list grow past 260 on the open step.
    model.subs.installingKind = CLIKind::claude;
    model.announce();
    settleEvents();
    EXPECT_FALSE(ConnectStep::nothingSetUp(model));
    EXPECT_GT(list->height(), 260);
    savePicture(root, "connect-installing");
}

TEST_F(SettingsViewsTest, FinishingGoesToTheBoardPaneWhenABoardStepIsPendingElseCloses) {
    struct Case {
        const char* name;
        bool needsBoardSetup;
        bool boardReadable;
        bool pending;
    };
    // Either input alone makes a board step pending: setup still needed, or a board that is
    // readable. Only with both false does the step say Done.
    const std::vector<Case> cases = {
        {"needs-board-setup", true, false, true},
        {"board-readable", false, true, true},
        {"nothing-pending", false, false, false},
    };
    for (const auto& c : cases) {
        // The first case stores "board" here. Left in place, the navigation of "nothing-pending"
        // could start on the board pane and its check for subscriptions would fail.
        QSettings().remove("settingsPane");
        FakeSettingsHost m;
        m.demoMode = true;  // no launch-at-login offer here
        m.screenValue = Screen::ready;
        m.boardSetup = c.needsBoardSetup;
        m.readable = c.boardReadable;
        HostNavigation nav;
        // Counts the calls of the close callback, so that a second close would be noticed as well
        // as a missing one.
        int closes = 0;
        SetupRoot root(m, nav, [&] { ++closes; });
        show(root);
        EXPECT_EQ(root.step(), "ready");
        EXPECT_EQ(root.flow()->header()->accessibleName(), "Step 3 of 3, Finish");
        EXPECT_EQ(root.flow()->header()->objectName(), "setup-steps");
        EXPECT_EQ(shownTexts(root, "setup-title"),
            QStringList{c.pending ? "One more step for your board" : "Quillmere is ready on this computer"})
            << c.name;
        auto* done = shown<QPushButton>(root, "setup-done");
        ASSERT_TRUE(done);
        EXPECT_EQ(done->text(), c.pending ? "Continue to Your Board" : "Done") << c.name;
        EXPECT_FALSE(shown(root, "setup-continue"));
        savePicture(root, QStringLiteral("finish-") + c.name);
        QTest::keyClick(root.flow(), Qt::Key_Return);
        settleEvents();
        // The first run ends both ways. What differs is that a pending step opens the board pane
        // and leaves the window open, while otherwise the window closes once and the pane stays as
        // it was.
        EXPECT_FALSE(m.firstRun) << c.name;
        EXPECT_EQ(closes, c.pending ? 0 : 1) << c.name;
        EXPECT_EQ(nav.pane(), c.pending ? HostPane::board : HostPane::subscriptions) << c.name;
        if (c.pending) {
            EXPECT_EQ(QSettings().value("settingsPane").toString(), "board");
        }
    }
}

// The finish step's title follows the agent: ready only once it answered, what it needs while it
// needs attention (a missing runtime included), starting before that.
TEST_F(SettingsViewsTest, TheFinishStepIsReadyOnlyOnceTheAgentAnswered) {
    // A stopped agent reads the same as a starting one, and a running task the same as an idle
    // agent. For needsAttention the state's own text becomes the title unchanged.
    const std::vector<std::pair<CoreState, QString>> cases = {
        {CoreState::idle(), "Quillmere is ready on this computer"},
        {CoreState::running("t1", std::nullopt), "Quillmere is ready on this computer"},
        {CoreState::starting(), "Quillmere is starting on this computer\u2026"},
        {CoreState::stopped(), "Quillmere is starting on this computer\u2026"},
        {CoreState::needsAttention("The agent keeps stopping. Quit and reopen Quillmere."),
            "The agent keeps stopping. Quit and reopen Quillmere."},
        {CoreState::needsAttention("This copy of Quillmere is missing its agent. Reinstall it."),
            "This copy of Quillmere is missing its agent. Reinstall it."},
    };
    for (const auto& [core, title] : cases) {
        FakeSettingsHost m;
        m.demoMode = true;
        m.screenValue = Screen::ready;
        m.coreValue = core;
        HostNavigation nav;
        SetupRoot root(m, nav, [] {});
        show(root);
        EXPECT_EQ(shownTexts(root, "setup-title"), QStringList{title}) << title.toStdString();
    }
    // The title follows a change of the agent's state on the open step.
    FakeSettingsHost m;
    m.demoMode = true;
    m.screenValue = Screen::ready;
    m.coreValue = CoreState::starting();
    HostNavigation nav;
    SetupRoot root(m, nav, [] {});
    show(root);
    // The step stays open while the state goes from starting to idle, so the title has to be
    // rewritten on the announcement and not just when the step is built.
    m.coreValue = CoreState::idle();
    m.announce();
    settleEvents();
    EXPECT_EQ(shownTexts(root, "setup-title"), QStringList{"Quillmere is ready on this computer"});
}

TEST_F(SettingsViewsTest, TheFinishStepListsWhatIsDoneAndAsksOnlyForMissingPermissions) {
    struct Case {
        const char* name;
        std::optional<CoreLaunch::Computer> helper;
        QStringList optionalRows;
    };
    // The first flag is for controlling apps and the second for seeing the screen, so true and
    // false leave just "See the screen". Without a helper no permission is asked for at all.
    const std::vector<Case> cases = {
        {"no-helper", std::nullopt, {}},
        {"all-granted", CoreLaunch::Computer{"/h", true, true}, {}},
        {"screen-missing", CoreLaunch::Computer{"/h", true, false}, {"See the screen"}},
        {"both-missing", CoreLaunch::Computer{"/h", false, false}, {"Control apps", "See the screen"}},
    };
    for (const auto& c : cases) {
        FakeSettingsHost m;
        m.demoMode = true;
        m.screenValue = Screen::ready;
        m.helper = c.helper;
        // The antigravity kind is shown under the name Gemini, as the expected subscriptions row
        // below shows.
        m.working = {CLIKind::claude, CLIKind::antigravity};
        HostNavigation nav;
        SetupRoot root(m, nav, [] {});
        show(root);
        const QStringList rows = shownRows(root);
        // The first three rows are the same in all the cases. What follows them is the optional
        // part, and mid(3) is empty when there is none.
        EXPECT_EQ(rows.mid(0, 3),
            (QStringList{"Paired as=ada@example.com", "AI subscriptions=Claude and Gemini", "Start when I log in"}))
            << c.name;
        EXPECT_EQ(rows.mid(3), c.optionalRows) << c.name;
        // Gathers the text of all shown labels whatever their object name, so the checks below do
        // not depend on where a sentence is placed.
        QStringList secondary;
        for (auto* l : root.findChildren<QLabel*>())
            if (l->isVisibleTo(&root)) secondary << l->text();
        EXPECT_TRUE(
            secondary.contains("This computer runs your tasks while it's awake. Quillmere stays in the system tray."))
            << secondary.join("|").toStdString();
        EXPECT_EQ(secondary.contains("Tasks can look at what's on screen."), c.optionalRows.contains("See the screen"))
            << c.name;
        auto* optional = shown<QGroupBox>(root, "optional");
        // The whole group is absent when nothing is missing, so no empty box with the title
        // "Optional" is left behind.
        EXPECT_EQ(optional != nullptr, !c.optionalRows.isEmpty()) << c.name;
        if (optional) {
            EXPECT_EQ(optional->title(), "Optional");
            EXPECT_TRUE(
                shownTexts(root, "footer").contains("You can change these later in Settings, under Apps and screen."));
            // Showing the step may already have recorded calls. They are dropped so that the
            // comparison below holds exactly what the press caused.
            m.calls.clear();
            // With both permissions missing there are two rows, and the first matching button is
            // the one pressed.
            shownButton(*optional, "Allow…")->click();
            EXPECT_EQ(m.calls, std::vector<std::string>{"refreshComputerUse"});
        }
        savePicture(root, QStringLiteral("finish-") + c.name);
    }
    // No address: no "Paired as"; no working provider: "None yet".
    model.demoMode = true;
    model.screenValue = Screen::ready;
    // The computer is still paired here; only the address is gone, and with it the whole row.
    model.pairing->email.reset();
    HostNavigation nav;
    SetupRoot root(model, nav, [] {});
    show(root);
    EXPECT_EQ(shownRows(root), (QStringList{"AI subscriptions=None yet", "Start when I log in"}));
}

TEST_F(SettingsViewsTest, ThePairingBarWaitsOnlyWhileACodeShowsAndTheNoticesHaveNoStepsOrBar) {
    model.screenValue = Screen::pairing;
    model.pairing.reset();
    HostNavigation nav;
    SetupRoot root(model, nav, [] {});
    show(root);
    auto* bar = shown(root, "setup-bar");
    ASSERT_TRUE(bar);
    // Reads the bar afresh at each call, so it can be used after every change of the model.
    auto waiting = [&] {
        return shownTexts(*bar, QString()).contains("Waiting for you to press Pair on your other device");
    };
    EXPECT_FALSE(waiting());
    EXPECT_EQ(root.flow()->header()->accessibleName(), "Step 1 of 3, Pair this computer");
    // The offer is what brings a code onto the screen, and with it the waiting line. Before it the
    // step is open but waits for nothing.
    model.offerValue = PairingOffer{"ABCD1234", "https://x/pair/ABCD1234", {"a", "b", "c", "d"}, {}};
    model.announce();
    settleEvents();
    EXPECT_TRUE(waiting());
    // A keyring problem stops the pairing: the bar waits on nothing while it shows.
    model.pairingErrorValue = std::string(PairingService::keyringText);
    model.announce();
    settleEvents();
    EXPECT_FALSE(waiting());
    model.pairingErrorValue = std::string("Can't reach Quillmere. Retrying…");
    model.announce();
    settleEvents();
    EXPECT_TRUE(waiting()) << "a network problem is retried";
    model.pairingErrorValue.reset();
    EXPECT_FALSE(shown(root, "setup-continue"));
    EXPECT_FALSE(shown(root, "setup-done"));
    savePicture(root, "pairing-waiting");
    // These two screens are notices outside the numbered steps. Each is found by an object name
    // made of the screen's name and "Screen", so renaming either side breaks the lookup.
    for (auto screen : {Screen::unpaired, Screen::misplaced}) {
        model.screenValue = screen;
        model.announce();
        settleEvents();
        EXPECT_FALSE(shown(root, "setup-steps")) << toString(screen);
        EXPECT_FALSE(shown(root, "setup-bar")) << toString(screen);
        EXPECT_TRUE(shown(root, QString::fromStdString(toString(screen)) + "Screen")) << toString(screen);
    }
}

// Account

TEST_F(SettingsViewsTest, AnUnpairedAccountPaneOffersOnlyPairing) {
    model.pairing.reset();
    // Counts the calls of the page's last argument, the callback that starts pairing.
    int setups = 0;
    SettingsPage page(HostPane::account, model, nullptr, [&] { ++setups; });
    show(page);
    EXPECT_EQ(shownRows(page), QStringList{"This computer=Not paired"});
    EXPECT_EQ(shownTexts(page, "footer"), QStringList{"Pair it with your Quillmere account to run your tasks here."});
    EXPECT_FALSE(shownButton(page, "Unpair…"));
    auto* pair = shownButton(page, "Pair This Computer…");
    ASSERT_TRUE(pair);
    pair->click();
    EXPECT_EQ(setups, 1);
    savePicture(page, "account-unpaired");
}

TEST_F(SettingsViewsTest, ThePairedAccountPaneShowsItsSectionsByTheModel) {
    // 2023-11-14 22:13:20 UTC.
    const auto pairedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
    struct Case {
        const char* name;
        const char* zone;
        bool email;
        std::optional<PermissionSetting> mode;
        bool google, runsHere, worker;
        QStringList rows;
        QStringList footers;
    };
    const QString permissionFooter =
        "Change it in Quillmere on the web or your iPhone, under Account, then Tools. Every "
        "computer follows the same setting.";
    // The instant is late on November 14 in UTC, so the zone decides the day: Tokyo, nine hours
    // ahead, has 07:13 on November 15, and Los Angeles, eight hours behind, has 14:13 on November
    // 14. Without an address the row shows the uid. Permissions and its footer appear when a mode
    // is set, and Google needs google, runsHere and worker together, so Tokyo, with worker false,
    // has no such row.
    const std::vector<Case> cases = {
        {"utc", "UTC", true, std::nullopt, false, false, false,
            {"Paired as=ada@example.com", "Since=Nov 14, 2023", "This computer=Ready", "Unpair this computer"}, {}},
        {"tokyo-no-address-bypass", "Asia/Tokyo", false, PermissionSetting::bypass, true, true, false,
            {"Paired as=uid-1", "Since=Nov 15, 2023", "This computer=Ready", "Permissions=Bypass",
                "Unpair this computer"},
            {permissionFooter}},
        {"los-angeles-ask-google", "America/Los_Angeles", true, PermissionSetting::ask, true, true, true,
            {"Paired as=ada@example.com", "Since=Nov 14, 2023", "This computer=Ready", "Permissions=Ask", "Google",
                "Unpair this computer"},
            {permissionFooter}},
    };
    for (const auto& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // ICU keeps a default zone of its own, which a changed TZ does not move. It is detected
        // again after tzset, and adoptDefault takes ownership of the new zone.
        icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
        FakeSettingsHost m;
        m.pairing->pairedAt = pairedAt;
        if (!c.email) m.pairing->email.reset();
        m.mode = c.mode;
        m.google = c.google;
        m.runsHere = c.runsHere;
        m.worker = c.worker;
        SettingsPage page(HostPane::account, m, nullptr, [] {});
        show(page);
        EXPECT_EQ(shownRows(page), c.rows) << c.name;
        EXPECT_EQ(shownTexts(page, "footer"), c.footers) << c.name;
        if (c.mode == PermissionSetting::bypass) {
            EXPECT_TRUE(shownTexts(page, "secondary").contains("No approval step. Fastest.")) << c.name;
        }
        // Null when the button is not shown, so the same lookup serves both the check for absence
        // and the press.
        auto* manage = shown<QPushButton>(page, "google-manage");
        EXPECT_EQ(manage != nullptr, c.google && c.runsHere && c.worker) << c.name;
        if (manage) {
            EXPECT_EQ(manage->text(), "Manage…");
            manage->click();
            settleEvents();
            // The sheet belongs to the account pane, so it is reached through the page's content
            // rather than searched for by name.
            auto* account = qobject_cast<AccountPane*>(page.content());
            ASSERT_TRUE(account && account->googleSheet());
            EXPECT_TRUE(account->googleSheet()->isVisible());
        }
        savePicture(page, QStringLiteral("account-") + c.name);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The zone is shared by the whole process, so it goes back to UTC in both libraries before the
    // next test runs.
    icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
}

// The paired day is the C library's local date under every TZ, POSIX rules and TZ unset included.
TEST_F(SettingsViewsTest, ThePairedDayIsTheCLibrarysLocalDateUnderEveryTZ) {
    for (const auto& zone : quillmere::core::testsupport::localTimeZones()) {
        // One zone is pinned per turn of the outer loop, and all the instants are compared under
        // it.
        quillmere::core::testsupport::PinnedTZ pinned(zone);
        for (const std::int64_t ms : quillmere::core::testsupport::localTimeInstants()) {
            // Both sides must give the same text, not just the same day: "%-d" writes the day
            // without a leading zero, as in "Nov 5, 2023". The fixture's en_US locale is needed
            // for the match.
            EXPECT_EQ(mediumDate(Date(std::chrono::milliseconds(ms))).toStdString(),
                quillmere::core::testsupport::libcLocalText(ms, "%b %-d, %Y"))
                << quillmere::core::testsupport::zoneName(zone) << " at " << ms;
        }
    }
}

TEST_F(SettingsViewsTest, TheDemoOpensTheGoogleSheetOnlyInDemoModeWithItsArgument) {
    struct Case {
        bool demo;
        bool argument;
        bool open;
    };
    // Both the mode and the argument are needed; each of the last two cases lacks one of them.
    for (const auto& c : std::vector<Case>{{true, true, true}, {false, true, false}, {true, false, false}}) {
        FakeSettingsHost m;
        // The Google row's three conditions hold in all the cases, so demo mode and the argument
        // alone decide whether the sheet opens.
        m.google = m.runsHere = m.worker = true;
        m.demoMode = c.demo;
        if (c.argument) m.arguments = {"-DemoGoogle"};
        SettingsPage page(HostPane::account, m, nullptr, [] {});
        show(page);
        auto* account = qobject_cast<AccountPane*>(page.content());
        ASSERT_TRUE(account);
        // Nothing was pressed: the sheet has to come from showing the page.
        EXPECT_EQ(account->googleSheet() != nullptr, c.open) << c.demo << c.argument;
        if (c.open) savePicture(*account->googleSheet(), "account-google-sheet");
    }
}

TEST_F(SettingsViewsTest, UnpairingAsksFirstAndRunsOnceEvenWhenThePaneCloses) {
    // The confirmers write to this counter through a pointer, so it is declared before the page
    // and outlives it.
    int asked = 0;
    auto page = std::make_unique<SettingsPage>(HostPane::account, model, nullptr, [] {});
    show(*page);
    auto* account = qobject_cast<AccountPane*>(page->content());
    ASSERT_TRUE(account);
    // This confirmer answers no. The question is counted, but no unpairing may start and the
    // pairing stays.
    account->setConfirmer(std::make_unique<ScriptedUnpairConfirmer>(false, &asked));
    shownButton(*page, "Unpair…")->click();
    settleEvents();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(model.unpairs, 0) << "cancelled";
    EXPECT_TRUE(model.pairing);

    // Makes the unpairing wait on model.gate after it has started, so unpairs is 1 while
    // unpairsDone is still 0.
    model.holdUnpair = true;
    account->setConfirmer(std::make_unique<ScriptedUnpairConfirmer>(true, &asked));
    shownButton(*page, "Unpair…")->click();
    settleEvents();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(model.unpairs, 1);
    EXPECT_EQ(model.unpairsDone, 0);
    // The pane goes while the unpairing waits; its end touches only the model.
    page.reset();
    settleEvents();
    // The page is already destroyed, so the waiting work must not reach back into it when it
    // resumes.
    emit model.gate.opened();
    settleEvents();
    // Closing the pane neither cancels the unpairing nor runs it a second time.
    EXPECT_EQ(model.unpairsDone, 1);
    EXPECT_FALSE(model.pairing);
}

// Pages

TEST_F(SettingsViewsTest, EachAppearanceOfAPageRefreshesLoginAndComputerUseOnce) {
    for (auto pane : {HostPane::account, HostPane::subscriptions, HostPane::general, HostPane::mac, HostPane::board}) {
        FakeSettingsHost m;
        SettingsPage page(pane, m, nullptr, [] {});
        EXPECT_EQ(page.inForm(), pane != HostPane::subscriptions) << toString(pane).toStdString();
        show(page);
        // The order matters as well as the count, since the recorded list is compared as a whole.
        const std::vector<std::string> once = {"refreshLaunchAtLogin", "refreshComputerUse"};
        EXPECT_EQ(m.callsOf("refresh"), once) << toString(pane).toStdString();
        page.hide();
        page.show();
        settleEvents();
        // Two refreshes for the first showing and two for the second make four, so hiding must add
        // none.
        EXPECT_EQ(m.callsOf("refresh").size(), 4u) << toString(pane).toStdString();
        if (pane == HostPane::mac || pane == HostPane::board) savePicture(page, "page-" + toString(pane));
    }
}

// General

class RecordingUpdates final : public UpdateControl {
public:
    void checkNow() override { calls.push_back("checkNow"); }
    void restartSchedule() override { calls.push_back("restartSchedule"); }
    // Kept in call order and compared as a whole list, so an extra call fails a test just as a
    // missing one does.
    std::vector<std::string> calls;
};

TEST_F(SettingsViewsTest, WithoutAnUpdaterNothingCanBeCheckedAndTheBetaSwitchStoresNothing) {
    // Stored as on, so the test can tell that the switch ignores the value without an updater and
    // that it is not overwritten.
    model.store.values["betaChannel"] = "true";
    model.version = "1.4";
    model.build = "212";
    // The null argument is the updater; passing one is what enables the button and the switch in
    // the tests below.
    SettingsPage page(HostPane::general, model, nullptr, [] {});
    show(page);
    auto* general = qobject_cast<GeneralPane*>(page.content());
    ASSERT_TRUE(general);
    auto* check = shownButton(page, "Check Now");
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->isEnabled());
    // Nothing here checks for updates: the status does not claim "Up to date", and the beta switch
    // cannot be turned on only to store nothing; both say why.
    EXPECT_EQ(shown<QLabel>(page, "update-status")->text(), "This copy of Quillmere doesn't update itself.");
    auto* beta = shown<QCheckBox>(page, "beta");
    ASSERT_TRUE(beta);
    EXPECT_FALSE(beta->isChecked());
    EXPECT_FALSE(beta->isEnabled());
    EXPECT_TRUE(shownTexts(page, "secondary").contains("Not available: this copy of Quillmere doesn't update itself."))
        << shownTexts(page, "secondary").join("|").toStdString();
    // A click on a disabled box does nothing in Qt, so the pane's state, the box and the stored
    // value must all stay as they were.
    beta->click();
    EXPECT_FALSE(general->beta());
    EXPECT_FALSE(beta->isChecked());
    EXPECT_EQ(model.store.values["betaChannel"], "true") << "left as it was";
    const QStringList rows = shownRows(page);
    // The row joins the version with the build in brackets, 1.4 and 212 here.
    EXPECT_TRUE(rows.contains("Version=1.4 (212)")) << rows.join("|").toStdString();
    EXPECT_TRUE(rows.contains("Add This Window=Ctrl+Alt+T"));
    EXPECT_TRUE(rows.contains("Add Part of the Screen=Ctrl+Alt+Shift+T"));
    EXPECT_TRUE(shownTexts(page, "footer")
                    .contains("Turns what's on screen into a task. Also in the Quillmere menu in the system tray."));
    savePicture(page, "general-no-updater");
}

TEST_F(SettingsViewsTest, TheStatusButtonInstallsOnlyAWaitingUpdateWhileATaskRuns) {
    struct Case {
        const char* name;
        UpdateState update;
        CoreState core;
        QString button;
        std::vector<std::string> modelCalls, updaterCalls;
    };
    const UpdateState waiting{UpdateState::WaitingForDrain{"1.5"}};
    // Installing needs both a waiting update and a running task. Take away either one and the
    // button says "Check Now" and goes to the updater instead of the model.
    const std::vector<Case> cases = {
        {"idle", UpdateState{}, CoreState::idle(), "Check Now", {}, {"checkNow"}},
        {"waiting-idle", waiting, CoreState::idle(), "Check Now", {}, {"checkNow"}},
        {"waiting-stopped", waiting, CoreState::stopped(), "Check Now", {}, {"checkNow"}},
        {"waiting-running", waiting, CoreState::running("t1", std::nullopt), "Install Now", {"installNow"}, {}},
    };
    for (const auto& c : cases) {
        FakeSettingsHost m;
        m.updateValue = c.update;
        m.coreValue = c.core;
        RecordingUpdates updates;
        SettingsPage page(HostPane::general, m, &updates, [] {});
        show(page);
        auto* button = shown<QPushButton>(page, "update-action");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), c.button) << c.name;
        EXPECT_TRUE(button->isEnabled()) << c.name;
        button->click();
        // The two lists are checked together so that one press reaches exactly one side:
        // installNow is recorded by the model, checkNow by the updater.
        EXPECT_EQ(m.callsOf("install"), c.modelCalls) << c.name;
        EXPECT_EQ(updates.calls, c.updaterCalls) << c.name;
        savePicture(page, QStringLiteral("general-") + c.name);
    }
}

TEST_F(SettingsViewsTest, TheBetaChannelIsReadOnEachShowingAndOnlyTheUsersChangeRestartsTheSchedule) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
        std::vector<std::string> restarts;  // by showing the pane: none, whatever is stored
    };
    // A missing value reads as off, like a stored "false". The restarts are empty in all three
    // cases because showing the pane is not a change by the user.
    for (const auto& c : std::vector<Case>{{"true", true, {}}, {"false", false, {}}, {std::nullopt, false, {}}}) {
        FakeSettingsHost m;
        if (c.stored) m.store.values["betaChannel"] = *c.stored;
        RecordingUpdates updates;
        SettingsPage page(HostPane::general, m, &updates, [] {});
        show(page);
        auto* beta = shown<QCheckBox>(page, "beta");
        ASSERT_TRUE(beta);
        EXPECT_EQ(beta->isChecked(), c.on) << c.stored.value_or("missing");
        EXPECT_EQ(updates.calls, c.restarts) << c.stored.value_or("missing");
        // Checked before the click, and with contains, because indexing the values would itself
        // add the missing key.
        EXPECT_EQ(m.store.values.contains("betaChannel"), c.stored.has_value()) << "nothing new is stored";
        // Showing again finds what it stored: no second restart.
        page.hide();
        // The second showing reads the store again, and setting the box from it must not pass for
        // a change by the user.
        page.show();
        settleEvents();
        EXPECT_EQ(updates.calls, c.restarts);
        // The user turns it.
        updates.calls.clear();
        beta->click();
        // The click stores the opposite of what was shown: "true" becomes "false", while "false"
        // and a missing value become "true".
        EXPECT_EQ(m.store.values["betaChannel"], c.on ? "false" : "true");
        EXPECT_EQ(updates.calls, std::vector<std::string>{"restartSchedule"});
    }
}

TEST_F(SettingsViewsTest, TheLoginSwitchShowsAndWritesTheModelsState) {
    model.loginOn = true;
    SettingsPage page(HostPane::general, model, nullptr, [] {});
    show(page);
    auto* login = shown<QCheckBox>(page, "launch-at-login");
    ASSERT_TRUE(login);
    EXPECT_TRUE(login->isChecked());
    // The model starts with login on, so the click has to write off. Both checks follow without
    // settling, which means the write happens within the click itself.
    login->click();
    EXPECT_EQ(model.callsOf("setLaunchAtLogin"), std::vector<std::string>{"setLaunchAtLogin off"});
    EXPECT_FALSE(login->isChecked());
}

}  // namespace
