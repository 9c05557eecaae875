// The share sheet reading arbitrary shared items: a title, a content text and attachments whose
// types and data come from the input. Types are drawn from a table of likely ones or taken as raw
// text; every read must end in content or one of the sheet's read-failure texts, never in a crash.
#include "fuzz/FuzzScratch.h"
#include "platform/clock/ManualClock.h"
#include "platform/images/QtImageCodec.h"
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/MemoryKeychain.h"
#include "share-extension/MacSheet.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace quillmere;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::string text(size_t length) {
        length = std::min(length, size - at);
        std::string out(reinterpret_cast<const char*>(data + at), length);
        at += length;
        return out;
    }
    std::string shortText() { return text(byte()); }
    std::string longText() {
        const size_t length = byte() | (size_t(byte()) << 8);
        return text(length);
    }
};

const char* const kTypes[] = {"text/uri-list", "text/plain", "image/png", "image/jpeg", "image/gif", "application/pdf",
    "text/html", "application/octet-stream", "image/svg+xml", "no/such-type"};

platform::MemoryKeychain& keychain() {
    static platform::MemoryKeychain made;
    return made;
}

host::ShareBoxPlace& place() {
    static int argc = 1;
    static char name[] = "fuzz_share_sheet_load";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static const fuzz::Scratch folder("fuzz-share-sheet");
    static host::ShareBoxPlace made = [] {
        keychain().setDelay(std::chrono::milliseconds(0));
        host::ShareBoxPlace p{folder.path(), &keychain(), std::string("G")};
        const auto box = host::MacShareBox::open(p, "u", "h", true);
        box.writeActive();
        box.writeTasks({{.id = "T1", .title = "Task"}});
        return p;
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    share::ShareInput input;
    const uint8_t flags = in.byte();
    if (flags & 1) input.title = in.shortText();
    if (flags & 2) input.contentText = in.shortText();
    const int attachments = in.byte() % 4;
    for (int i = 0; i < attachments; ++i) {
        share::ShareAttachment a;
        const int types = in.byte() % 4;
        for (int t = 0; t < types; ++t) {
            const uint8_t pick = in.byte();
            const std::string type = pick < std::size(kTypes) ? kTypes[pick] : in.shortText();
            a.types.push_back(type);
            if (in.byte() & 1) {
                const std::string bytes = in.longText();
                a.data.emplace(type, crypto::Bytes(bytes.begin(), bytes.end()));
            }
        }
        if (in.byte() & 1) a.suggestedName = in.shortText();
        input.attachments.push_back(std::move(a));
    }

    platform::ManualClock clock;
    const platform::QtImageCodec codec;
    // The keyring's worker the sheet reads the box's key through, one for each input so its thread
    // (and what the thread keeps) ends with it; its answers come through the event loop.
    platform::KeychainQueue keyring(std::shared_ptr<platform::Keychain>(std::shared_ptr<void>(), &keychain()));
    share::MacSheet sheet(place(), keyring, clock, codec);
    sheet.load(input);
    while (sheet.reading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (const auto& error = sheet.error()) {
        const bool known = *error == share::MacSheet::readFailureText || *error == share::MacSheet::badLinkText ||
            *error == share::MacSheet::unknownKindText || error->starts_with("Couldn’t read “") ||
            error->starts_with("Couldn’t find “");
        if (!known) std::abort();
    }
    if (!sheet.error() && !sheet.box()) std::abort();
    for (const auto& file : sheet.files())
        if (file.name.empty() || file.mime.empty()) std::abort();
    return 0;
}
