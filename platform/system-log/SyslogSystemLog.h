#pragma once
// The system log through syslog(3); the journal collects it under the program's name.

#include "platform/system-log/SystemLog.h"

namespace quillmere::platform {

class SyslogSystemLog final : public SystemLog {
public:
    void write(std::string_view line) override;
};

}  // namespace quillmere::platform
