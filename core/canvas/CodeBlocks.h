#pragma once
// The code blocks of a message as the chat's Markdown cuts it (fenced blocks, those inside quotes
// included), in order, for the command rules of core/documents/CommandBlock.h.
#include "core/canvas/MarkdownBlocks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::core::CommandBlock {

// One code block of a message; only codeBlocks makes it.
class CodeBlockRef {
public:
    std::int64_t index() const { return index_; }
    const std::optional<std::string>& lang() const { return lang_; }
    const std::string& text() const { return text_; }
    bool operator==(const CodeBlockRef&) const = default;

private:
    friend std::vector<CodeBlockRef> codeBlocks(const std::string& markdown);
    CodeBlockRef(std::int64_t index, std::optional<std::string> lang, std::string text)
        : index_(index), lang_(std::move(lang)), text_(std::move(text)) { }
    std::int64_t index_;
    std::optional<std::string> lang_;
    std::string text_;
};

std::vector<CodeBlockRef> codeBlocks(const std::string& markdown);
std::int64_t codeBlockCount(const MDBlock& block);

}  // namespace quillmere::core::CommandBlock
