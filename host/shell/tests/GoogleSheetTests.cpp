// The Google sheet offscreen over the application model, whose runtime is a fake child the test
// answers for (the lines the relay writes, the results the runtime sends back, the relay's waits
// on the manual clock), with a recording bridge for the browser-stay choice and a scripted owner
// confirmation.
#include "host/shell/tests/ModelFixture.h"

#include "host/settings/GoogleHostSettings.h"
#include "host/settings/tests/PaneScreens.h"
#include "host/settings/tests/SheetLookups.h"
#include "host/vault/GoogleShellVault.h"

#include "platform/owner-auth/OwnerAuth.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
namespace platform = quillmere::platform;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

using panetest::bullets;
using panetest::darkPalette;
using panetest::messageOf;
using panetest::pickerItems;
using panetest::pump;
using panetest::savePicture;
using panetest::shown;

// The browser-stay bridge of the synchronizing store, answering as the test says.
struct StayBridge {
    std::string is = "off";  // "" for no answer at all
    bool writes = true;
    int reads = 0;
    std::vector<bool> written;
};

class GoogleSheetTest : public ModelTest {
protected:
    // A paired model whose runtime child runs, with a vault for "uid-1" over the recording bridge.
    // With `liveStore` the vault keeps the model's own bridge over this desktop's synchronizing store.
    void startWithVault(bool liveStore = false) {
        seedPaired();
        auto s = setup();
        s.ownerAuth = &owner;
        model.reset(new AppModel(std::move(s)));
        auto shared = bridge;
        if (!liveStore)
            model->vault().googleShared = [shared](const std::string&) {
                GoogleShellVault::Shared s;
                s.read = [](const std::string&, const GoogleShellVault::Epoch&) { return GoogleShellVault::Strings{}; };
                s.all = [](const GoogleShellVault::Epoch&) { return std::vector<GoogleShellVault::Strings>{}; };
                s.write = [](const std::string&, const std::string&, const GoogleShellVault::Epoch&) {
                    return std::string("failed");
                };
                s.stay = [shared](const GoogleShellVault::Epoch&) {
                    ++shared->reads;
                    GoogleShellVault::Strings out{{"used", "0"}};
                    if (!shared->is.empty()) out["is"] = shared->is;
                    return out;
                };
                s.setStay = [shared](bool on, const GoogleShellVault::Epoch&) {
                    shared->written.push_back(on);
                    return shared->writes;
                };
                s.canStay = [] { return true; };
                return std::optional<GoogleShellVault::Shared>(s);
            };
        model->start();
        ASSERT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime started";
        child = launcher.last();
        // The fixture's runtime is an override, which the relay never trusts on its own.
        model->vault().install("uid-1");
        // The runtime's first shared request binds the board the stay choice is read for.
        say(child,
            json{{"event", "orvo-google-vault"}, {"uid", "uid-1"},
                {"requestId", "0f8fad5b-d9cb-469f-a165-70867728950E"}, {"namespace", std::string(64, 'a')},
                {"op", "shared-stay"}, {"epoch", "e1"}}
                    .dump() +
                "\n");
        // The relay answers once the keychain has.
        ASSERT_TRUE(spinUntil([&] { return model->vault().googleBoard().has_value(); }));
        bridge->reads = 0;
    }

    std::unique_ptr<GoogleHostSettings> open() {
        auto sheet = std::make_unique<GoogleHostSettings>(*model, "uid-1", false, nullptr);
        sheet->show();
        pump();
        return sheet;
    }

    // The Google requests the relay wrote to the runtime, in order.
    std::vector<json> requests() const {
        std::vector<json> out;
        for (const auto& line : linesWritten(*child)) {
            const auto cmd = line.value("cmd", std::string());
            if (cmd.starts_with("orvo-google-") && cmd != "orvo-google-vault") out.push_back(line);
        }
        return out;
    }
    // The runtime's result for the last request.
    void answer(json fields) {
        fields["event"] = "orvo-google-result";
        fields["uid"] = "uid-1";
        fields["requestId"] = requests().back()["requestId"];
        say(child, fields.dump() + "\n");
        pump();
    }
    // The usual first answer: two accounts, the first with the calendar and an address.
    void answerTwoAccounts() {
        answer({{"ok", true}, {"accounts", {"a1", "12345678"}}, {"grants", {{"a1", {"calendar"}}}},
            {"emails", {{"a1", "x@example.com"}}}});
    }

