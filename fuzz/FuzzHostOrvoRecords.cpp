// The encrypted board's item tree as outside bytes: the first byte picks the reader (item, message,
// layout, text summary, designed page, or an ID token's claims), the rest is its input. Readers may
// refuse with their typed errors but never crash; an item or message that reads must write and read
// back to itself, and a record that reads is judged by the rules without anything but their errors.
#include "host/cloud/BoardClaims.h"
#include "host/cloud/OrvoItems.h"

#include "core/documents/CoreError.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace quillmere::host;

template <class F> void refusing(F&& read) {
    try {
        read();
    } catch (const HostError&) {
    } catch (const quillmere::core::CoreError&) { }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
    case 0:
        refusing([&] {
            const OrvoItem item = OrvoRecords::decodeItem(text);
            if (OrvoRecords::decodeItem(OrvoRecords::encodeItem(item)) != item) std::abort();
            refusing([&] { OrvoRecords::checkItem(item, item.taskId, "uid-1"); });
        });
        break;
    case 1:
        refusing([&] {
            const OrvoMessage message = OrvoRecords::decodeMessage(text);
            if (OrvoRecords::decodeMessage(OrvoRecords::encodeMessage(message)) != message) std::abort();
            const OrvoItem chat{"01HZX0000000000000000000AB", OrvoOrigin::chat, "", 1, ""};
            refusing([&] { OrvoRecords::checkMessage(message, message.messageId, chat, "uid-1"); });
            const auto ordered = OrvoRecords::answerOrder({message, message});
            if (ordered.size() != 2) std::abort();
        });
        break;
    case 2: refusing([&] { OrvoRecords::decodeLayout(text); }); break;
    case 3: refusing([&] { OrvoRecords::decodeText(text); }); break;
    case 4:
        refusing([&] {
            const OrvoDesign design = OrvoRecords::decodeDesign(text);
            if (design.at <= 0 || (design.date && *design.date <= 0) || (design.icons && design.icons->empty()))
                std::abort();
        });
        break;
    case 5:
        (void)BoardClaims::read(text);
        refusing([&] { BoardClaims::boardEpoch(text); });
        refusing([&] { BoardClaims::checkBoardToken(text, "uid-1", "host-1"); });
        break;
    }
    return 0;
}
