/*
 * Flattens parsed Markdown into its code blocks in document order, descending into quotes, with
 * one shared walk behind both the listing and the count.
 */
#include "core/canvas/CodeBlocks.h"

namespace quillmere::core::CommandBlock {

namespace {

// Quotes nest no deeper than the parser lets them, so the walk's depth is bounded.
void collect(const MDBlock& block, std::vector<std::pair<std::optional<std::string>, std::string>>& out) {
    if (auto* code = std::get_if<MDCodeBlock>(&block.value)) {
        out.emplace_back(code->lang ? std::optional<std::string>(code->lang->str()) : std::nullopt, code->text.str());
    } else if (auto* quote = std::get_if<MDQuote>(&block.value)) {
        for (const auto& inner : quote->blocks) collect(inner, out);
    }
}

}  // namespace

std::vector<CodeBlockRef> codeBlocks(const std::string& markdown) {
    std::vector<std::pair<std::optional<std::string>, std::string>> found;
    for (const auto& block : MarkdownBlocks::parse(markdown)) collect(block, found);
    std::vector<CodeBlockRef> refs;
    refs.reserve(found.size());
    // The size before each push is the index, so a code block followed by a quote holding two more
    // gives 0, 1 and 2.
    for (auto& [lang, text] : found)
        refs.push_back(CodeBlockRef(static_cast<std::int64_t>(refs.size()), std::move(lang), std::move(text)));
    return refs;
}

// A code block counts 1, a quote the sum of its contents, anything else 0; added over a message's
// parsed blocks, this equals the size of codeBlocks.
std::int64_t codeBlockCount(const MDBlock& block) {
    std::vector<std::pair<std::optional<std::string>, std::string>> found;
    collect(block, found);
    return static_cast<std::int64_t>(found.size());
}

}  // namespace quillmere::core::CommandBlock
