// The AI subscriptions pane, offscreen: found by object and accessible names, with each state
// grabbed to a picture under the build folder, over a recording model whose flows come from the
// real builder.
#include "testing/support/TestApplication.h"

#include "host/core-link/HostLog.h"
#include "host/providers/ProviderRows.h"
#include "host/providers/SignInSession.h"
#include "host/providers/SubscriptionsPane.h"
#include "host/providers/tests/FakeSubscriptionsHost.h"
#include "host/providers/tests/PaneLookups.h"
#include "platform/images/SystemSymbols.h"
#include "platform/process/FakeChildProcess.h"

#include <QDesktopServices>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Action = ProviderFlow::Action;
using SignInState = ProviderFlow::SignInState;

// Fontconfig keeps what it parsed of the system's font configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Resizes the widget for good before grabbing it, so checks after a picture run at the new size.
// The height follows the size hint, which lets the whole form into the picture. Nothing compares
// the pictures, and a second save under the same name replaces the first.
void savePicture(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(QUILLMERE_BINARY_DIR "/screens");
    // An existing folder is fine here. It has to exist first, because saving a pixmap does not
    // create missing folders.
    fs::create_directories(folder.toStdString());
    // The width is at least 560: a hint of 480 gives 560, while a hint of 700 stays 700.
    widget.resize(std::max(widget.sizeHint().width(), 560), widget.sizeHint().height());
    widget.grab().save(folder + "/" + name + ".png");
}

// Runs what is queued, deferred deletions included.
void settleEvents() {
    // One pass is not enough when handling an event queues another, so a few rounds are run.
    // Outside an event loop processEvents() leaves deferred deletions pending, which is why they
    // are sent by hand in each round.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The same word appears in the object names and in the model's recorded calls, as in
// "provider-claude-setup" and "perform install claude".
QString word(CLIKind kind) { return QString::fromStdString(toString(kind)); }
// Without a suffix this is the name of the provider's whole section; with one it names a part, so
// codex and "-test" give "provider-codex-test".
QString named(CLIKind kind, const char* suffix = "") {
    return QStringLiteral("provider-") + word(kind) + QString::fromUtf8(suffix);
}

// Searches at every depth. Visibility is judged relative to the given widget, so a label that the
// current state hides is left out whether or not the window itself is on screen.
std::vector<QString> shownLabels(QWidget& within) {
    std::vector<QString> out;
    for (auto* l : within.findChildren<QLabel*>())
        if (l->isVisibleTo(&within)) out.push_back(l->text());
    return out;
}

// Compares whole texts, so a label that merely includes the wanted words does not count.
bool contains(const std::vector<QString>& texts, const QString& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A check that ran and found nothing. This differs from having no CLIInfo: a provider without one
// is still "Checking…", while this one is "Not set up".
CLIInfo notFound() { return CLIInfo{}; }
// A provider that was found and answers. Without an account it still counts as connected. Tests
// start from this and change ok or unreachable to get a broken or a silent provider.
CLIInfo working(std::optional<std::string> account) {
    CLIInfo info;
    info.path = "/usr/local/bin/agent";
    info.version = "2.0.14";
    info.account = std::move(account);
    info.ok = true;
    return info;
}

// Each test fills the model, builds a pane over it and then reads the widgets back. The model is a
// fixture member and the panes are locals of the test body, so the model outlives the panes that
// use it.
class SubscriptionsPaneTest : public ::testing::Test {
protected:
    // Widgets need the application object first. The contrast is set through a free function and
    // not on the pane, so it is put back both here and in TearDown, which also runs when an ASSERT
    // has ended a test early.
    void SetUp() override {
        application();
        setCurrentContrast(Contrast::standard);
    }
    void TearDown() override { setCurrentContrast(Contrast::standard); }

    // The new pane makes the model record "recheckIfStale", so tests that compare the whole list
    // of calls clear it afterwards. What was put in the model beforehand shows at once; later
    // changes are followed by model.announce().
    std::unique_ptr<SubscriptionsPane> makePane(bool intro = false) {
        auto pane = std::make_unique<SubscriptionsPane>(model, intro);
        pane->resize(600, 500);
        pane->show();
        return pane;
    }
    // The provider's last check and the flow the real builder makes of it and the rest.
    void state(CLIKind kind, std::optional<CLIInfo> info, bool installing = false,
        std::optional<SignInState> signIn = std::nullopt, bool testing = false,
        std::optional<ProviderFlow::When> answered = std::nullopt) {
        // The check and the flow are stored together so that they agree. Times are measured
        // against model.now and not the real clock, which keeps wordings such as "Answered just
        // now." stable. Nothing is announced here, so a pane that already exists needs an
        // announce() after this.
        model.infos[kind] = info;
        model.flows[kind] = providerFlow(kind, info, installing, signIn, testing, answered, model.now);
    }
    // The session gets an empty setup and is never started; its flags are set by hand to put the
    // panel in a wanted state. The test of the typed code starts a real one over a fake process
    // launcher instead.
    std::shared_ptr<SignInSession> session(
        CLIKind kind, bool wantsCode = false, bool submitted = false, std::optional<std::string> page = std::nullopt) {
        auto s = std::make_shared<SignInSession>(kind, SignInSession::Setup{});
        s->setWantsCode(wantsCode);
        s->setSubmitted(submitted);
        s->setPageURL(std::move(page));
        return s;
    }
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference cannot do. The message gives the object name that was looked for.
    QGroupBox& section(QWidget& pane, CLIKind kind) {
        auto* found = pane.findChild<QGroupBox*>(named(kind));
        EXPECT_NE(found, nullptr) << named(kind).toStdString();
        return *found;
    }
    // Looks only inside the provider's own section and gives null when the line is not on show. It
    // searches anew at each call, so calling it again after an announcement reads the current
    // line.
    SymbolText* status(QWidget& pane, CLIKind kind) {
        return shown<SymbolText>(section(pane, kind), named(kind, "-status"));
    }

    // Records the calls the pane makes as plain text, such as "cancelSignIn", in the order they
    // came.
    FakeSubscriptionsHost model;
};

}  // namespace

// No state is set for any provider, which is what makes them all count as still being checked.
TEST_F(SubscriptionsPaneTest, CheckingProvidersShowASpinnerAndNothingToPress) {
    auto pane = makePane();
    EXPECT_EQ(model.calls, std::vector<std::string>{"recheckIfStale"});
    EXPECT_EQ(shown(*pane, "subscriptions-notice"), nullptr);
    // With no notice the form begins with the Claude section.
    QWidget* first = nullptr;
    // A layout item may hold no widget, hence the null check. The notice is hidden here and is
    // passed over, so the first visible widget has to be a section.
    for (int i = 0; i < pane->layout()->count() && !first; ++i)
        if (auto* w = pane->layout()->itemAt(i)->widget(); w && w->isVisibleTo(pane.get())) first = w;
    EXPECT_EQ(first, &section(*pane, CLIKind::claude));

    for (const CLIKind kind : allCLIKinds) {
        auto& box = section(*pane, kind);
        // The section's accessible name joins the display name and the status, so a screen reader
        // hears both at once: "Claude, Checking…".
        EXPECT_EQ(box.accessibleName(), QString::fromStdString(displayName(kind)) + ", Checking\u2026");
        auto* line = status(*pane, kind);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->text(), "Checking\u2026");
        EXPECT_EQ(line->accessibleName(), "Checking\u2026");
        EXPECT_EQ(line->property("symbol"), "circle");
        EXPECT_EQ(line->property("tone"), "tertiary");
        EXPECT_NE(shown(box, "provider-progress"), nullptr);
        for (const char* suffix : {"-setup", "-action", "-test"}) EXPECT_EQ(shown(box, named(kind, suffix)), nullptr);
        EXPECT_EQ(shown(box, "step-install"), nullptr);
        EXPECT_EQ(shown(box, "provider-detail"), nullptr);
        EXPECT_EQ(shownButton(box, "Cancel"), nullptr);
    }
    savePicture(*pane, "subscriptions-checking");

    // Increased contrast has to lift the faint "tertiary" tone to "primary". The announcement
    // follows the change so that the pane refreshes under the new setting, and the line is then
    // looked up again.
    setCurrentContrast(Contrast::increased);
    model.announce();
    EXPECT_EQ(status(*pane, CLIKind::codex)->property("tone"), "primary");
}

