// The Google sheet's account labels, and its demo fixtures and links over the recording settings
// model.
#include "testing/support/TestApplication.h"

#include "host/settings/GoogleHostSettings.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/settings/tests/SheetLookups.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;
using namespace std::chrono_literals;

namespace {

using panetest::bullets;
using panetest::messageOf;
using panetest::pickerItems;
using panetest::pump;
using panetest::shown;

TEST(GoogleSheetLabelTest, AnAccountIsNamedByItsAddressElseByTheEndOfItsId) {
    GoogleSheetState s;
    // Gives one id an address; the other ids below have none and fall back to their last
    // characters.
    s.emails = {{"a1", "x@example.com"}};
    // The fallback shows at most the last four characters: "12345678" ends in 5678, "1234" is
    // exactly four, and "abc", being shorter, is shown whole.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"a1", "x@example.com"},
        {"12345678", "Google " + bullets + " 5678"},
        {"abc", "Google " + bullets + " abc"},
        {"1234", "Google " + bullets + " 1234"},
    };
    for (const auto& [id, label] : cases) EXPECT_EQ(s.accountLabel(id), label) << id;
}

// Over the recording settings model.

class GoogleSheetFakeTest : public ::testing::Test {
protected:
    // Widgets need an application object, so it is made sure of before a test builds its sheet.
    void SetUp() override { application(); }
    FakeSettingsHost model;
};

TEST_F(GoogleSheetFakeTest, TheDemoShowsItsFixturesAndFlipsStayWithoutAskingOrSending) {
    model.demoMode = true;
    GoogleHostSettings sheet(model, "demo", true, nullptr);
    sheet.show();
    pump();
    EXPECT_EQ(pickerItems(sheet), (QStringList{"ada@example.com", "Add an account"}));
    auto* connected = shown<QLabel>(sheet, "google-connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->text(), "Connected");
    auto* stay = shown<QCheckBox>(sheet, "google-stay");
    ASSERT_TRUE(stay);
    EXPECT_TRUE(stay->isEnabled());
    EXPECT_FALSE(stay->isChecked());
    EXPECT_EQ(messageOf(sheet), "");
    stay->click();
    pump();
    // The checkbox is looked up again after each pump instead of reusing `stay`, so the test holds
    // even if the sheet replaces its widgets when the state changes.
    EXPECT_TRUE(shown<QCheckBox>(sheet, "google-stay")->isChecked());
    shown<QCheckBox>(sheet, "google-stay")->click();
    pump();
    EXPECT_FALSE(shown<QCheckBox>(sheet, "google-stay")->isChecked());
    // The buttons reach no runtime either: their requests go unanswered.
    sheet.disconnectAccount();
    pump();
    EXPECT_EQ(messageOf(sheet), "Google didn\u2019t respond. Try again.");
    // Lets work that the sheet may have set on the clock for the next minute fall due before the
    // record is checked.
    model.manualClock.advance(60s);
    pump();
    EXPECT_EQ(model.calls, std::vector<std::string>{}) << "no request, no stay read or write, no owner check";
}

TEST_F(GoogleSheetFakeTest, TheLinksOpenThePrivacyPageAndTheGoogleAccountConnections) {
    struct Case {
        std::optional<std::string> origin;  // the user default, when set
        QString connections;
    };
    // The loopback origin is accepted, and its trailing slash does not double the one before
    // "connections". A script address and a remote host with a query are both turned down in
    // favour of the default, the same result as with no setting.
    const std::vector<Case> cases = {
        {std::nullopt, "https://myaccount.google.com/connections"},
        {"http://127.0.0.1:8125/", "http://127.0.0.1:8125/connections"},
        {"javascript:alert(1)", "https://myaccount.google.com/connections"},
        {"https://accounts.example.test/?next=x", "https://myaccount.google.com/connections"},
    };
    for (const auto& c : cases) {
        // The model is shared by the cases, so an origin left from the previous one would decide
        // the next case with none set.
        model.store.values.clear();
        if (c.origin) model.store.values[GoogleHostSettings::accountOriginKey] = *c.origin;
        GoogleHostSettings sheet(model, "demo", true, nullptr);
        std::vector<QUrl> opened;
        // The opener takes the place of the desktop's, so the clicks are collected and no browser
        // starts.
        sheet.setOpener([&](const QUrl& url) { opened.push_back(url); });
        sheet.show();
        pump();
        shown<QPushButton>(sheet, "google-privacy")->click();
        shown<QPushButton>(sheet, "google-connections")->click();
        // The order follows the clicks. The privacy page is built on the model's webOrigin(), so
        // it stays the same whatever the account origin is.
        EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://example.test/privacy"), QUrl(c.connections)}))
            << c.origin.value_or("default");
    }
}

}  // namespace
