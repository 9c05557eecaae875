// Every step of the board pane that asks the device owner, with every answer the desktop can give,
// arriving later through the event loop as it always does, with the pane open or closed while the
// question is open. Under ASan, a frame resumed after it went fails here.
#include "host/shell/tests/PhraseFixture.h"

#include "host/settings/BoardPane.h"

#include "crypto/Words.h"

#include <tuple>

namespace quillmere::host::testing {
namespace {

using platform::OwnerCheck;
using Item = HostKeychain::Item;

enum class Caller { show, startOver, changePhrase };

struct Yes final : BoardConfirmer {
    void confirm(Question, QWidget*, std::function<void()> onYes) override { onYes(); }
};

class OwnerCheckCallersTest : public PhraseTest,
                              public ::testing::WithParamInterface<std::tuple<Caller, OwnerCheck, bool>> { };

TEST_P(OwnerCheckCallersTest, TheAnswerArrivesLaterAndIsHeldToWithThePaneOpenOrClosed) {
    const auto [caller, answer, closeWhileAsked] = GetParam();
    auto* child = startRuntime();
    ASSERT_TRUE(child);
    model->setRunsOnMac(true);
    auto pane = std::make_unique<BoardPane>(*model);
    pane->setConfirmer(std::make_unique<Yes>());
    pane->show();
    settle();

    owner.answerFromNowOn(answer);
    // Posted before the answer, so the pane is gone when the answer arrives.
    owner.whileAsked = [&, closeWhileAsked](const std::string& reason) {
        reasons.push_back(reason);
        if (closeWhileAsked)
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { pane.reset(); }, Qt::QueuedConnection);
    };
    const auto checksBefore = rekeyChecksSent(*child);
    switch (caller) {
    case Caller::show: pane->showPhrase(); break;
    case Caller::startOver: pane->askToStartOver(); break;
    case Caller::changePhrase:
        pane->askToChangePhrase();
        ASSERT_TRUE(spinUntil([&] { return rekeyChecksSent(*child) == checksBefore + 1; }));
        say(child, "{\"event\":\"rekey-check\",\"ready\":true}\n");
        break;
    }
    ASSERT_TRUE(spinUntil([&] { return reasons.size() == 1; })) << "the owner was never asked";
    const char* reason = caller == Caller::show ? PhraseChange::revealReason
        : caller == Caller::startOver           ? PhraseChange::startOverReason
                                                : PhraseChange::changeReason;
    EXPECT_EQ(reasons[0], reason);
    ASSERT_TRUE(spinUntil([&, closing = closeWhileAsked] { return !closing || !pane; })) << "the pane stayed open";

    const bool confirmed = answer == OwnerCheck::confirmed;
    // What the step did once confirmed, which the pane's closing does not undo.
    const auto done = [&] {
        switch (caller) {
        case Caller::show: return true;
        case Caller::startOver: return calls("api/host/reset-devices") == 1u;
        case Caller::changePhrase: return item(Item::previousAccountSecret) == oldSecret;
        }
        return false;
    };
    if (confirmed) {
        ASSERT_TRUE(spinUntil(done)) << "the confirmed step did not go on";
    } else {
        for (int i = 0; i < 20; ++i) settle();
        EXPECT_EQ(calls("api/host/reset-devices"), 0u);
        EXPECT_FALSE(item(Item::previousAccountSecret)) << "a key was rotated without the owner";
    }
    EXPECT_EQ(item(Item::accountSecret).has_value(), true);
    if (!pane) return;
    ASSERT_TRUE(spinUntil([&] { return !confirmed || pane->state().shownPhrase.has_value(); }));
    const auto& state = pane->state();
    EXPECT_EQ(state.shownPhrase.has_value(), confirmed);
    if (confirmed && caller != Caller::changePhrase) {
        EXPECT_EQ(state.shownPhrase->words, crypto::Words::phrase(oldSecret));
    }
    // No way to ask says so in one line; a refusal or a dismissal says nothing.
    if (answer == OwnerCheck::unavailable)
        EXPECT_EQ(state.recoveryError, QString::fromUtf8(PhraseChange::noOwnerCheckText));
    else
        EXPECT_FALSE(state.recoveryError) << state.recoveryError->toStdString();
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Caller, OwnerCheck, bool>>& info) {
    const char* names[] = {"Show", "StartOver", "ChangePhrase"};
    return std::string(names[static_cast<int>(std::get<0>(info.param))]) + "_" +
        std::string(toString(std::get<1>(info.param))) + (std::get<2>(info.param) ? "_PaneClosed" : "_PaneOpen");
}

INSTANTIATE_TEST_SUITE_P(EveryCallerAndAnswer, OwnerCheckCallersTest,
    ::testing::Combine(::testing::Values(Caller::show, Caller::startOver, Caller::changePhrase),
        ::testing::Values(OwnerCheck::confirmed, OwnerCheck::refused, OwnerCheck::cancelled, OwnerCheck::unavailable),
        ::testing::Bool()),
    caseName);

}  // namespace
}  // namespace quillmere::host::testing
