// The share box's readers of the files another process writes: "active" (two strings) and "tasks"
// (sealed, then a list of destinations). The first byte picks the reader; for "tasks" the rest is
// tried both as sealed bytes and, sealed here first, as the list inside.
#include "fuzz/FuzzScratch.h"
#include "host/shares/MacShareBox.h"
#include "platform/keychain/MemoryKeychain.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

using namespace quillmere;

namespace {

const host::MacShareBox& box() {
    static platform::MemoryKeychain keychain;
    static const fuzz::Scratch folder("fuzz-share-box");
    static const host::MacShareBox opened =
        host::MacShareBox::open({folder.path(), &keychain, std::string("G")}, "u", "h", true);
    return opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        try {
            const auto [uid, hostId] = host::MacShareBox::readActive(bytes);
            (void)uid;
            (void)hostId;
        } catch (const std::exception&) { }
        return 0;
    }
    const auto& b = box();
    (void)b.openTasks(bytes);
    const auto sealed = b.spool().board().sealBytes(b.tasksPath(), crypto::bytesOf(bytes));
    const auto tasks = b.openTasks(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()));
    for (const auto& task : tasks)
        if (task.id.size() > size) std::abort();
    return 0;
}