    platform::FakeOwnerAuth owner;
    std::shared_ptr<StayBridge> bridge = std::make_shared<StayBridge>();
    platform::FakeChildProcess* child = nullptr;
};

TEST_F(GoogleSheetTest, OpeningListsTheAccountsOnceAndPickingSendsNothing) {
    startWithVault();
    auto sheet = open();
    const auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    std::set<std::string> keys;
    for (const auto& [key, value] : sent[0].items()) keys.insert(key);
    EXPECT_EQ(keys, (std::set<std::string>{"cmd", "uid", "requestId"})) << sent[0].dump();
    EXPECT_EQ(sent[0]["cmd"], "orvo-google-accounts");
    EXPECT_EQ(sent[0]["uid"], "uid-1");
    EXPECT_TRUE(GoogleShellVault::isUUID(sent[0]["requestId"])) << sent[0].dump();

    answerTwoAccounts();
    EXPECT_EQ(pickerItems(*sheet), (QStringList{"x@example.com", "Google " + bullets + " 5678", "Add an account"}));
    auto* connected = shown<QLabel>(*sheet, "google-connected");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->text(), "Connected");
    EXPECT_TRUE(shown(*sheet, "google-disconnect"));
    EXPECT_TRUE(shown(*sheet, "google-stay"));
    EXPECT_EQ(messageOf(*sheet), "");

    // The second account: its own grants decide the calendar row at once, with no request.
    auto* picker = shown<QComboBox>(*sheet, "google-account");
    picker->setCurrentIndex(1);
    emit picker->activated(1);
    pump();
    EXPECT_FALSE(shown(*sheet, "google-connected"));
    EXPECT_TRUE(shown<QPushButton>(*sheet, "google-connect"));
    EXPECT_TRUE(shown(*sheet, "google-disconnect"));
    // "Add an account": no account to disconnect.
    picker = shown<QComboBox>(*sheet, "google-account");
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    pump();
    EXPECT_TRUE(shown<QPushButton>(*sheet, "google-connect"));
    EXPECT_FALSE(shown(*sheet, "google-disconnect"));
    EXPECT_EQ(requests().size(), 1u) << "picking sends nothing";
}

TEST_F(GoogleSheetTest, ConnectSendsOneRequestAndSelectsTheNewAccount) {
    struct Case {
        const char* name;
        json grants;
        QString message;
    };
    const std::vector<Case> cases = {
        {"granted", {{"a1", {"calendar"}}, {"a3", {"calendar"}}}, "Calendar connected."},
        {"not granted", {{"a1", {"calendar"}}, {"a3", {"mail"}}}, "Check the connected account."},
    };
    startWithVault();
    for (const auto& c : cases) {
        auto sheet = open();
        answerTwoAccounts();
        sheet->pick(std::nullopt);  // "Add an account"
        pump();
        const auto before = requests().size();
        auto* connect = shown<QPushButton>(*sheet, "google-connect");
        ASSERT_TRUE(connect) << c.name;
        connect->click();
        sheet->connectCalendar();  // a second press while the first waits
        pump();
        const auto sent = requests();
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        EXPECT_EQ(sent.back()["cmd"], "orvo-google-connect") << c.name;
        EXPECT_EQ(sent.back()["tabs"], json::array({"calendar"})) << c.name;
        EXPECT_FALSE(sent.back().contains("sub")) << c.name;
        EXPECT_EQ(messageOf(*sheet), "Finish signing in with Google in your browser.") << c.name;
        EXPECT_TRUE(shown(*sheet, "progress")) << c.name;
        EXPECT_FALSE(shown<QComboBox>(*sheet, "google-account")->isEnabled()) << c.name;
        EXPECT_FALSE(shown<QPushButton>(*sheet, "google-connect")->isEnabled()) << c.name;

        answer({{"ok", true}, {"accounts", {"a1", "12345678", "a3"}}, {"grants", c.grants}});
        EXPECT_EQ(sheet->state()->selected, "a3") << c.name;
        EXPECT_EQ(shown<QComboBox>(*sheet, "google-account")->currentText(), "Google " + bullets + " a3") << c.name;
        EXPECT_EQ(messageOf(*sheet), c.message) << c.name;
        EXPECT_FALSE(shown(*sheet, "progress")) << c.name;
        EXPECT_TRUE(shown<QComboBox>(*sheet, "google-account")->isEnabled()) << c.name;

        // Disconnecting the shown account shows the first one left.
        shown<QPushButton>(*sheet, "google-disconnect")->click();
        pump();
        EXPECT_EQ(requests().back()["cmd"], "orvo-google-disconnect") << c.name;
        EXPECT_EQ(requests().back()["sub"], "a3") << c.name;
        EXPECT_FALSE(requests().back().contains("tabs")) << c.name;
        answer({{"ok", true}, {"accounts", {"a1", "12345678"}}, {"grants", {{"a1", {"calendar"}}}}});
        EXPECT_EQ(sheet->state()->selected, "a1") << c.name;
        EXPECT_EQ(shown<QComboBox>(*sheet, "google-account")->currentText(), "Google " + bullets + " a1") << c.name;
        EXPECT_EQ(messageOf(*sheet), "Disconnected.") << c.name;
    }
}