// The same "Set Up" button starts different actions, depending on the flow. Claude was not found,
// so it begins with install; codex is there but not signed in, so it goes straight to signIn.
TEST_F(SubscriptionsPaneTest, SetUpOpensAClosedSectionStartsItsActionAndClosesTheOtherOne) {
    state(CLIKind::claude, notFound());
    state(CLIKind::codex, readyToSignIn("/usr/bin/codex"));
    state(CLIKind::antigravity, notFound());
    auto pane = makePane();
    model.calls.clear();

    auto& claude = section(*pane, CLIKind::claude);
    auto& codex = section(*pane, CLIKind::codex);
    EXPECT_EQ(claude.accessibleName(), "Claude, Not set up");
    // A closed section uses its status line for the plan that is needed, without a symbol. Once
    // the section opens, that text moves to the detail label and the status line says "Not set up"
    // with a circle.
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Needs Claude Pro, Max, Team or Enterprise.");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("symbol"), "");
    EXPECT_EQ(status(*pane, CLIKind::codex)->text(), "Uses your ChatGPT plan. Plus or Pro gives more use.");
    EXPECT_EQ(shown(claude, "provider-detail"), nullptr);
    EXPECT_EQ(shown(claude, "step-install"), nullptr);
    auto* setUp = shown<QPushButton>(claude, "provider-claude-setup");
    ASSERT_NE(setUp, nullptr);
    EXPECT_EQ(setUp->text(), "Set Up");
    EXPECT_TRUE(setUp->isEnabled());
    EXPECT_EQ(shown(claude, "provider-claude-action"), nullptr);
    EXPECT_FALSE(pane->isExpanded(CLIKind::claude));
    savePicture(*pane, "subscriptions-not-set-up");

    // One click both starts the action and opens the section. The model only records the call and
    // the flow stays as it was, so the opened section still offers "Set Up" and its first step is
    // "not started".
    setUp->click();
    EXPECT_EQ(model.calls, std::vector<std::string>{"perform install claude"});
    EXPECT_EQ(pane->opened(), CLIKind::claude);
    EXPECT_TRUE(pane->isExpanded(CLIKind::claude));
    EXPECT_EQ(shown(claude, "provider-claude-setup"), nullptr);
    auto* action = shown<QPushButton>(claude, "provider-claude-action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Set Up");
    EXPECT_EQ(action->property("buttonStyle"), "prominent");
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Not set up");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("symbol"), "circle");
    ASSERT_NE(shown<QLabel>(claude, "provider-detail"), nullptr);
    EXPECT_EQ(shown<QLabel>(claude, "provider-detail")->text(), "Needs Claude Pro, Max, Team or Enterprise.");
    auto* install = shown(claude, "step-install");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->accessibleName(),
        "Step 1, Add Claude to this computer, not started. Quillmere gets it from Anthropic and checks it. Nothing "
        "to install yourself.");
    // The marker property tells how a step stands: "number" before it starts, "progress" while it
    // runs, and a symbol name once it is done or has failed.
    EXPECT_EQ(install->findChild<QWidget*>("step-marker")->property("marker"), "number");
    EXPECT_NE(shown(claude, "step-signIn"), nullptr);
    EXPECT_NE(shown(claude, "step-test"), nullptr);
    savePicture(*pane, "subscriptions-opened");

    // Opening a second closes the first.
    shown<QPushButton>(codex, "provider-codex-setup")->click();
    EXPECT_EQ(model.calls.back(), "perform signIn codex");
    EXPECT_EQ(pane->opened(), CLIKind::codex);
    // The closed section gets its own "Set Up" button back and hides its steps, so only one
    // section opened by hand is unfolded at a time.
    EXPECT_NE(shown(claude, "provider-claude-setup"), nullptr);
    EXPECT_EQ(shown(claude, "step-install"), nullptr);
    ASSERT_NE(shown<QPushButton>(codex, "provider-codex-action"), nullptr);
    EXPECT_EQ(shown<QPushButton>(codex, "provider-codex-action")->text(), "Sign In\u2026");
    shown<QPushButton>(codex, "provider-codex-action")->click();
    EXPECT_EQ(model.calls.back(), "perform signIn codex");
}

