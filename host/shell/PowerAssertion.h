#pragma once
// Keeps the computer from idle sleep while the agent runs a task. Holding is counted once: a
// second hold only renames it, and release does nothing when nothing is held.

#include <string>

namespace quillmere::host {

class HostLog;

class PowerAssertion {
public:
    explicit PowerAssertion(HostLog* log = nullptr) : log_(log) {}
    ~PowerAssertion() { release(); }
    void hold(const std::string& name);
    void release();
    bool held() const { return held_; }
    const std::string& name() const { return name_; }
    int id() const { return id_; }

private:
    HostLog* log_;
    bool held_ = false;
    std::string name_;
    int id_ = 0;
    int inhibitFd_ = -1;
};

} // namespace quillmere::host
