// The outbox journal reader on any bytes: it refuses them or gives a journal in ascending seq whose
// next_seq is above every entry, that writes out (unless a value cannot be written), reads back
// equal and writes again to the same bytes.
#include "core/documents/CoreError.h"
#include "core/documents/WireCoding.h"
#include "core/sync/Outbox.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto loaded = readOutboxJournal(bytes);
    if (!loaded) return 0;
    const auto& entries = loaded->journal.entries;
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (entries[i - 1].seq > entries[i].seq) std::abort();
    if (!entries.empty() && entries.back().seq < INT64_MAX && loaded->journal.next_seq <= entries.back().seq)
        std::abort();
    std::string written;
    try {
        written = wire::encode(loaded->journal);
    } catch (const CoreError&) {
        return 0;
    }
    const auto again = readOutboxJournal(written);
    if (!again || again->droppedEntries || !(again->journal == loaded->journal)) std::abort();
    if (wire::encode(again->journal) != written) std::abort();
    return 0;
}
