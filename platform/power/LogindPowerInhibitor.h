#pragma once
// systemd-logind's inhibitor over the system bus: Inhibit("idle:sleep", ..., "block") hands out a
// descriptor, and the inhibitor lasts as long as we hold it.

#include "platform/power/PowerAssertion.h"

namespace quillmere::platform {

class LogindPowerInhibitor final : public PowerInhibitor {
public:
    ~LogindPowerInhibitor() override { uninhibit(); }
    std::string inhibit(const std::string& why) override;
    void uninhibit() override;

private:
    int fd_ = -1;
};

}  // namespace quillmere::platform
