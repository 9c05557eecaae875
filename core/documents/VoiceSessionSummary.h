// The summary of a realtime voice session held about a task, and one line of its transcript.
// A message item of a run carries the summary. Clients obtain both only by decoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct VoiceTranscriptRow {
    std::string role;
    std::string text;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;

    bool operator==(const VoiceTranscriptRow&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("role", &VoiceTranscriptRow::role), required("text", &VoiceTranscriptRow::text),
            required("start_ms", &VoiceTranscriptRow::start_ms), required("end_ms", &VoiceTranscriptRow::end_ms));
    }

private:
    VoiceTranscriptRow() = default;
    friend struct wire::Coder<VoiceTranscriptRow>;
};

struct VoiceSessionSummary {
    std::string session_id;
    double seconds = 0;
    std::int64_t handoffs = 0;
    std::vector<VoiceTranscriptRow> transcript;

    bool operator==(const VoiceSessionSummary&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("session_id", &VoiceSessionSummary::session_id),
            required("seconds", &VoiceSessionSummary::seconds), required("handoffs", &VoiceSessionSummary::handoffs),
            required("transcript", &VoiceSessionSummary::transcript));
    }

private:
    VoiceSessionSummary() = default;
    friend struct wire::Coder<VoiceSessionSummary>;
};

}  // namespace quillmere::core
