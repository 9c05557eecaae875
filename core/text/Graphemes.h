// Grapheme clusters (user-perceived characters) under the root locale's break rules, so that the
// desktop's locale never changes a count or a cut.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace quillmere::core::text {

// This thread's character break iterator, made once per thread; null when ICU has no break rules.
// One walk at a time: a caller sets its text, walks, and calls nothing that walks characters
// before it is done.
icu::BreakIterator* characterBreaks();

// Calls f(start, end) with the byte range of each grapheme cluster of a UTF-8 text, walked in place
// (a huge text is neither copied nor converted), until f returns false; f must not walk characters
// itself. False when the text could not be walked (no break rules), and then f was not called.
template <class F> bool eachGraphemeUTF8(std::string_view utf8, F&& f) {
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status), &utext_close);
    if (U_FAILURE(status)) return false;
    breaks->setText(text.get(), status);
    if (U_FAILURE(status)) return false;
    bool walking = true;
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); walking && end != icu::BreakIterator::DONE; end = breaks->next()) {
        walking = f(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
        start = end;
    }
    // The iterator outlives this text: it must keep no pointer into it.
    std::unique_ptr<UText, decltype(&utext_close)> none(utext_openUTF8(nullptr, "", 0, &status), &utext_close);
    breaks->setText(none.get(), status);
    return true;
}

}  // namespace quillmere::core::text
