#pragma once
// A system log for tests: keeps every line in order and writes nothing anywhere.

#include "platform/system-log/SystemLog.h"

#include <mutex>
#include <string>
#include <vector>

namespace quillmere::platform {

class RecordingSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quillmere::platform