TEST_F(SubscriptionsPaneTest, WorkingProvidersShowTheirActiveStepAndCancelOnlyTheirOwnSignIn) {
    // The model says which provider is being installed, and the flow carries its own installing
    // flag. Nothing links the two in the test, so both are set.
    model.installingKind = CLIKind::claude;
    state(CLIKind::claude, notFound(), true);
    auto pane = makePane();
    auto& claude = section(*pane, CLIKind::claude);
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Getting Claude ready\u2026");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("symbol"), "circle.dotted");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("tone"), "secondary");
    ASSERT_NE(shown<QLabel>(claude, "provider-detail"), nullptr);
    EXPECT_EQ(shown<QLabel>(claude, "provider-detail")->text(), "Your browser opens next so you can sign in.");
    EXPECT_NE(shown(claude, "provider-progress"), nullptr);
    // An install shows a spinner and cannot be cancelled from here; only a sign-in gets a
    // "Cancel".
    EXPECT_EQ(shownButton(claude, "Cancel"), nullptr);
    auto* install = shown(claude, "step-install");
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->findChild<QWidget*>("step-marker")->property("marker"), "progress");
    EXPECT_EQ(install->accessibleName(),
        "Step 1, Add Claude to this computer, in progress. Getting it from Anthropic and checking it.");
    savePicture(*pane, "subscriptions-installing");

    // Going from install to sign-in changes three things before the one announcement: the
    // installing kind is cleared, a session appears and the flow is rebuilt. Announcing halfway
    // would show the pane a mixed state.
    model.installingKind.reset();
    model.session = session(CLIKind::claude);
    state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{}});
    model.announce();
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Waiting for you to sign in");
    auto* signIn = shown(claude, "step-signIn");
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(signIn->accessibleName(),
        "Step 2, Sign in with your Claude account, in progress. Waiting for claude.ai in your browser.");
    EXPECT_EQ(shown(claude, "sign-in-panel"), nullptr);  // no page address and no code asked yet
    auto* cancel = shownButton(claude, "Cancel");
    ASSERT_NE(cancel, nullptr);
    // While the sign-in waits for the user, "Cancel" takes the place of the spinner.
    EXPECT_EQ(shown(claude, "provider-progress"), nullptr);
    // A checking provider beside it shows a spinner, not the other provider's Cancel.
    EXPECT_EQ(shownButton(section(*pane, CLIKind::codex), "Cancel"), nullptr);
    // Codex was never given a state in this test, so it is still being checked.
    EXPECT_NE(shown(section(*pane, CLIKind::codex), "provider-progress"), nullptr);
    savePicture(*pane, "subscriptions-signing-in");
    cancel->click();
    EXPECT_EQ(model.calls.back(), "cancelSignIn");
}

