// The board pane's finish-setup section over a recording model: the order of the board steps for
// each way they end, the one line it shows, the section disabled while board work runs, and the
// finish task running on after the pane has gone.
#include "testing/support/TestApplication.h"

#include "host/settings/BoardPane.h"
#include "host/settings/OrvoSetup.h"
#include "host/settings/tests/FakeSettingsHost.h"
#include "host/HostError.h"

#include <QLabel>
#include <QPushButton>

using namespace quillmere::host;
using namespace quillmere::host::testing;
using quillmere::testing::application;

namespace {

// Runs an OrvoSetup section, alone or inside a BoardPane, over a FakeSettingsHost that records the
// board calls and throws the failures a case gives it. The tests press finish-setup or announce a
// changed model, pump the event loop so that the work can advance, then compare the recorded steps
// and the shown line. That line lives in an OrvoSetupState which the section and its running task
// share, so it survives a rebuilt section and a destroyed pane.
const QString ready = QStringLiteral("Your encrypted board is ready.");
const QString failed = QStringLiteral(
    "Setup needs one paired computer with an internet connection. Keep this computer paired and try again.");

// One handled event may queue another, hence several rounds. Deferred deletes are sent by hand
// because processEvents leaves them pending.
void pump() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Just the generation varies, as it is what the recorded enroll and cancel calls carry.
HostAPI::Invitation invitation(std::string generation) {
    HostAPI::Invitation i;
    i.generation = std::move(generation);
    i.wrapped = "d3JhcHBlZA";
    i.instance = "instance-1";
    i.expires = 1'900'000'000;
    return i;
}

// A missing or hidden label reads as an empty string, so a test for "no line" compares with "".
QString shownMessage(QWidget& section) {
    auto* label = section.findChild<QLabel*>("orvo-message");
    return label && label->isVisibleTo(&section) ? label->text() : QString();
}

class OrvoSetupTest : public ::testing::Test {
protected:
    // The application must exist before a test builds its first widget.
    void SetUp() override {
        application();
        model.boardSetup = true;
        model.runsHere = true;
    }
    // The board steps the model was asked for, in order.
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        // Prefixes are matched so that the arguments stay in the result, as in "cancel g2"; other
        // recorded calls are dropped.
        for (const auto& call : model.calls)
            if (call.starts_with("fetch") || call.starts_with("enroll") || call.starts_with("cancel"))
                out.push_back(call);
        return out;
    }
    FakeSettingsHost model;
};

TEST_F(OrvoSetupTest, FinishRunsTheBoardStepsInOrderAndShowsOneLine) {
    struct Case {
        const char* name;
        std::optional<HostAPI::Invitation> invitation;
        bool fetchThrows, enrollThrows;
        // Decides the end when the fetch brings no invitation: false means setup is done and reads
        // ready, true reads failed.
        std::optional<bool> needAfterFetch;
        std::vector<std::string> calls;
        QString message;
        bool unaskable = false;  // the enrolment found no way to ask the owner here
    };
    const QString unaskableText = "This computer has no way to confirm it's you.";
    // A failing enrolment is followed by a cancel of the same generation. A failing fetch leaves
    // no generation to cancel, so its list ends at "fetch".
    const std::vector<Case> cases = {
        {"enrolled", invitation("g1"), false, false, std::nullopt, {"fetch", "enroll confirm g1"}, ready},
        {"enrolment refused or failed", invitation("g2"), false, true, std::nullopt,
            {"fetch", "enroll confirm g2", "cancel g2"}, failed},
        {"fetch failed", std::nullopt, true, false, std::nullopt, {"fetch"}, failed},
        {"already finished", std::nullopt, false, false, false, {"fetch"}, ready},
        {"no invitation but still needed", std::nullopt, false, false, true, {"fetch"}, failed},
        {"no way to ask the owner", invitation("g3"), false, true, std::nullopt,
            {"fetch", "enroll confirm g3", "cancel g3"}, unaskableText, true},
    };
    for (const auto& c : cases) {
        // One model serves all the cases, so its calls are cleared and each input is set again.
        model.calls.clear();
        model.boardSetup = true;
        model.invitation = c.invitation;
        model.needAfterFetch = c.needAfterFetch;
        model.fetchFailure =
            c.fetchThrows ? std::make_exception_ptr(std::runtime_error("no network")) : std::exception_ptr();
        // unaskable is tested first because its case sets enrollThrows too. Its error's own text
        // is shown, while the unconfirmed enrolment gives the general failed line.
        model.enrollFailure = c.unaskable
            ? std::make_exception_ptr(HostError(HostError::Code::startOverFailed, unaskableText.toStdString()))
            : c.enrollThrows
            ? std::make_exception_ptr(HostError(HostError::Code::startOverNotConfirmed, "not confirmed"))
            : std::exception_ptr();
        OrvoSetup section(model, std::make_shared<OrvoSetupState>());
        section.show();
        EXPECT_EQ(shownMessage(section), "") << c.name << ": no line at first";
        section.findChild<QPushButton*>("finish-setup")->click();
        pump();
        EXPECT_EQ(steps(), c.calls) << c.name;
        EXPECT_EQ(shownMessage(section), c.message) << c.name;
        EXPECT_EQ(model.callsOf("confirmOwner").size(), 0u) << c.name << ": the model's enrolment asks the owner";
    }
}

