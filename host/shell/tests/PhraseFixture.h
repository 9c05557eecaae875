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
    void ownerAnswers(Owner answer, std::function<void()> whileAsked = {}) {
        model->phrase().setConfirmOwner([this, answer, whileAsked](std::string reason) -> QCoro::Task<Owner> {
            reasons.push_back(reason);
            if (whileAsked) whileAsked();
            co_return answer;
        });
    }
};

}  // namespace quillmere::host::testing