TEST_F(SubscriptionsPaneTest, ConnectedSectionsShowTheAccountAndLastCheckRows) {
    // Thirty seconds before model.now is recent enough to read "Answered just now.".
    state(CLIKind::claude, working("ada@example.com"), false, std::nullopt, false, model.now - 30s);
    state(CLIKind::codex, working(std::nullopt));
    // The provider still has ok set, so it stays "Connected" and keeps its account. The
    // unreachable flag only changes the last check's text and brings up the extra "Test" action.
    auto unreachable = working("g@example.com");
    unreachable.unreachable = true;
    state(CLIKind::antigravity, unreachable);
    auto pane = makePane();
    model.calls.clear();

    auto& claude = section(*pane, CLIKind::claude);
    EXPECT_EQ(claude.accessibleName(), "Claude, Connected as ada@example.com");
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Connected");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("symbol"), "checkmark.circle.fill");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("tone"), "green");
    EXPECT_EQ(shown(claude, "provider-detail"), nullptr);
    EXPECT_EQ(shown(claude, "step-test"), nullptr);
    EXPECT_EQ(shown(claude, "provider-claude-action"), nullptr);
    EXPECT_TRUE(contains(shownLabels(claude), "ada@example.com"));
    EXPECT_TRUE(contains(shownLabels(claude), "Answered just now."));

    // Without an account or a last answer: "Signed in" and "Working.".
    auto& codex = section(*pane, CLIKind::codex);
    EXPECT_EQ(codex.accessibleName(), "ChatGPT, Connected");
    EXPECT_TRUE(contains(shownLabels(codex), "Signed in"));
    EXPECT_TRUE(contains(shownLabels(codex), "Working."));

    // Connected but not answering: the main action is a standard "Test" beside the row's own.
    auto& gemini = section(*pane, CLIKind::antigravity);
    EXPECT_EQ(gemini.accessibleName(), "Gemini, Connected as g@example.com");
    EXPECT_EQ(status(*pane, CLIKind::antigravity)->text(), "Connected");
    auto* action = shown<QPushButton>(gemini, "provider-antigravity-action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), "Test");
    EXPECT_EQ(action->property("buttonStyle"), "standard");
    EXPECT_TRUE(contains(shownLabels(gemini),
        "Didn\u2019t answer just now. Tasks keep using it, and Quillmere checks again by itself."));
    savePicture(*pane, "subscriptions-connected");

    // Three buttons lead to three different model calls. "Switch Account…" starts a sign-in and
    // the row's "Test" calls testProvider, while the main action passes the flow's action through
    // perform. The expected list is in the order of the clicks.
    shownButton(claude, "Switch Account\u2026")->click();
    shown<QPushButton>(claude, "provider-claude-test")->click();
    action->click();
    EXPECT_EQ(model.calls,
        (std::vector<std::string>{"startSignIn claude", "testProvider claude", "perform test antigravity"}));
}

TEST_F(SubscriptionsPaneTest, AttentionOpensTheSectionWithItsFailedStepAndMainAction) {
    // The path and version are still there and only ok is false, so the install step stays ticked
    // and the test step carries the failure.
    CLIInfo broken = working(std::nullopt);
    broken.ok = false;
    broken.problem = "Claude stopped: <b>bad</b> config & more.";
    state(CLIKind::claude, broken);
    model.session = session(CLIKind::codex);
    // The session and the flow each hold the failure, and the test gives both the same text so
    // that they tell one story.
    model.session->setPhase(SignInSession::Phase::failed("Sign-in did not finish. Try again."));
    state(CLIKind::codex, readyToSignIn("/usr/bin/codex"), false,
        SignInState{SignInState::Failed{"Sign-in did not finish. Try again."}});
    auto pane = makePane();
    model.calls.clear();

    auto& claude = section(*pane, CLIKind::claude);
    // Nobody pressed anything: a provider that needs attention unfolds by itself, so that its
    // failed step and main action are in sight.
    EXPECT_TRUE(pane->isExpanded(CLIKind::claude));
    EXPECT_EQ(status(*pane, CLIKind::claude)->text(), "Not working");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("symbol"), "exclamationmark.circle.fill");
    EXPECT_EQ(status(*pane, CLIKind::claude)->property("tone"), "orange");
    auto* detail = shown<QLabel>(claude, "provider-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), "Claude stopped: <b>bad</b> config & more.");
    // The problem text can hold tags and ampersands. A QLabel left to guess the format would turn
    // this one into bold text, so plain text is required and the words appear exactly as given.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    auto* retry = shown<QPushButton>(claude, "provider-claude-action");
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), "Try Again");
    EXPECT_EQ(retry->property("buttonStyle"), "standard");
    auto* test = shown(claude, "step-test");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->findChild<QWidget*>("step-marker")->property("marker"), "exclamationmark.circle.fill");
    EXPECT_EQ(
        shown(claude, "step-install")->findChild<QWidget*>("step-marker")->property("marker"), "checkmark.circle.fill");

    auto& codex = section(*pane, CLIKind::codex);
    EXPECT_EQ(codex.accessibleName(), "ChatGPT, Sign-in didn\u2019t finish");
    EXPECT_EQ(shown<QPushButton>(codex, "provider-codex-action")->text(), "Sign In\u2026");
    EXPECT_EQ(shown<QPushButton>(codex, "provider-codex-action")->property("buttonStyle"), "prominent");
    EXPECT_EQ(shown(codex, "step-signIn")->accessibleName(),
        "Step 2, Sign in with your ChatGPT account, needs attention. Sign-in did not finish. Try again.");
    // The pane was built after the failure was already in the flow, so the step tells of it and no
    // panel is needed. A panel that is open when its session fails behaves differently: it stays
    // and offers "Close".
    EXPECT_EQ(shown(codex, "sign-in-panel"), nullptr);
    savePicture(*pane, "subscriptions-attention");

    retry->click();
    EXPECT_EQ(model.calls, std::vector<std::string>{"perform retry claude"});
}

