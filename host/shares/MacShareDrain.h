#pragma once
// The host's end of the share extension's queue. It keeps its life cycle (which account it drains
// for, and that it can be stopped at any time) and drains nothing.

#include "host/core-link/HostConfig.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class HostLog;

class MacShareDrain {
public:
    MacShareDrain(HostConfig config, HostLog& log) : config_(std::move(config)), log_(log) { }
    // Starts (or restarts) the drain for this account; a box of another account stops first.
    void start(const std::string& uid, const std::string& hostId, const std::vector<std::uint8_t>& secret);
    // Safe to call when nothing runs.
    void stop();
    bool running() const { return running_; }
    int stops() const { return stops_; }
    int starts() const { return starts_; }

private:
    HostConfig config_;
    HostLog& log_;
    bool running_ = false;
    std::optional<std::pair<std::string, std::string>> owner_;
    int stops_ = 0;
    int starts_ = 0;
};

}  // namespace quillmere::host
