// The tools file is edited by hand: whatever the reader accepts must write back to bytes that read
// as the same tools and write again to the same bytes, so a save never drifts or loses a member.
#include "host/tools/ToolsFile.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using nlohmann::json;
using namespace quillmere::host;

// What a save does to the file: every tool rewritten from its record, everything else kept.
std::string saved(json top) {
    const auto servers = top.find("servers");
    if (servers != top.end() && servers->is_object()) {
        json rebuilt = *servers;
        for (const auto& tool : ToolsFile::entries(top)) rebuilt[tool.name] = tool.jsonObject();
        *servers = std::move(rebuilt);
    }
    return ToolsFile::fileBytes(std::move(top));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto top = ToolsFile::parse(bytes);
    if (!top || !top->is_object()) return 0;
    const std::string first = saved(*top);
    const auto reread = ToolsFile::parse(first);
    if (!reread || !reread->is_object()) std::abort();
    const std::string second = saved(*reread);
    if (second != first) std::abort();
    if (ToolsFile::entries(*ToolsFile::parse(second)) != ToolsFile::entries(*reread)) std::abort();
    return 0;
}