// Both texts are set at first and the install error wins. Clearing it uncovers the connection
// notice, and clearing that as well hides the line.
TEST_F(SubscriptionsPaneTest, TheNoticeShowsTheInstallErrorOverTheConnectionNotice) {
    model.installErrorText = "Couldn\u2019t install Claude. Choose Set Up to try again.";
    model.noticeText = "Quillmere couldn\u2019t verify <b>Claude</b> & more. Check the connection again.";
    auto pane = makePane();
    auto* notice = shown<SymbolText>(*pane, "subscriptions-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Couldn\u2019t install Claude. Choose Set Up to try again.");
    // The accessible name has to follow the shown text, so that a screen reader gets the message
    // itself.
    EXPECT_EQ(notice->accessibleName(), notice->text());
    EXPECT_EQ(notice->property("symbol"), "exclamationmark.circle");
    savePicture(*pane, "subscriptions-notice");

    model.installErrorText.reset();
    model.announce();
    ASSERT_NE(shown<SymbolText>(*pane, "subscriptions-notice"), nullptr);
    EXPECT_EQ(shown<SymbolText>(*pane, "subscriptions-notice")->text(),
        "Quillmere couldn\u2019t verify <b>Claude</b> & more. Check the connection again.");

    model.noticeText.reset();
    model.announce();
    EXPECT_EQ(shown(*pane, "subscriptions-notice"), nullptr);
}

TEST_F(SubscriptionsPaneTest, WithTheIntroductionOnlyTheGeminiSectionHasTheFooter) {
    for (const bool intro : {false, true}) {
        auto pane = makePane(intro);
        for (const CLIKind kind : allCLIKinds) {
            auto* footer = shown<QLabel>(section(*pane, kind), "provider-footer");
            // Both conditions are needed: without the introduction no section has the footer, and
            // with it the other sections still go without.
            if (intro && kind == CLIKind::antigravity) {
                ASSERT_NE(footer, nullptr);
                EXPECT_EQ(footer->text(),
                    "Quillmere runs your tasks with your own subscription. One is enough; add others any time.");
            } else {
                EXPECT_EQ(footer, nullptr) << toString(kind) << " intro " << intro;
            }
        }
        if (intro) savePicture(*pane, "subscriptions-intro");
    }
}

