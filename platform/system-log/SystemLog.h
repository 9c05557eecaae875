#pragma once
// The system log, which the journal collects: for the few lines that belong to the desktop's log
// rather than the host's own. A line is written as it is given; callers put no secret in it.
// Implementations are safe to call from any thread.

#include <string_view>

namespace quillmere::platform {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(std::string_view line) = 0;

    // The process's system log (syslog(3), facility user, level notice).
    static SystemLog& process();
};

}  // namespace quillmere::platform
