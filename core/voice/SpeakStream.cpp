/*
 * Decodes one line of the audio stream into a typed event, and its audio bytes into float samples.
 * parse reads the JSON object, picks the event by its "t" member and leaves most fields to the
 * small readers above it, which answer none for a missing member. The bytes of an audio event then
 * go to floats, whose carry the caller keeps between chunks and passes on in stream order. The
 * clock and heading functions at the end hold no state and do not depend on the stream.
 */
#include "core/voice/SpeakStream.h"

#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"
#include "core/text/TextRules.h"
#include "core/share-delivery/SharedLink.h"
#include "core/voice/ListeningText.h"
#include "crypto/StandardBase64.h"

#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quillmere::core {
namespace {

std::optional<std::string> optionalString(const JSONObject& object, std::string_view key) {
    if (const auto* s = stringMember(object, key)) return *s;
    return std::nullopt;
}

// Integer fields take any number with its fraction cut toward zero, and the booleans as 1 and 0;
// a number outside the 64-bit range is no integer.
std::optional<std::int64_t> integerAt(const JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (auto b = it->second.boolValue()) return *b ? 1 : 0;
    // For example, 2.9 gives 2 and -2.9 gives -2.
    if (auto d = it->second.doubleValue()) return toInt64(*d, IntRounding::towardZero);
    return std::nullopt;
}

// Reads booleans as integerAt does, but keeps the fraction of a number.
std::optional<double> numberAt(const JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (auto b = it->second.boolValue()) return *b ? 1.0 : 0.0;
    return it->second.doubleValue();
}

// Only an https address with a host names a recording the client may fetch.
std::optional<std::string> recordingAddress(const std::string* text) {
    if (!text || text->empty()) return std::nullopt;
    const auto parts = URLParts::parse(*text);
    if (!parts || !parts->host || parts->host->empty()) return std::nullopt;
    // Schemes are case-insensitive, so a lowercased copy is compared and "HTTPS" passes. The
    // address itself is returned exactly as it came.
    std::string scheme = parts->scheme;
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (scheme != "https") return std::nullopt;
    return *text;
}

SpeakEvent metaOf(const JSONObject& o) {
    SpeakMeta meta;
    meta.title = optionalString(o, "title");
    meta.kicker = optionalString(o, "kicker");
    meta.rev = integerAt(o, "rev");
    if (const auto* depth = stringMember(o, "depth")) meta.depth = fromString<SpeakDepth>(*depth);
    // The flag may come as a boolean or as a number, of which just 1 means true. Any other type
    // leaves the default, false.
    if (auto it = o.find("cached"); it != o.end()) {
        if (auto b = it->second.boolValue())
            meta.cached = *b;
        else if (auto d = it->second.doubleValue())
            meta.cached = *d == 1;
    }
    meta.estMs = integerAt(o, "est_ms");
    // A missing, zero or negative rate keeps the default of 1, so the rate in the event is above
    // zero.
    if (auto rate = numberAt(o, "rate"); rate && *rate > 0) meta.rate = *rate;
    return meta;
}

}  // namespace

