// A skill's "SKILL.md" is anyone's text: the front-matter reader must answer for any bytes, the
// same way twice, without crashing.
#include "host/tools/WorkFolders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto first = quillmere::host::Skills::frontMatter(text);
    if (first != quillmere::host::Skills::frontMatter(text)) std::abort();
    if (!text.starts_with("---") && !text.starts_with(" ") && !text.starts_with("\t") && !first.empty()) std::abort();
    return 0;
}