TEST_F(OrvoSetupTest, TheSectionIsDisabledWhileBoardWorkRuns) {
    BoardPane pane(model);
    pane.show();
    pump();
    ASSERT_TRUE(pane.orvoSetup());
    EXPECT_TRUE(pane.orvoSetup()->isEnabled());
    model.busy = true;
    model.announce();
    pump();
    // The section is fetched from the pane again after an announcement, since the pane may have
    // rebuilt it and an old pointer would dangle.
    ASSERT_TRUE(pane.orvoSetup());
    EXPECT_FALSE(pane.orvoSetup()->isEnabled());
    EXPECT_FALSE(pane.orvoSetup()->findChild<QPushButton*>("finish-setup")->isEnabled());
    model.busy = false;
    model.announce();
    pump();
    EXPECT_TRUE(pane.orvoSetup()->isEnabled());
}

TEST_F(OrvoSetupTest, TheLineOutlivesThePanesRebuildsAndTheTaskOutlivesThePane) {
    model.invitation = invitation("g1");
    model.enrollFailure = std::make_exception_ptr(std::runtime_error("service refused"));
    {
        BoardPane pane(model);
        pane.show();
        pump();
        pane.orvoSetup()->findChild<QPushButton*>("finish-setup")->click();
        pump();
        EXPECT_EQ(shownMessage(*pane.orvoSetup()), failed);
        // Another fact of the pane changes: the section is built again with its line.
        model.devices = {"iPad"};
        model.announce();
        pump();
        EXPECT_EQ(shownMessage(*pane.orvoSetup()), failed);
    }

    model.calls.clear();
    // The board steps now wait on model.gate, which lets the pane be destroyed between the press
    // and the end of the work.
    model.holdBoard = true;
    model.enrollFailure = nullptr;
    std::shared_ptr<OrvoSetupState> state;
    {
        auto pane = std::make_unique<BoardPane>(model);
        pane->show();
        pump();
        // This copy keeps the line readable after the pane is gone, and counts as one of the two
        // owners expected below.
        state = pane->orvoSetup()->state();
        pane->orvoSetup()->findChild<QPushButton*>("finish-setup")->click();
        pump();
    }
    pump();
    EXPECT_EQ(state.use_count(), 2) << "the waiting task holds the line";
    emit model.gate.opened();  // the invitation comes
    pump();
    emit model.gate.opened();  // the enrolment ends
    pump();
    // No cancel follows, because enrollFailure was cleared and this enrolment succeeds.
    EXPECT_EQ(steps(), (std::vector<std::string>{"fetch", "enroll confirm g1"}));
    EXPECT_EQ(state->message, ready);
    EXPECT_EQ(state.use_count(), 1) << "the finished task let the line go";
}

}  // namespace
