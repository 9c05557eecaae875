#pragma once
// What the block and inline Markdown parsers share: the trimming rule, compiled patterns, one
// character (grapheme) iterator per thread, and the inline parser over a range of a UTF-16 text, so
// block texts reach it without being copied.
#include "core/canvas/MarkdownBlocks.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::core::markdown {

// Compiles a constant pattern with no options; a failure is a programming error and stops the process.
std::unique_ptr<icu::RegexPattern> compilePattern(const char* source);

// A matcher of a shared pattern for this thread's use only.
std::unique_ptr<icu::RegexMatcher> matcherOf(const icu::RegexPattern& pattern);

// Tab and the Unicode space separators; line breaks are not trimmed.
bool isTrimmable(UChar32 c);

struct Range {
    int32_t start = 0;
    int32_t end = 0;
    int32_t length() const { return end - start; }
};

// The range without trimmable characters at either end.
Range trimmed(const icu::UnicodeString& text, Range r);

// A read-only view of a range of the text; valid while the text lives and is not changed.
icu::UnicodeString view(const icu::UnicodeString& text, Range r);

std::string utf8(const icu::UnicodeString& text, Range r);

// This thread's character (grapheme cluster) iterator.
icu::BreakIterator& characters();

// True when every code unit of the text is a character of its own, so the iterator need not run: no
// surrogates, no CR before LF, and no code point that the grapheme rules join to a neighbour
// (extenders, joiners, spacing marks, prepends, Hangul jamo, regional indicators). A false answer
// only means the iterator must decide.
bool everyUnitIsACharacter(const icu::UnicodeString& text);

// Items as they are made: in a list while they are few, in chunks once they are many, and at the end
// moved into a list of their exact size, each chunk going as it empties. A list grown by doubling
// would, at its last growth, hold three times the items (a long run of empty code spans, a text of
// one-line paragraphs); chunks from the first item would cost a small text several times its size.
template <class T> class Gathered {
public:
    void push_back(T item) {
        if (many_.empty() && few_.size() < kFew) {
            few_.push_back(std::move(item));
            return;
        }
        if (many_.empty()) {
            for (T& t : few_) many_.push_back(std::move(t));
            std::vector<T>().swap(few_);
        }
        many_.push_back(std::move(item));
    }

    std::vector<T> take() {
        if (many_.empty()) return std::move(few_);
        std::vector<T> out;
        out.reserve(many_.size());
        while (!many_.empty()) {
            out.push_back(std::move(many_.front()));
            many_.pop_front();
        }
        return out;
    }

private:
    static constexpr std::size_t kFew = 256;
    std::vector<T> few_;
    std::deque<T> many_;
};

// The spans of a range of the text.
MDSpans parseInline(const icu::UnicodeString& text, Range r);

// Receives each top-level block of a parse as soon as it is whole, to keep or to use up.
using BlockSink = std::function<void(MDBlock&&)>;

// MarkdownBlocks::parse, handing the blocks over one by one in document order instead of as a list.
void parseBlocks(const std::string& text, const BlockSink& sink);

}  // namespace quillmere::core::markdown
