#include "core/orvo/OrvoText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <optional>

namespace quillmere::core::orvotext {
namespace {

std::size_t codePoints(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

icu::BreakIterator* characters() {
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(b) : nullptr;
    }();
    return iterator.get();
}

// The byte offset after the first `count` characters, or none when the text has no more than that.
std::optional<std::size_t> cutAt(std::string_view utf8, std::size_t count) {
    if (codePoints(utf8) <= count) return std::nullopt;
    icu::BreakIterator* breaks = characters();
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (breaks == nullptr || U_FAILURE(status)) {
        utext_close(text);
        return std::nullopt;
    }
    breaks->setText(text, status);
    std::optional<std::size_t> cut;
    if (U_SUCCESS(status)) {
        breaks->first();
        std::size_t seen = 0;
        for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next()) {
            if (++seen == count) {
                if (static_cast<std::size_t>(end) < utf8.size()) cut = static_cast<std::size_t>(end);
                break;
            }
        }
        if (count == 0 && !utf8.empty()) cut = 0;
    }
    // The iterator must not keep a pointer into this text.
    UText* none = utext_openUTF8(nullptr, "", 0, &status);
    breaks->setText(none, status);
    utext_close(none);
    utext_close(text);
    return cut;
}

}  // namespace

bool charactersWithin(std::string_view utf8, std::size_t limit) { return !cutAt(utf8, limit); }

std::string firstCharacters(std::string_view utf8, std::size_t count) {
    const auto cut = cutAt(utf8, count);
    return std::string(cut ? utf8.substr(0, *cut) : utf8);
}

std::string_view trimmedSpacesTabs(std::string_view utf8) {
    std::size_t first = 0, last = utf8.size();
    while (first < last && (utf8[first] == ' ' || utf8[first] == '\t')) ++first;
    while (last > first && (utf8[last - 1] == ' ' || utf8[last - 1] == '\t')) --last;
    return utf8.substr(first, last - first);
}

}  // namespace quillmere::core::orvotext
