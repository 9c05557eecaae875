// The Google connection record's reader: any text that parses, written again and parsed, gives the
// same record; and the roaming rules never give a rev outside 1 to 2^40 - 1 whatever the shared text.
#include "core/orvo/OrvoGoogle.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillmere::core;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto record = OrvoGoogleRecord::parse(text, std::nullopt);
    if (!record) return 0;
    const auto again = OrvoGoogleRecord::parse(record->json(), record->sub());
    if (!again || *again != *record) std::abort();

    using namespace OrvoGoogleRoaming;
    Copy copy;
    copy.refresh = "r";
    copy.client = "c";
    copy.tabs = {"email"};
    copy.rev = record->rev();
    copy.unshared = size % 2 == 0;
    const Step step = reconcile(record->sub(), copy, *record, Device{"d", true}, 1);
    if (const auto* w = std::get_if<Write>(&step))
        if (w->record.rev() < 1 || w->record.rev() > OrvoGoogleRecord::maxRev - 1) std::abort();
    return 0;
}
