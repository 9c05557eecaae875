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
#include <functional>
#include <memory>
#include <string>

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

// The spans of a range of the text.
MDSpans parseInline(const icu::UnicodeString& text, Range r);

// Receives each top-level block of a parse as soon as it is whole, to keep or to use up.
using BlockSink = std::function<void(MDBlock&&)>;

// MarkdownBlocks::parse, handing the blocks over one by one in document order instead of as a list.
void parseBlocks(const std::string& text, const BlockSink& sink);

}  // namespace quillmere::core::markdown
