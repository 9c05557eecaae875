/*
 * Builds a character break iterator per thread on first use and keeps it; a failed creation is
 * kept as null and not tried again.
 */
#include "core/text/Graphemes.h"

#include <unicode/locid.h>

namespace quillmere::core::text {

icu::BreakIterator* characterBreaks() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) b.reset();
        return b;
    }();
    return iterator.get();
}

}  // namespace quillmere::core::text