TEST_F(GoogleSheetTest, FailuresShowTheirLineAndOnlyARetryableOneOffersTryAgain) {
    struct Case {
        const char* name;
        std::optional<json> reply;  // none: the 45 s pass with no answer
        QString message;
        bool tryAgain;
    };
    const QString noAnswer = "Google didn\u2019t respond. Try again.";
    const std::vector<Case> cases = {
        {"no answer", std::nullopt, noAnswer, true},
        {"not configured", json{{"ok", false}, {"configured", false}},
            "Google isn\u2019t available in this version of Quillmere.", false},
        {"refused", json{{"ok", false}}, noAnswer, true},
        {"ok without accounts", json{{"ok", true}}, noAnswer, true},
        {"accounts not strings", json{{"ok", true}, {"accounts", {1, 2}}}, noAnswer, true},
    };
    startWithVault();
    for (const auto& c : cases) {
        auto sheet = open();
        if (c.reply) {
            answer(*c.reply);
        } else {
            advance(44s);
            pump();
            EXPECT_TRUE(shown(*sheet, "progress")) << c.name << ": still waiting before 45 s";
            advance(1s);
            pump();
        }
        EXPECT_EQ(messageOf(*sheet), c.message) << c.name;
        EXPECT_EQ(shown(*sheet, "google-try-again") != nullptr, c.tryAgain) << c.name;
        EXPECT_FALSE(shown(*sheet, "google-account")) << c.name;
        EXPECT_FALSE(shown(*sheet, "google-calendar")) << c.name;
        if (c.tryAgain) continue;
        // Not available stays so: a later failure brings no "Try Again" back.
        sheet->tryAgain();
        pump();
        answer({{"ok", false}});
        EXPECT_EQ(messageOf(*sheet), noAnswer) << c.name;
        EXPECT_FALSE(shown(*sheet, "google-try-again")) << c.name;
    }

    // "Try Again" asks for the accounts again; a failure after a success keeps the lists.
    auto sheet = open();
    answer({{"ok", false}});
    shown<QPushButton>(*sheet, "google-try-again")->click();
    pump();
    EXPECT_EQ(requests().back()["cmd"], "orvo-google-accounts");
    answerTwoAccounts();
    ASSERT_EQ(pickerItems(*sheet).size(), 3);
    sheet->pick(std::nullopt);
    pump();
    shown<QPushButton>(*sheet, "google-connect")->click();
    pump();
    answer({{"ok", false}});
    EXPECT_EQ(messageOf(*sheet), noAnswer);
    EXPECT_EQ(pickerItems(*sheet), (QStringList{"x@example.com", "Google " + bullets + " 5678", "Add an account"}));
    EXPECT_EQ(sheet->state()->accounts, (std::vector<std::string>{"a1", "12345678"}));
    EXPECT_FALSE(shown(*sheet, "google-try-again")) << "the sheet was ready once";
}

