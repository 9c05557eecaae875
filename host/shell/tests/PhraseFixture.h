#pragma once
// A paired model with a running scripted runtime over the loopback cloud, with the phrase helpers of
// PhraseRuns.h, where the test plays the device owner through the model.

#include "host/pairing/tests/PhraseRuns.h"
#include "host/shell/tests/PairingFixture.h"

namespace quillmere::host::testing {

class PhraseTest : public OverPhrase<PairingTest> {
protected:
    // Starts the seeded pairing and waits for its runtime.
    platform::FakeChildProcess* startRuntime() {
        seedSignedIn();
        makeModel().start();
        EXPECT_TRUE(spinUntil([&] { return launcher.children.size() == 1; })) << "no runtime started";
        return launcher.last();
    }
    // Every owner check from now on answers `answer`, through the model's pairing service and the
    // double's queued call; `whileAsked` runs while the question is open.
    void ownerAnswers(Owner answer, std::function<void()> whileAsked = {}) {
        owner.answerFromNowOn(answer == Owner::confirmed ? platform::OwnerCheck::confirmed
                : answer == Owner::refused               ? platform::OwnerCheck::refused
                                                         : platform::OwnerCheck::unavailable);
        owner.whileAsked = [this, whileAsked](const std::string& reason) {
            reasons.push_back(reason);
            if (whileAsked) whileAsked();
        };
    }
};

}  // namespace quillmere::host::testing