TEST_F(SubscriptionsPaneTest, WorkOnAnotherProviderOrAnUnpairedComputerKeepsTheButtonsOff) {
    using Phase = SignInSession::Phase;
    // One situation and what it does to the other providers' buttons. An absent claudeSignIn means
    // there is no session at all. A finished sign-in still holds the others back while its session
    // is in the model, whereas a failed one lets them go.
    struct Row {
        const char* what;
        std::optional<Phase> claudeSignIn;
        bool claudeInstalls;
        bool paired;
        bool othersEnabled;
    } rows[] = {
        {"nothing else runs", std::nullopt, false, true, true},
        {"claude installs", std::nullopt, true, true, false},
        {"a claude sign-in waits", Phase::waiting(), false, true, false},
        {"a claude sign-in finished", Phase::finished(), false, true, false},
        {"a claude sign-in failed", Phase::failed("Sign-in was cancelled."), false, true, true},
        {"the computer is not paired", std::nullopt, false, false, false},
    };
    // Two layouts, so that every kind of button of codex and antigravity is on show once.
    auto unreachable = working("g@example.com");
    unreachable.unreachable = true;
    CLIInfo broken = working(std::nullopt);
    broken.ok = false;
    // The first pair shows codex's "Set Up" and the connected Gemini rows with their "Test" and
    // "Switch Account…". The second shows the main actions: "Try Again" for the broken codex and
    // "Test" for the unreachable Gemini.
    const std::pair<CLIInfo, CLIInfo> layouts[] = {{notFound(), working("g@example.com")}, {broken, unreachable}};

    for (const auto& [codexInfo, geminiInfo] : layouts)
        for (const auto& row : rows) {
            model.pairing =
                row.paired ? std::optional(PairingIdentity{"u", "h", std::nullopt, model.now}) : std::nullopt;
            model.installingKind = row.claudeInstalls ? std::optional(CLIKind::claude) : std::nullopt;
            // The model is shared by all the rows, so a session left from the row before would
            // keep buttons off in a row that expects them on.
            model.session.reset();
            std::optional<SignInState> claudeState;
            if (row.claudeSignIn) {
                model.session = session(CLIKind::claude);
                model.session->setPhase(*row.claudeSignIn);
                // Translates the session's phase into the flow's sign-in state, so that the pane
                // sees the same situation from both sides. Whatever is neither finished nor failed
                // counts as waiting.
                if (std::holds_alternative<Phase::Finished>(row.claudeSignIn->value))
                    claudeState = SignInState{SignInState::Finished{}};
                else if (const auto* failed = std::get_if<Phase::Failed>(&row.claudeSignIn->value))
                    claudeState = SignInState{SignInState::Failed{failed->text}};
                else
                    claudeState = SignInState{SignInState::Waiting{}};
            }
            // A provider that is being installed is not there yet, so that row uses notFound();
            // the other rows need one that is ready to sign in.
            state(CLIKind::claude, row.claudeInstalls ? notFound() : readyToSignIn("/usr/bin/claude"),
                row.claudeInstalls, claudeState);
            state(CLIKind::codex, codexInfo);
            state(CLIKind::antigravity, geminiInfo);
            auto pane = makePane();
            for (const CLIKind kind : allCLIKinds) {
                auto& box = section(*pane, kind);
                // Claude's own work does not turn off Claude's own buttons; only a missing pairing
                // does. In the row "claude installs", a button on show in Claude's section is
                // therefore expected on and those of codex and Gemini off.
                const bool expected = kind == CLIKind::claude ? row.paired : row.othersEnabled;
                std::vector<QPushButton*> buttons;
                for (const char* suffix : {"-setup", "-action", "-test"})
                    if (auto* b = shown<QPushButton>(box, named(kind, suffix))) buttons.push_back(b);
                if (auto* b = shownButton(box, "Switch Account\u2026")) buttons.push_back(b);
                // A busy Claude section may have none of these buttons, so an empty list is
                // allowed there. For the others it would mean that the loop below checked nothing.
                if (kind != CLIKind::claude) {
                    EXPECT_FALSE(buttons.empty()) << row.what;
                }
                for (auto* b : buttons)
                    EXPECT_EQ(b->isEnabled(), expected)
                        << row.what << ": " << toString(kind) << " " << b->text().toStdString();
                // "Cancel" is kept out of the list because it follows another rule: where it is
                // shown it has to work, even while the other buttons are off.
                if (auto* cancel = shownButton(box, "Cancel")) {
                    EXPECT_TRUE(cancel->isEnabled()) << row.what;
                }
            }
            // Of the twelve combinations of layout and row, one meets both conditions, so the
            // picture is taken once.
            if (row.claudeInstalls && codexInfo == notFound()) savePicture(*pane, "subscriptions-busy");
        }
}

TEST_F(SubscriptionsPaneTest, TestIsOffWhileThatProvidersTestRuns) {
    state(CLIKind::codex, working("c@example.com"));
    state(CLIKind::antigravity, working("g@example.com"));
    // The running test is told through the model and not through the flow. It turns off that
    // provider's "Test" alone: its "Switch Account…" and the codex "Test" stay on.
    model.testingKinds = {CLIKind::antigravity};
    auto pane = makePane();
    auto& gemini = section(*pane, CLIKind::antigravity);
    EXPECT_FALSE(shown<QPushButton>(gemini, "provider-antigravity-test")->isEnabled());
    EXPECT_TRUE(shownButton(gemini, "Switch Account\u2026")->isEnabled());
    EXPECT_TRUE(shown<QPushButton>(section(*pane, CLIKind::codex), "provider-codex-test")->isEnabled());
    model.testingKinds.clear();
    model.announce();
    EXPECT_TRUE(shown<QPushButton>(gemini, "provider-antigravity-test")->isEnabled());
}