TEST_F(GoogleSheetTest, TheStaySwitchFollowsTheStoredChoiceAndAsksTheOwnerOnlyToTurnOn) {
    startWithVault();
    auto sheet = open();
    answerTwoAccounts();
    auto stay = [&] { return shown<QCheckBox>(*sheet, "google-stay"); };
    ASSERT_TRUE(stay());
    EXPECT_EQ(bridge->reads, 1) << "read when the row shows";
    EXPECT_FALSE(stay()->isChecked());
    EXPECT_TRUE(stay()->isEnabled());

    // The choice is read again every 20 s: unknown disables the switch, "on" checks it.
    for (const auto& [is, checked, enabled] : std::vector<std::tuple<std::string, bool, bool>>{
             {"unknown", false, false}, {"", false, false}, {"on", true, true}, {"off", false, true}}) {
        bridge->is = is;
        advance(19s);
        pump();
        advance(1s);
        pump();
        EXPECT_EQ(stay()->isChecked(), checked) << is;
        EXPECT_EQ(stay()->isEnabled(), enabled) << is;
    }
    EXPECT_EQ(bridge->reads, 5);

    // Refused, dismissed or not possible here: nothing is written and the switch stays off.
    for (auto outcome :
        {platform::OwnerCheck::refused, platform::OwnerCheck::cancelled, platform::OwnerCheck::unavailable}) {
        owner.answer(outcome);
        stay()->click();
        pump();
        EXPECT_TRUE(bridge->written.empty()) << toString(outcome);
        EXPECT_FALSE(stay()->isChecked()) << toString(outcome);
        // No way to ask says so in the sheet's line; a refusal or a dismissal says nothing.
        if (outcome == platform::OwnerCheck::unavailable) {
            EXPECT_EQ(messageOf(*sheet), "This computer has no way to confirm it's you.");
        } else {
            EXPECT_EQ(messageOf(*sheet), "") << toString(outcome);
        }
    }
    EXPECT_EQ(owner.reasons(), std::vector<std::string>(3, "turn on Stay connected in browsers"));

    // Confirmed: one write, and the switch on.
    owner.answer(platform::OwnerCheck::confirmed);
    stay()->click();
    pump();
    EXPECT_EQ(bridge->written, std::vector<bool>{true});
    EXPECT_TRUE(stay()->isChecked());

    // Off needs no confirmation; a failed write disables the switch until the next read.
    bridge->writes = false;
    stay()->click();
    pump();
    EXPECT_EQ(bridge->written, (std::vector<bool>{true, false}));
    EXPECT_EQ(owner.reasons().size(), 4u);
    EXPECT_FALSE(stay()->isEnabled());
    bridge->is = "on";
    advance(20s);
    pump();
    EXPECT_TRUE(stay()->isEnabled());
    EXPECT_TRUE(stay()->isChecked());

    // A failed write of on, confirmed, disables it too until the read 20 s after the last one.
    bridge->is = "off";
    advance(20s);
    pump();
    ASSERT_FALSE(stay()->isChecked());
    owner.answer(platform::OwnerCheck::confirmed);
    stay()->click();
    pump();
    EXPECT_EQ(bridge->written, (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(stay()->isEnabled());
    EXPECT_FALSE(stay()->isChecked());
    advance(19s);
    pump();
    EXPECT_FALSE(stay()->isEnabled()) << "not before the next read";
    advance(1s);
    pump();
    EXPECT_TRUE(stay()->isEnabled());
    EXPECT_FALSE(stay()->isChecked());

    // The watch belongs to the sheet: closed, it reads nothing more.
    const int reads = bridge->reads;
    sheet.reset();
    pump();
    advance(60s);
    pump();
    EXPECT_EQ(bridge->reads, reads);
}

TEST_F(GoogleSheetTest, OverThisDesktopsStoreTheStaySwitchStaysDisabled) {
    startWithVault(true);
    auto sheet = open();
    answerTwoAccounts();
    auto* stay = shown<QCheckBox>(*sheet, "google-stay");
    ASSERT_TRUE(stay);
    EXPECT_FALSE(stay->isEnabled()) << "the synchronizing store has no choice to report";
    EXPECT_FALSE(stay->isChecked());
    advance(20s);
    pump();
    EXPECT_FALSE(shown<QCheckBox>(*sheet, "google-stay")->isEnabled());
}

TEST_F(GoogleSheetTest, ClosingTheSheetWhileAConnectWaitsLetsTheRequestFinishIntoItsOwnState) {
    startWithVault();
    auto sheet = open();
    answerTwoAccounts();
    sheet->pick(std::nullopt);
    pump();
    shown<QPushButton>(*sheet, "google-connect")->click();
    pump();
    auto state = sheet->state();
    sheet->close();
    sheet.reset();
    pump();
    EXPECT_EQ(state.use_count(), 2) << "the waiting connect holds its state";
    answer({{"ok", true}, {"accounts", {"a1", "12345678", "a3"}}, {"grants", {{"a3", {"calendar"}}}}});
    EXPECT_EQ(state->selected, "a3") << "the connect finished after the sheet";
    EXPECT_EQ(state->message, "Calendar connected.");
    EXPECT_FALSE(state->busy);
    EXPECT_EQ(state.use_count(), 1) << "and let its state go";
    EXPECT_EQ(model->vault().pendingCount(), 0u);

    // The load belongs to the sheet: once the sheet is gone its answer is dropped.
    sheet = open();
    state = sheet->state();
    sheet.reset();
    pump();
    answerTwoAccounts();
    EXPECT_FALSE(state->ready);
    EXPECT_TRUE(state->accounts.empty());
    EXPECT_EQ(state.use_count(), 1);
}

TEST_F(GoogleSheetTest, ReturnPressesDoneWhicheverButtonHasTheFocus) {
    startWithVault();
    auto sheet = open();
    answerTwoAccounts();
    sheet->pick(std::nullopt);
    pump();
    auto* connect = shown<QPushButton>(*sheet, "google-connect");
    connect->setFocus();
    const auto before = requests().size();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(connect, &press);
    pump();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(requests().size(), before);
}

// Each situation of the sheet, as it shows, in the light and the dark appearance.
TEST_F(GoogleSheetTest, EachSituationShowsItsPartsLightAndDark) {
    startWithVault();
    const QPalette original = qApp->palette();
    struct Row {
        const char* name;
        std::function<void(GoogleHostSettings&)> reach;
        QStringList shownNames;   // children that must show
        QStringList hiddenNames;  // children that must not
        QString message;
    };
    const std::vector<Row> rows = {
        {"before-load", nullptr, {"google-done", "google-message"}, {"progress", "google-try-again", "google-account"},
            "Checking Google access\u2026"},
        {"loading", nullptr, {"google-done", "progress"}, {"google-message", "google-try-again", "google-calendar"},
            ""},
        {"load-failed",
            [&](GoogleHostSettings&) {
                answer({{"ok", false}});
            },
            {"google-try-again", "google-message"}, {"progress", "google-calendar"},
            "Google didn\u2019t respond. Try again."},
        {"not-available",
            [&](GoogleHostSettings&) {
                answer({{"ok", false}, {"configured", false}});
            },
            {"google-message"}, {"google-try-again", "google-calendar"},
            "Google isn\u2019t available in this version of Quillmere."},
        {"connected", [&](GoogleHostSettings&) { answerTwoAccounts(); },
            {"google-account", "google-connected", "google-stay", "google-disconnect", "google-privacy",
                "google-connections"},
            {"google-connect", "google-try-again", "progress"}, ""},
        {"not-connected",
            [&](GoogleHostSettings& s) {
                answerTwoAccounts();
                s.pick(std::nullopt);
            },
            {"google-connect", "google-account", "google-stay"}, {"google-connected", "google-disconnect"}, ""},
        {"no-accounts",
            [&](GoogleHostSettings&) {
                answer({{"ok", true}, {"accounts", json::array()}});
            },
            {"google-connect"}, {"google-account", "google-stay", "google-disconnect", "google-try-again"}, ""},
        {"signing-in",
            [&](GoogleHostSettings& s) {
                answerTwoAccounts();
                s.pick(std::nullopt);
                s.connectCalendar();
            },
            {"progress", "google-message", "google-connect"}, {"google-try-again"},
            "Finish signing in with Google in your browser."},
    };
    for (const bool dark : {false, true}) {
        qApp->setPalette(dark ? darkPalette() : original);
        for (const auto& row : rows) {
            const std::string label = std::string(row.name) + (dark ? " dark" : " light");
            auto sheet = std::make_unique<GoogleHostSettings>(*model, "uid-1", false, nullptr);
            // The sheet before its first request is built but not yet on screen.
            if (std::string(row.name) != "before-load") {
                sheet->show();
                pump();
                if (row.reach) row.reach(*sheet);
                pump();
            }
            EXPECT_EQ(sheet->size(), QSize(560, 480)) << label;
            auto* heading = shown<QLabel>(*sheet, "heading");
            ASSERT_TRUE(heading) << label;
            EXPECT_EQ(heading->text(), "Google") << label;
            for (const auto& name : row.shownNames)
                EXPECT_TRUE(shown(*sheet, name)) << label << " " << name.toStdString();
            for (const auto& name : row.hiddenNames)
                EXPECT_FALSE(shown(*sheet, name)) << label << " " << name.toStdString();
            EXPECT_EQ(messageOf(*sheet), row.message) << label;
            savePicture(*sheet, QStringLiteral("google-") + QString::fromLatin1(row.name) + (dark ? "-dark" : ""));
            if (sheet->state()->busy) {
                // Let the waiting request end before the next row.
                advance(330s);
                pump();
            }
        }
    }
    qApp->setPalette(original);
}

}  // namespace
