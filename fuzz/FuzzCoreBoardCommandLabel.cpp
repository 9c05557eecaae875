// Any text through the command label and the background line: nothing crashes, a label is at most 48
// characters and valid UTF-8 text gives valid UTF-8 back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/board/BackgroundLine.h"
#include "core/text/TextRules.h"
#include "crypto/Utf8.h"

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string label = BackgroundLine::commandLabel(text);
    if (text::firstCharacters(label, 48) != label) {
        std::abort();
    }
    if (quillmere::crypto::isValidUtf8(text) && !quillmere::crypto::isValidUtf8(label)) {
        std::abort();
    }
    return 0;
}
