// Feeds the same bytes to the command document, account overview and onboarding readers (as JSON)
// and to the code-block text rules (as a chat message and as command output). Properties: a JSON
// object always reads as a command document and writes back to an equal one; the other readers
// fail only with the reader's error; the code blocks found equal the per-block counts;
// revealing invisible characters twice changes nothing more; the result text has its fixed lead.
#include "core/canvas/CodeBlocks.h"
#include "core/documents/AccountInfo.h"
#include "core/documents/CommandBlock.h"
#include "core/documents/CommandDoc.h"
#include "core/documents/MacTools.h"
#include "core/documents/OnboardingClaim.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillmere::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    try {
        const JSONValue value = readWireJSON(bytes);
        (void)MacToolsOffDoc::parse(&value);
        // The overview and the claim may refuse a value, but only with the reader's error.
        try {
            const AccountInfo info = wire::fromJSON<AccountInfo>(value);
            if (info.runsOnMac() != (info.topics().size() == 5)) std::abort();
        } catch (const CoreError&) { }
        try {
            (void)wire::fromJSON<OnboardingClaim>(value);
        } catch (const CoreError&) { }
        if (value.objectValue()) {
            const CommandDoc doc = wire::fromJSON<CommandDoc>(value);
            if (wire::decode<CommandDoc>(wire::encode(doc)) != doc) std::abort();
            (void)CommandBlock::view(doc, std::nullopt, INT64_MAX);
            (void)CommandBlock::view(doc, CommandBlock::Local{"x", INT64_MIN, true}, INT64_MIN);
            (void)CommandBlock::typing(doc, [](std::int64_t at) { return std::to_string(at); });
            (void)CommandBlock::sendResultText(doc.command, doc);
        }
    } catch (const CoreError&) {
        // Not JSON, or too deep: refusing it is the reader's answer.
    }

    const std::string text(bytes);
    const auto refs = CommandBlock::codeBlocks(text);
    std::int64_t counted = 0;
    for (const auto& block : MarkdownBlocks::parse(text)) counted += CommandBlock::codeBlockCount(block);
    if (counted != static_cast<std::int64_t>(refs.size())) std::abort();
    for (size_t i = 0; i < refs.size(); ++i)
        if (refs[i].index() != static_cast<std::int64_t>(i)) std::abort();

    const std::string shown = CommandBlock::revealInvisible(text);
    if (CommandBlock::revealInvisible(shown) != shown) std::abort();
    (void)CommandBlock::lineData(text);
    const std::string result =
        CommandBlock::sendResultText(text, CommandState::succeeded, 0, std::nullopt, text, false, std::nullopt);
    if (!result.starts_with("I ran this myself:\n")) std::abort();
    return 0;
}
