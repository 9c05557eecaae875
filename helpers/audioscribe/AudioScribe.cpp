/*
 * Turns a recording read from a descriptor into a JSON array of timed text lines. One run looks up
 * the transcriber, reads the whole input, decodes it to the transcriber's format, cuts it into
 * pieces, has them analysed and encodes the collected lines. A refusal at any of these steps
 * travels as an exception to the outermost call, which turns it into status 1. Output starts only
 * once the whole answer exists, so a failed recognition writes nothing.
 */
#include "helpers/audioscribe/AudioScribe.h"

#include "core/documents/JSONValue.h"
#include "crypto/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <unistd.h>

namespace quillmere::helpers::AudioScribe {

std::string readInput(int fd) {
    std::string data;
    char buffer[65536];
    // One byte more than the limit is enough to know the input is too long; the rest is never read.
    while (data.size() <= maximumInputBytes) {
        // The loop condition keeps this at 1 or more, so a read of 0 bytes can only mean end of
        // input. With 4,194,304 bytes held it asks for exactly one more.
        const std::size_t want = std::min(sizeof buffer, maximumInputBytes + 1 - data.size());
        const ssize_t n = read(fd, buffer, want);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure::invalidAudio;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    if (data.empty() || data.size() > maximumInputBytes) throw Failure::invalidAudio;
    return data;
}

std::vector<PCMBuffer> cut(const PCMBuffer& buffer) {
    const double chunkFrames = buffer.format.sampleRate * 10;
    // Written as a negation so that a NaN rate is refused too. The bounds keep the cast below
    // defined, and the channel test must come before frameLength(), which divides by the channel
    // count.
    if (!(chunkFrames >= 1 && chunkFrames <= UINT32_MAX) || buffer.format.channels < 1) throw Failure::invalidAudio;
    const auto chunk = static_cast<std::uint32_t>(chunkFrames);
    const auto channels = static_cast<std::size_t>(buffer.format.channels);
    std::vector<PCMBuffer> pieces;
    const std::uint32_t frames = buffer.frameLength();
    for (std::uint32_t offset = 0; offset < frames;) {
        // At 16000 Hz a chunk is 160,000 frames, so 400,000 frames give pieces of 160,000, 160,000
        // and 80,000. An empty buffer gives no pieces.
        const std::uint32_t length = std::min(chunk, frames - offset);
        PCMBuffer piece{buffer.format, {}};
        // Offsets count frames; multiplying by the channels keeps interleaved frames whole.
        const auto begin = buffer.samples.begin() + static_cast<std::ptrdiff_t>(offset * channels);
        piece.samples.assign(begin, begin + static_cast<std::ptrdiff_t>(length * channels));
        pieces.push_back(std::move(piece));
        offset += length;
    }
    return pieces;
}

namespace {

// White space and line breaks: the separators (Zs, Zl, Zp), the controls U+0009 to U+000D and U+0085.
bool isSpaceOrBreak(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// Steps over whole code points from both ends, so a multi-byte space is removed entirely. Text of
// nothing but white space comes back empty.
std::string trimmed(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0, end = length;
    while (begin < end) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isSpaceOrBreak(c)) break;
        begin = next;
    }
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (c < 0 || !isSpaceOrBreak(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace

std::vector<Line> collect(const std::vector<TranscriberResult>& results) {
    std::vector<Line> lines;
    for (const auto& result : results) {
        // Checked before anything is dropped: one ill-formed text refuses the whole recording.
        if (!crypto::isValidUtf8(result.text)) throw Failure::invalidAudio;
        std::string text = trimmed(result.text);
        if (text.empty() || !std::isfinite(result.startSeconds)) continue;
        // A start before zero becomes 0; 1.5006 s becomes 1501 ms after rounding.
        const double ms = std::max(0.0, result.startSeconds * 1000);
        // Past 2^63 ms no recording reaches; refuse rather than wrap.
        if (!(ms < 9.2e18)) throw Failure::invalidAudio;
        lines.push_back({std::llround(ms), std::move(text)});
    }
    return lines;
}

std::string encode(const std::vector<Line>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"start_ms\":";
        // The longest 64-bit value takes 20 characters, so the conversion always fits.
        char digits[24];
        out.append(digits, std::to_chars(digits, digits + sizeof digits, lines[i].start_ms).ptr);
        out += ",\"text\":";
        core::appendJSONString(out, lines[i].text, true);
        out += '}';
    }
    out += ']';
    return out;
}

namespace {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string recognize(const std::vector<std::string>& arguments, int input, const ModelLookup& installedModel,
    const icu::Locale& locale) {
    // The model comes first, so "--check" tests what a real run needs.
    const std::unique_ptr<Transcriber> transcriber = installedModel(locale);
    if (!transcriber) throw Failure::unavailable;
    // Answers before the input is touched. Any further argument makes this an ordinary run.
    if (arguments.size() == 2 && arguments[1] == "--check") return "[]";
    const std::string data = readInput(input);
    const PCMBuffer buffer = decode(data, transcriber->format());
    return encode(collect(transcriber->analyze(cut(buffer))));
}

}  // namespace

int run(const std::vector<std::string>& arguments, int input, int output, const ModelLookup& installedModel,
    const icu::Locale& locale) {
    std::string answer;
    try {
        answer = recognize(arguments, input, installedModel, locale);
    } catch (...) {
        // Catches every exception, not only Failure, so none leaves the program by another way.
        return 1;
    }
    return writeAll(output, answer) ? 0 : 1;
}

}  // namespace quillmere::helpers::AudioScribe
