// The settings views over the application model itself: the finish step's launch-at-login offer
// over a login item double, the general pane's install through the scripted runtime, and the
// tools page.
#include "host/shell/tests/ModelFixture.h"

#include "host/settings/SettingsPage.h"
#include "host/settings/SetupRoot.h"
#include "host/tools/ToolsPane.h"
#include "platform/autostart/FakeLoginItem.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;

namespace {

// Shows the settings and setup views over a real application model and checks what they do to the
// login item, the stored defaults and the runtime. makeModelWithLogin() gives the model a fake
// login item whose counters tell registering, unregistering and reading apart. The tests bring the
// model into the wanted state first, then show a view and settle, because the views act when they
// appear. The install test uses the paired start instead, as it needs a child process to read
// commands from.
class SettingsModelTest : public ModelTest {
protected:
    AppModel& makeModelWithLogin(std::vector<std::string> arguments = {}) {
        auto s = setup(std::move(arguments));
        // The double has to be put in before the setup is moved into the model; the fixture keeps
        // its own shared pointer to read the counters afterwards.
        s.loginItem = login;
        model = std::make_unique<AppModel>(std::move(s));
        return *model;
    }
    std::shared_ptr<platform::FakeLoginItem> login = std::make_shared<platform::FakeLoginItem>();
};

TEST_F(SettingsModelTest, TheFirstFinishStepSwitchesLaunchAtLoginOnAndLaterOnesLeaveTheChoice) {
    auto& m = makeModelWithLogin();
    m.setIdentity(PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
    m.setScreen(Screen::ready);
    m.setFirstRunSetup(true);
    HostNavigation nav;
    {
        // This root lives only inside the block, so the second one below is a fresh view over the
        // same model and the same defaults.
        SetupRoot root(m, nav, [] {});
        root.resize(780, 560);
        root.show();
        settle();
        EXPECT_EQ(login->registers, 1);
        EXPECT_TRUE(m.launchAtLogin());
        // The stored mark outlives the view. It separates "never offered" from "offered and
        // switched off", so the user's later choice is not overridden.
        EXPECT_EQ(defaults.values["launchAtLoginOffered"], "true");
        auto* toggle = root.findChild<QCheckBox*>("launch-at-login");
        ASSERT_TRUE(toggle && toggle->isVisible());
        EXPECT_TRUE(toggle->isChecked());
        toggle->click();
        EXPECT_EQ(login->unregisters, 1);
        EXPECT_FALSE(m.launchAtLogin());
        EXPECT_FALSE(toggle->isChecked());
    }
    SetupRoot again(m, nav, [] {});
    again.show();
    settle();
    // Still 1: the second finish step found the mark and did not register again, although launch
    // at login was off.
    EXPECT_EQ(login->registers, 1) << "offered once only";
    EXPECT_FALSE(m.launchAtLogin());
}

TEST_F(SettingsModelTest, TheDemosFinishStepRegistersAndStoresNothing) {
    auto& m = makeModelWithLogin({"-DemoState"});
    m.seedDemoState();
    m.setFirstRunSetup(true);
    HostNavigation nav;
    SetupRoot root(m, nav, [] {});
    root.show();
    settle();
    EXPECT_EQ(root.step(), "ready");
    // The demo reaches the same "ready" step, so the zero comes from demo mode and not from a step
    // that was never shown.
    EXPECT_EQ(login->registers, 0);
    EXPECT_FALSE(defaults.values.contains("launchAtLoginOffered"));
}

TEST_F(SettingsModelTest, InstallNowAsksTheRunningRuntimeToDrainForTheUpdate) {
    auto* child = startPaired();
    ASSERT_TRUE(child);
    // A running core makes the downloaded update wait, which is what brings up the waiting text
    // and the Install Now button checked below.
    model->setCore(CoreState::running("t1", std::nullopt));
    model->updateDownloaded("1.5.0", [] {});
    SettingsPage page(HostPane::general, *model, nullptr, [] {});
    page.show();
    settle();
    auto* status = page.findChild<QLabel*>("update-status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->text(), "Updating after the current reply");
    auto* button = page.findChild<QPushButton*>("update-action");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Install Now");
    button->click();
    // Only the last line written to the child matters here; earlier ones belong to the start. Mode
    // "now" tells the click apart from waiting for the reply to end.
    EXPECT_EQ(linesWritten(*child).back(), nlohmann::json::parse(R"({"cmd":"drain","mode":"now","reason":"update"})"));
}

TEST_F(SettingsModelTest, TheToolsPageHoldsTheToolsSectionsInAForm) {
    auto& m = makeModelWithLogin();
    // Taken after the model is built, so reads made during its construction do not count towards
    // the page's single read.
    const int before = login->reads;
    SettingsPage page(HostPane::tools, m, nullptr, [] {});
    page.resize(560, 500);
    page.show();
    settle();
    EXPECT_TRUE(page.inForm());
    EXPECT_TRUE(qobject_cast<ToolsSections*>(page.content()));
    EXPECT_EQ(login->reads, before + 1) << "the page's appearance read the login item";
}

}  // namespace
