#include "platform/system-log/SyslogSystemLog.h"

#include <string>

#include <syslog.h>

namespace quillmere::platform {

void SyslogSystemLog::write(std::string_view line) {
    // The line is an argument, never the format, so a "%" in it is printed as it is; a NUL would cut
    // the line short, so it is dropped.
    std::string text;
    text.reserve(line.size());
    for (char c : line)
        if (c != '\0') text += c;
    ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
}

SystemLog& SystemLog::process() {
    static SyslogSystemLog log;
    return log;
}

}  // namespace quillmere::platform