TEST_F(SubscriptionsPaneTest, TheSignInPanelShowsWhatTheSessionAllows) {
    const std::string page = "https://claude.ai/oauth/authorize?code=true";
    // The last two fields are what the panel should offer. The code field needs a request for a
    // code and the page button needs a page, and both go once a code was sent. So the last row,
    // with a request and a page, expects neither, though the panel itself stays.
    struct Row {
        const char* what;
        bool wantsCode, submitted;
        std::optional<std::string> page;
        bool code, open;
    } rows[] = {
        {"a code is asked, no page", true, false, std::nullopt, true, false},
        {"a code is asked on a page", true, false, page, true, true},
        {"a page, no code asked", false, false, page, false, true},
        {"the code was sent", true, true, page, false, false},
    };
    state(CLIKind::claude, readyToSignIn("/usr/bin/claude"));
    for (const auto& row : rows) {
        // A session belongs to one row, and the flow's waiting state repeats its flags, so that
        // the session and the flow agree.
        model.session = session(CLIKind::claude, row.wantsCode, row.submitted, row.page);
        state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false,
            SignInState{SignInState::Waiting{row.wantsCode, row.submitted}});
        auto pane = makePane();
        auto& claude = section(*pane, CLIKind::claude);
        auto* panel = shown(claude, "sign-in-panel");
        ASSERT_NE(panel, nullptr) << row.what;
        EXPECT_EQ(shown(*panel, "sign-in-code") != nullptr, row.code) << row.what;
        EXPECT_EQ(shownButton(*panel, "Verify") != nullptr, row.code) << row.what;
        EXPECT_EQ(shownButton(*panel, "Open the Sign-In Page Again") != nullptr, row.open) << row.what;
        EXPECT_EQ(shownButton(*panel, "Close"), nullptr) << row.what;
        if (row.code && row.open) savePicture(*pane, "subscriptions-code");
    }

    // Neither a page nor a code request: no panel yet.
    model.session = session(CLIKind::claude);
    state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{}});
    // The temporary pane lives until the end of this statement, long enough for the lookup and the
    // comparison.
    EXPECT_EQ(shown(section(*makePane(), CLIKind::claude), "sign-in-panel"), nullptr);

    // The panel follows its session before the model says anything: finished shows nothing,
    // failed only "Close", which cancels through the model.
    for (const bool fails : {false, true}) {
        model.session = session(CLIKind::claude, true, false, page);
        state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{true, false}});
        auto pane = makePane();
        auto* panel = shown(section(*pane, CLIKind::claude), "sign-in-panel");
        ASSERT_NE(panel, nullptr);
        // The phase is changed on the session itself and nothing is announced, so the panel can
        // only have learned of it from the session.
        model.session->setPhase(fails ? SignInSession::Phase::failed("Sign-in did not finish. Try again.")
                                      : SignInSession::Phase::finished());
        // The same panel object has to be on show still: it changes its contents in place and is
        // not replaced.
        ASSERT_EQ(shown(section(*pane, CLIKind::claude), "sign-in-panel"), panel);
        EXPECT_EQ(shown(*panel, "sign-in-code"), nullptr);
        EXPECT_EQ(shownButton(*panel, "Open the Sign-In Page Again"), nullptr);
        auto* close = shownButton(*panel, "Close");
        EXPECT_EQ(close != nullptr, fails);
        if (close) {
            savePicture(*pane, "subscriptions-sign-in-failed");
            model.calls.clear();
            close->click();
            EXPECT_EQ(model.calls, std::vector<std::string>{"cancelSignIn"});
        }
    }
}

// The typed code belongs to one session: it has to survive unrelated announcements and be gone
// when another session takes over.
TEST_F(SubscriptionsPaneTest, ANewSessionGetsAnEmptyCodeAndBlanksAreNeverVerified) {
    model.session = session(CLIKind::claude, true);
    state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{true, false}});
    auto pane = makePane();
    auto& claude = section(*pane, CLIKind::claude);
    auto* code = shown<QLineEdit>(claude, "sign-in-code");
    ASSERT_NE(code, nullptr);
    // The code is masked while it is typed, like a password.
    EXPECT_EQ(code->echoMode(), QLineEdit::Password);
    EXPECT_EQ(code->placeholderText(), "Code");
    EXPECT_FALSE(shownButton(claude, "Verify")->isEnabled());
    code->setText("12");
    EXPECT_TRUE(shownButton(claude, "Verify")->isEnabled());
    // A QPointer becomes null when its widget is destroyed, so it can show later that the old
    // panel is really gone. A raw pointer would just dangle.
    QPointer<QWidget> firstPanel = shown(claude, "sign-in-panel");

    // The model announces something else: the same session keeps its panel and what was typed.
    model.announce();
    EXPECT_EQ(shown(claude, "sign-in-panel"), firstPanel.data());
    EXPECT_EQ(shown<QLineEdit>(claude, "sign-in-code")->text(), "12");

    // The new session has the same provider and flags as the old one, and the flow is untouched.
    // Only its being another object tells the pane to start afresh with an empty code.
    model.session = session(CLIKind::claude, true);
    model.announce();
    // Gives a deferred deletion of the old panel the chance to run before the pointer is checked.
    settleEvents();
    EXPECT_TRUE(firstPanel.isNull());
    code = shown<QLineEdit>(claude, "sign-in-code");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text(), "");

    code->setText(" \n\t  ");
    // If the field dropped these characters, the checks below would only prove the case of an
    // empty field, so the test stops here in that case.
    ASSERT_FALSE(code->text().isEmpty());
    EXPECT_FALSE(shownButton(claude, "Verify")->isEnabled());
    // Return is a second way to send the code and does not pass through the disabled button, so it
    // needs its own check. Blanks are cleared from the field, but the session is not marked as
    // submitted and goes on asking. Sending the event straight to the field makes the test
    // independent of keyboard focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(code, &press);
    EXPECT_EQ(code->text(), "");
    EXPECT_FALSE(model.session->submitted());
    EXPECT_TRUE(model.session->wantsCode());
}

