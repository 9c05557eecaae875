#pragma once
// What the block and inline Markdown parsers share: the trimming rule, compiled patterns, one
// character (grapheme) iterator per thread, and the inline parser over a range of a UTF-16 text, so
// block texts reach it without being copied.
#include "core/canvas/MarkdownBlocks.h"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The range as UTF-8, an unpaired surrogate as U+FFFD, as an MDString or an MDHeapString.
template <class Text = MDString> Text utf8(const icu::UnicodeString& text, Range r);

// This thread's character (grapheme cluster) iterator.
icu::BreakIterator& characters();

// True when every code unit of the text is a character of its own, so the iterator need not run: no
// surrogates, no CR before LF, and no code point that the grapheme rules join to a neighbour
// (extenders, joiners, spacing marks, prepends, Hangul jamo, regional indicators). A false answer
// only means the iterator must decide.
bool everyUnitIsACharacter(const icu::UnicodeString& text);

// Items as they are made, in chunks of exactly reserved room that double from a few items up to a
// bound, and at the end moved into a list of their exact size, each chunk going as it empties. The
// chunks' free room is never more than the items held, nor more than one bounded chunk, so gathering
// holds at most about twice the items, and a small list a small multiple of a few items. A list grown
// by doubling would, at its last growth, hold three times the items (a long run of empty code spans,
// a text of one-line paragraphs), and chunks of a fixed size would cost a small text several times
// its size.
template <class T> class Gathered {
public:
    void push_back(T item) {
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            const std::size_t room = chunks_.empty() ? kFirst : std::min(kMost, 2 * chunks_.back().capacity());
            chunks_.emplace_back().reserve(room);
        }
        chunks_.back().push_back(std::move(item));
        ++count_;
    }

    std::vector<T> take() {
        if (chunks_.size() == 1 && chunks_.front().size() == chunks_.front().capacity()) return finish();
        std::vector<T> out;
        out.reserve(count_);
        for (std::vector<T>& chunk : chunks_) {
            for (T& t : chunk) out.push_back(std::move(t));
            std::vector<T>().swap(chunk);
        }
        finish();
        return out;
    }

    // The same, into a fixed list.
    MDArray<T> takeArray() {
        std::size_t chunk = 0, next = 0;
        MDArray<T> out = MDArray<T>::made(count_, [&] {
            while (next == chunks_[chunk].size()) {
                std::vector<T>().swap(chunks_[chunk++]);
                next = 0;
            }
            return std::move(chunks_[chunk][next++]);
        });
        finish();
        return out;
    }

private:
    static constexpr std::size_t kFirst = 4;
    static constexpr std::size_t kMost = 256;

    // Empties the gathering; the first chunk, when it is the only one and full, is the list.
    std::vector<T> finish() {
        std::vector<T> only;
        if (chunks_.size() == 1) only = std::move(chunks_.front());
        std::vector<std::vector<T>>().swap(chunks_);
        count_ = 0;
        return only;
    }

    std::vector<std::vector<T>> chunks_;
    std::size_t count_ = 0;
};

// The spans of a range of the text.
MDSpans parseInline(const icu::UnicodeString& text, Range r);

// Receives each top-level block of a parse as soon as it is whole, to keep or to use up.
using BlockSink = std::function<void(MDBlock&&)>;

// MarkdownBlocks::parse, handing the blocks over one by one in document order instead of as a list.
void parseBlocks(const std::string& text, const BlockSink& sink);

}  // namespace quillmere::core::markdown
