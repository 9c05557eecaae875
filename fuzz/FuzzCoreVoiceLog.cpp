// The voice log under any sequence of events, one JSON event per line, and the status rules' wording
// of any tool call and agent line. Lines that are no event are dropped (as a client drops them); the
// log never holds more than 40 rows, at most one live row per source, and never a live turn.
#include "core/voice/VoiceLog.h"
#include "core/voice/VoiceStatus.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

using namespace quillmere::core;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

constexpr std::string_view kTools[] = {"read_task", "search_board", "read_other_task", "web_search", "hand_to_task",
    "answer_task", "approve_pending", "stop_task", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<VoiceLogEntry> rows;
    std::size_t start = 0, index = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        const std::string line(input.substr(start, end - start));
        try {
            rows = VoiceLogRule::apply(std::move(rows), VoiceLogRule::readEvent(line));
        } catch (const CoreError&) { }
        require(rows.size() <= VoiceLogRule::maxRows);
        std::map<std::string, int> live;
        for (const auto& row : rows) {
            if (row.kind == VoiceLogEntry::Kind::turn) require(!row.isLive());
            if (row.isLive()) require(++live[row.source.value_or("")] == 1);
            (void)row.shown();
        }

        const auto step = VoiceStatusRule::deskStep(kTools[index % std::size(kTools)], line, 1);
        require(!step.text.empty());
        const auto agent = VoiceStatusRule::agentStep(line);
        require(!agent || !agent->empty());
        ++index;
        start = end + 1;
    }
    return 0;
}