TEST_F(SubscriptionsPaneTest, ATypedCodeReachesTheSignInCommandAndAFailedWriteLeavesClose) {
    QTemporaryDir dir;
    HostLog log(dir.filePath("logs").toStdString());
    // Declared outside the loop because the sessions are given its address, so it has to outlive
    // each of them.
    quillmere::platform::FakeProcessLauncher launcher;
    for (const bool refuses : {false, true}) {
        auto s =
            std::make_shared<SignInSession>(CLIKind::claude, SignInSession::Setup{&launcher, dir.path().toStdString()});
        s->start("/usr/bin/claude", {}, log, [] {});
        auto* child = launcher.last();
        ASSERT_NE(child, nullptr);
        // Set before "Verify" is pressed, so that the write of the code is the one that fails.
        child->refusesWrites = refuses;
        // Here the request for a code comes from the command's own output and not from a setter,
        // so the session's reading of the prompt is tested as well.
        child->emitOutput("Paste code here if prompted > ");
        ASSERT_TRUE(s->wantsCode());
        model.session = s;
        state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{true, false}});
        auto pane = makePane();
        auto& claude = section(*pane, CLIKind::claude);
        auto* code = shown<QLineEdit>(claude, "sign-in-code");
        ASSERT_NE(code, nullptr);
        // The blanks around the code are dropped and one line end is added: "  4242\n" reaches the
        // command as "4242\n".
        code->setText("  4242\n");
        shownButton(claude, "Verify")->click();
        // The field is emptied whether or not the write succeeds, so the code does not stay behind
        // in it.
        EXPECT_EQ(code->text(), "");
        if (!refuses) {
            EXPECT_EQ(child->written, QByteArray("4242\n"));
            EXPECT_TRUE(s->submitted());
            EXPECT_EQ(shown(claude, "sign-in-code"), nullptr);
        } else {
            // The session stopped itself; the panel at once offers only "Close".
            auto* panel = shown(claude, "sign-in-panel");
            ASSERT_NE(panel, nullptr);
            EXPECT_EQ(shown(*panel, "sign-in-code"), nullptr);
            EXPECT_NE(shownButton(*panel, "Close"), nullptr);
        }
        settleEvents();
        // The model lives longer than the launcher and the log, which are locals of this test.
        // Dropping the session here, and telling the pane, keeps the model from holding on to it
        // after they are gone.
        model.session.reset();
        model.announce();
    }
}

TEST_F(SubscriptionsPaneTest, TheSignInPageOpensAsOneAddressWhateverItHolds) {
    OpenedAddresses opened;
    // Sends https addresses to the recorder in this process, so no browser opens and the test can
    // read exactly what was asked for.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open");
    // The address holds a space, quotes, a semicolon and a command substitution, which a shell
    // would split or run. They have to arrive as ordinary characters of one address.
    const std::string page = "https://claude.ai/oauth?state=$(touch /tmp/quillmere-owned);next='x'&q=a\"b";
    model.session = session(CLIKind::claude, false, false, page);
    state(CLIKind::claude, readyToSignIn("/usr/bin/claude"), false, SignInState{SignInState::Waiting{}});
    auto pane = makePane();
    auto* open = shownButton(section(*pane, CLIKind::claude), "Open the Sign-In Page Again");
    ASSERT_NE(open, nullptr);
    open->click();
    // The handler counts for the whole process. Left in place, it would also catch https addresses
    // opened by later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    ASSERT_EQ(opened.urls.size(), 1u);
    const QUrl& url = opened.urls[0];
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_EQ(url.host(), "claude.ai");
    // Encoding changes characters such as the space, which becomes %20. Decoding it again has to
    // give back the very same text, which shows that nothing was cut, added or reordered.
    EXPECT_EQ(QUrl::fromPercentEncoding(url.toEncoded()).toStdString(), page);
    // Had the address gone through a shell, the touch command in it would have created this file.
    EXPECT_FALSE(fs::exists("/tmp/quillmere-owned"));
}

// Uses no fixture because it needs neither a model nor a pane, so it has to set up the application
// itself before any picture is drawn.
TEST(SubscriptionsSymbols, EverySymbolThePaneDrawsHasAStandIn) {
    application();
    // These names are written out by hand, while the rest are asked from the code that draws them.
    // The list holds views and not copies, so the texts given by symbol() have to last until the
    // loop below is done. A name that appears twice is merely checked twice.
    std::vector<std::string_view> names = {
        "exclamationmark.circle", "checkmark.circle.fill", "exclamationmark.circle.fill"};
    // The overall states are listed one by one, so a new one is covered only after it is added
    // here.
    for (const auto overall : {ProviderFlow::Overall::checking, ProviderFlow::Overall::notSetUp,
             ProviderFlow::Overall::working, ProviderFlow::Overall::connected, ProviderFlow::Overall::attention})
        names.push_back(StatusDot::symbol(overall));
    for (const CLIKind kind : allCLIKinds) names.push_back(ProviderMark::symbol(kind));
    for (const auto name : names) {
        // A symbol can be asked for as a drawn picture or as an icon, and each has to give
        // something to show; the message names the symbol that is missing.
        EXPECT_FALSE(quillmere::platform::SystemSymbols::drawn(name, 16, Qt::black).isNull()) << name;
        EXPECT_FALSE(quillmere::platform::SystemSymbols::icon(name).isNull()) << name;
    }
}
