// A sign-in command's output is another program's bytes, arriving in any chunking: whatever the
// chunks, the page address and the code prompt found must equal a search of the whole text.
#include "host/providers/SignInOutput.h"

#include <unicode/regex.h>
#include <unicode/ucnv.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using quillmere::host::SignInOutput;

// Decodes the text in one call, so no character is ever split; ICU's default handling turns
// malformed UTF-8 into U+FFFD rather than an error, so arbitrary bytes don't trip the abort below.
icu::UnicodeString decodeWhole(const char* bytes, std::size_t size) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("UTF-8", &status);
    if (U_FAILURE(status)) std::abort();
    // UTF-8 never yields more UTF-16 units than it has bytes (four bytes give at most a pair), so
    // the size plus a little room is enough.
    std::vector<UChar> buffer(size + 8);
    const int32_t length = ucnv_toUChars(
        converter, buffer.data(), static_cast<int32_t>(buffer.size()), bytes, static_cast<int32_t>(size), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) std::abort();
    return icu::UnicodeString(buffer.data(), length);
}

// Gives the first match as a half-open range of UTF-16 units, not bytes: five units found at 10
// give (10, 15). The matcher refers to both the pattern and the text without copying, so both must
// outlive it.
std::optional<std::pair<int32_t, int32_t>> search(const char* pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
    if (U_FAILURE(status)) std::abort();
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(text, status));
    if (!matcher->find(status)) return std::nullopt;
    return std::make_pair(matcher->start(status), matcher->end(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte shapes the chunking; the rest is the output.
    unsigned seed = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    SignInOutput output;
    for (std::size_t at = 0; at < length;) {
        seed = seed * 1103515245u + 12345u;
        // Chunks run from 1 to 17 bytes, cut to what is left, so the loop always advances and
        // multi-byte characters can be split. A first byte of 1 makes the seed 1103527590, whose
        // upper bits are 16838, and 16838 % 17 is 8: a chunk of 9. The same input always replays
        // the same chunks.
        const std::size_t chunk = std::min<std::size_t>(length - at, 1 + (seed >> 16) % 17);
        output.feed(std::string_view(text + at, chunk));
        at += chunk;
    }
    // The results are read only after this, because the whole-text search also knows where the
    // text ends.
    output.finish();

    const icu::UnicodeString whole = decodeWhole(text, length);
    std::optional<std::string> expectedURL;
    // The expected values use SignInOutput's own patterns and address reader, so changing those
    // moves the expectation too; what is tested is the chunking.
    if (const auto found = search(SignInOutput::addressPattern, whole))
        expectedURL = SignInOutput::readAddress(icu::UnicodeString(whole, found->first, found->second - found->first));
    const bool expectedPrompt = search(SignInOutput::promptPattern, whole).has_value();
    // Comparing optionals also catches an address found on one side only.
    if (output.pageURL() != expectedURL) std::abort();
    if (output.asksForCode() != expectedPrompt) std::abort();
    return 0;
}
