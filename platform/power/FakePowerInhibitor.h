#pragma once
// Test double of PowerInhibitor: records what the host asked and can refuse.

#include "platform/power/PowerAssertion.h"

#include <string>

namespace quillmere::platform {

class FakePowerInhibitor final : public PowerInhibitor {
public:
    std::string inhibit(const std::string& why) override;
    void uninhibit() override;

    // Configuration: non-empty makes inhibit() refuse with this reason.
    std::string refuseWith;
    // What the host did.
    bool inhibited = false;
    std::string reason;
    int inhibits = 0;
    int uninhibits = 0;
};

}  // namespace quillmere::platform
