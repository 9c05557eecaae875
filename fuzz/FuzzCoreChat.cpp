// The chat and tree text rules on any bytes, invalid UTF-8 included: none may crash, what goes
// through ICU comes out as well-formed UTF-8, and a pretty JSON text reads back as JSON.
// The input is split at 0x1F into the arguments of the rules that take several.
#include "core/chat/ApprovalSummary.h"
#include "core/chat/PrettyJSON.h"
#include "core/chat/SayOnce.h"
#include "core/chat/ToolWords.h"
#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/tree/TreeBrief.h"
#include "crypto/Utf8.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere::core;

namespace {

// Unlike assert, this still stops the fuzzer in a build with NDEBUG.
void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The piece is added before the end is tested, so even empty input gives one part, and "a"
    // followed by 0x1F gives "a" and an empty one.
    while (true) {
        const std::size_t end = bytes.find('\x1f', start);
        parts.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Indexes wrap round, so any number works: with two parts, part(7) is the second. The division
    // is valid because there is at least one part.
    auto part = [&](std::size_t i) -> const std::string& { return parts[i % parts.size()]; };

    if (auto line = ApprovalSummary::of(std::string(bytes))) require(quillmere::crypto::isValidUtf8(*line));

    if (auto pretty = PrettyJSON::formatDeep(bytes)) {
        try {
            const JSONValue value = readWireJSON(*pretty);
            require(value.arrayValue() || value.objectValue());
        } catch (const CoreError&) {
            // A refusal is a failure here, because the text being read is the formatter's own
            // output and not the raw input.
            std::abort();
        }
    }

    std::vector<SayOnce::Row> rows;
    static const char* kinds[] = {"error", "status", "message", "tool_call"};
    // Row 0 and each third one after it share "r1", the rest "r2"; the kind follows the length of
    // the part, so five bytes give "status".
    for (std::size_t i = 0; i < parts.size(); ++i)
        rows.push_back({i % 3 == 0 ? "r1" : "r2", kinds[parts[i].size() % 4], parts[i]});
    // The answer must hold one entry for each row, hidden or not.
    require(SayOnce::hidden(rows).size() == rows.size());

    const std::optional<std::string> subtypes[] = {std::nullopt, "mcp", "canvas", "web_search", "file_read"};
    (void)ToolWords::row(part(0), subtypes[size % 5]);
    (void)ToolWords::label(part(1));
    require(quillmere::crypto::isValidUtf8(ToolWords::appName(part(2))));
    (void)ToolWords::unquoteDoubled(part(3));
    (void)isRefusedBuiltinOutput(bytes);

    const TreeBrief::Needs needs[] = {TreeBrief::Needs::decision, TreeBrief::Needs::input, TreeBrief::Needs::nothing};
    // Five candidate options go in, while at most four may come out. The input size also picks the
    // need and the flag: size 7 gives input and false.
    if (auto brief = TreeBrief::checked(
            needs[size % 3], part(0), part(1), {part(2), part(3), part(4), part(5), part(6)}, part(7), size % 2 == 0)) {
        require(quillmere::crypto::isValidUtf8(brief->summary));
        require(brief->options.size() <= 4);
    }
    // Limits from 0 to 299 let the cut fall at many places, and the excerpt must stay valid UTF-8
    // even when the input is not.
    require(quillmere::crypto::isValidUtf8(TreeBrief::excerpt(bytes, static_cast<std::int64_t>(size % 300))));
    (void)TreeBrief::asksSomething(bytes);
    return 0;
}