namespace SpeakStream {

std::optional<SpeakEvent> parse(std::string_view line) {
    // The limit applies to the raw line, surrounding whitespace included, and is checked before
    // the trimmed copy is made.
    if (line.size() > maxLineBytes) return std::nullopt;
    const std::string trimmed = text::trimmedWhitespace(line);
    if (trimmed.empty()) return std::nullopt;
    JSONValue value;
    try {
        value = readWireJSON(trimmed);
    } catch (const CoreError&) {
        // Malformed JSON drops this one line and the caller can go on with the next; exceptions
        // other than CoreError pass through.
        return std::nullopt;
    }
    const JSONObject* object = value.objectValue();
    if (!object) return std::nullopt;
    const std::string* type = stringMember(*object, "t");
    if (!type) return std::nullopt;
    const JSONObject& o = *object;
    if (*type == "meta") return metaOf(o);
    if (*type == "s") {
        SpeakSentence sentence;
        // A sentence without a number counts as sentence 0, and one without text is still an
        // event, with empty text.
        sentence.i = integerAt(o, "i").value_or(0);
        if (const auto* text = stringMember(o, "text")) sentence.text = *text;
        return sentence;
    }
    if (*type == "a") {
        const auto* pcm = stringMember(o, "pcm");
        // Audio with no samples member or with undecodable base64 yields no event at all, unlike a
        // sentence without text.
        if (!pcm) return std::nullopt;
        auto bytes = crypto::StandardBase64::decode(*pcm);
        if (!bytes) return std::nullopt;
        return SpeakAudio{integerAt(o, "i").value_or(0), std::move(*bytes)};
    }
    // A rejected address empties just the url; the end event still arrives, so the client learns
    // that the stream is complete.
    if (*type == "end") return SpeakEnd{recordingAddress(stringMember(o, "url")), integerAt(o, "duration_ms")};
    if (*type == "error") {
        SpeakError error;
        const auto* code = stringMember(o, "code");
        error.code = code ? *code : "error";
        error.message = optionalString(o, "message");
        return error;
    }
    return std::nullopt;
}

// Converts 16-bit samples to floats from -1 up to just below 1. Three bytes with an empty carry
// give one sample and leave one byte; a next chunk of three bytes then completes that sample and
// adds another. An empty chunk leaves the carry as it was.
std::vector<float> floats(std::string_view data, std::vector<std::uint8_t>& carry) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    const std::size_t total = carry.size() + data.size();
    std::vector<float> out(total / 2);
    std::size_t at = 0;  // next unread byte of data
    std::size_t k = 0;
    if (!carry.empty() && !data.empty()) {
        // The carried byte is the low half and the new byte the high half. Bytes 0x00 and 0x80
        // make 0x8000, which is -32768 as a signed sample and -1.0 as a float.
        const auto sample = static_cast<std::int16_t>(carry[0] | (bytes[0] << 8));
        out[k++] = static_cast<float>(sample) / 32768.0f;
        at = 1;
        carry.clear();
    }
    // Whole samples in one plain loop the compiler can vectorize; 1/32768 is exact, so multiplying
    // gives the same floats as dividing.
    const std::size_t pairs = (data.size() - at) / 2;
    const std::uint8_t* in = bytes + at;
    float* o = out.data() + k;
    for (std::size_t j = 0; j < pairs; ++j) {
        std::int16_t sample;
        // memcpy is used because the data may start at an odd address after the carried byte,
        // where reading through an int16_t pointer would be undefined.
        if constexpr (std::endian::native == std::endian::little)
            std::memcpy(&sample, in + 2 * j, 2);
        else
            sample = static_cast<std::int16_t>(in[2 * j] | (in[2 * j + 1] << 8));
        o[j] = static_cast<float>(sample) * (1.0f / 32768.0f);
    }
    at += 2 * pairs;
    if (at < data.size()) carry.assign(1, bytes[at]);
    return out;
}

std::vector<float> floats(std::span<const std::uint8_t> data, std::vector<std::uint8_t>& carry) {
    return floats(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), carry);
}

}  // namespace SpeakStream

std::string playerClock(double seconds) {
    std::int64_t whole = 0;
    // Converting a double beyond the 64-bit range is undefined, so values from 9.2e18, just below
    // 2^63, are clamped first. Fractions are cut: 75.9 seconds read 1:15, and 3600 read 60:00.
    if (std::isfinite(seconds) && seconds > 0)
        whole = seconds >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds);
    char text[48];
    std::snprintf(
        text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
    return text;
}

SpeakTitle speakTitle(PlayKind kind, std::string_view taskTitle, std::optional<SpeakDepth> depth,
    const std::optional<std::string>& clipTitle) {
    std::string task = listening::cleanedWords(taskTitle);
    if (task.empty()) task = "Untitled";
    switch (kind) {
    case PlayKind::canvas: return {"Canvas \u00b7 " + std::string(word(depth.value_or(SpeakDepth::summary))), task};
    case PlayKind::reply: return {"Latest reply", task};
    // Here the task moves to the small line and the clip's own title takes the main one. A title
    // that is missing, or empty after cleaning, becomes "Audio".
    case PlayKind::clip: {
        std::string title = clipTitle ? listening::cleanedWords(*clipTitle) : std::string();
        if (title.empty()) title = "Audio";
        return {"Attached audio \u00b7 " + task, title};
    }
    }
    // Reached just for a value outside the enumerators; it reads as a reply.
    return {"Latest reply", task};
}

}  // namespace quillmere::core
