#pragma once
// Keeps the computer from idle sleep while the agent runs a task. PowerInhibitor is the desktop's
// side (systemd-logind's "idle:sleep" inhibitor, or FakePowerInhibitor in tests); PowerAssertion
// counts the hold once: a second hold only renames it, and release does nothing when nothing is
// held. A desktop that refuses the inhibitor leaves the assertion held with nothing behind it and
// a log line.

#include <functional>
#include <string>

namespace quillmere::platform {

class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    // Asks the desktop to hold off idle sleep; the reason it could not, or empty when it holds.
    virtual std::string inhibit(const std::string& why) = 0;
    // Lets idle sleep happen again (nothing when nothing is held).
    virtual void uninhibit() = 0;
};

class PowerAssertion {
public:
    using Log = std::function<void(const std::string&)>;

    PowerAssertion(PowerInhibitor& inhibitor, Log log) : inhibitor_(inhibitor), log_(std::move(log)) { }
    ~PowerAssertion() { release(); }
    PowerAssertion(const PowerAssertion&) = delete;
    PowerAssertion& operator=(const PowerAssertion&) = delete;

    void hold(const std::string& name);
    void release();
    bool held() const { return held_; }
    const std::string& name() const { return name_; }
    int id() const { return id_; }

private:
    PowerInhibitor& inhibitor_;
    Log log_;
    bool held_ = false;
    std::string name_;
    int id_ = 0;
};

}  // namespace quillmere::platform
