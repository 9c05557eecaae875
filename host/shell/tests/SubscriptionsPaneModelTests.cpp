// The AI subscriptions pane over the application model itself: its flows, its sign-in session and
// its cancel.
#include "host/shell/tests/ModelFixture.h"

#include "host/providers/ProviderRows.h"
#include "host/providers/SignInSession.h"
#include "host/providers/SubscriptionsPane.h"
#include "host/providers/tests/PaneLookups.h"

#include <QGroupBox>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SubscriptionsPaneOverTheModel : public ModelTest { };

TEST_F(SubscriptionsPaneOverTheModel, ASignInShowsItsStepItsPanelAndCancelsThroughTheModel) {
    makeModel();
    model->setIdentity(PairingIdentity{"uid-1", "host-1", std::nullopt, PairingIdentity::referenceDate()});
    model->setClaude(readyToSignIn("/usr/bin/claude"));
    SubscriptionsPane pane(*model, true);
    pane.show();
    auto* claude = pane.findChild<QGroupBox*>("provider-claude");
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(claude->accessibleName(), "Claude, Ready to sign in");
    EXPECT_NE(shown(*claude, "provider-claude-setup"), nullptr);

    // The test keeps its own share of the session, so that it can later feed in the address as the
    // command's output would.
    auto session = std::make_shared<SignInSession>(CLIKind::claude, SignInSession::Setup{});
    model->setSignIn(session);
    // Looked up straight after the change, without turning the event loop: the pane has to follow
    // the model at once.
    auto* step = shown(*claude, "step-signIn");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(step->accessibleName(),
        "Step 2, Sign in with your Claude account, in progress. Waiting for claude.ai in your browser.");
    // Without an address there is no page to open again, so the panel has to stay away until one
    // arrives.
    EXPECT_EQ(shown(*claude, "sign-in-panel"), nullptr);
    // The page address arrives from the command's output, which the model does not announce.
    session->setPageURL("https://claude.ai/login");
    auto* panel = shown(*claude, "sign-in-panel");
    ASSERT_NE(panel, nullptr);
    EXPECT_NE(shownButton(*panel, "Open the Sign-In Page Again"), nullptr);

    // Goes through the pane's own button, so the check below shows that the click reaches the
    // model and ends its session.
    shownButton(*claude, "Cancel")->click();
    EXPECT_EQ(model->signIn(), nullptr);
    auto* notice = shown<SymbolText>(pane, "subscriptions-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "Claude sign-in was cancelled. Choose Sign In to try again.");
    // Lets pending events run first, so that a late refresh bringing the panel back would be
    // noticed.
    settle();
    EXPECT_EQ(shown(*claude, "sign-in-panel"), nullptr);
}
