#pragma once
// A model over the host's test doubles whose cloud is the pairing's loopback cloud (PairingCloud.h).

#include "host/pairing/tests/PairingCloud.h"
#include "host/shell/tests/ModelFixture.h"

namespace quillmere::host::testing {

class PairingTest : public OverPairingCloud<ModelTest> {
protected:
    // A model over the seeded pairing with its identity set, as after a paired start, but without
    // the bootstrap running.
    AppModel& pairedModel() {
        auto& m = makeModel();
        m.setIdentity(
            PairingIdentity{"uid-1", "host-1", std::string("ada@example.com"), PairingIdentity::referenceDate()});
        m.setScreen(Screen::ready);
        return m;
    }
};

}  // namespace quillmere::host::testing
