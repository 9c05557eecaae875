// Event lines come from another program's output: the reader must answer an event or nothing for
// any bytes, never crash or throw, and answer the same way twice; the line's log summary likewise.
#include "host/core-link/CoreChannel.h"
#include "host/core-link/CoreEvent.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quillmere::host::CoreEvent;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto now = quillmere::platform::WallTime(std::chrono::seconds(1800000000));
    const auto first = CoreEvent::fromLine(line, now);
    const auto second = CoreEvent::fromLine(line, now);
    if (first != second) std::abort();
    // The log summary of any line, however deep it nests, is made without walking nested values.
    const std::string text(line);
    if (quillmere::host::coreLineSummary(text) != quillmere::host::coreLineSummary(text)) std::abort();
    return 0;
}
