/*
 * Checks the reading of a spoken-audio stream that arrives as one JSON object per line, and the
 * small texts a player shows beside it. SpeakStream::parse turns a line into an event or into
 * nothing, and SpeakStream::floats turns 16-bit PCM chunks into samples, with the caller keeping a
 * carry buffer between calls. The remaining tests cover the clock text, the two-part heading and
 * the names of the play kinds. Malformed fields mostly fall back to defaults, while a line that is
 * no known event yields nothing.
 */
#include "core/voice/SpeakStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace quillmere::core {
namespace {

using Bytes = crypto::Bytes;

// One row of the parser table: the input line and the event it must give, where nullopt means the
// line is dropped. The name is printed on failure, since many lines look alike.
struct LineCase {
    const char* name;
    std::string line;
    std::optional<SpeakEvent> event;
};

TEST(SpeakStream, ParsesEachLine) {
    SpeakMeta plainMeta;
    // The input has rev 7.8 and cached 1: the fraction is cut off and the number 1 counts as true.
    SpeakMeta fullMeta{"Plan", "Canvas", 7, SpeakDepth::full, true, 1500, 1.25};
    // Only est_ms survives from this row, cut from 1500.9 to 1500. The depth "Brief" fails on its
    // capital letter, and rate 0, cached 2 and a numeric title are each treated as if absent.
    SpeakMeta briefWord;
    briefWord.estMs = 1500;
    // Numbers are cut toward zero, so i -2.7 gives -2, and 1e300, too large for an integer, gives
    // 0. Audio with missing, non-text or badly padded base64 is dropped whole, while an empty
    // string is a valid empty chunk. An end event outlives a bad url and just loses it: only https
    // with a host is kept, in any letter case and as it was spelled.
    const std::vector<LineCase> cases = {
        {"blank", "   ", std::nullopt},
        {"line break", "\n", std::nullopt},
        {"array", "[1,2]", std::nullopt},
        {"bare string", "\"meta\"", std::nullopt},
        {"t a number", R"({"t":1})", std::nullopt},
        {"t sentence", R"({"t":"sentence","i":1,"text":"x"})", std::nullopt},
        {"t case", R"({"t":"Meta"})", std::nullopt},
        {"not json", R"({"t":"s",)", std::nullopt},
        {"meta defaults", R"({"t":"meta"})", plainMeta},
        {"meta full",
            R"({"t":"meta","title":"Plan","kicker":"Canvas","rev":7.8,"depth":"full","cached":1,)"
            R"("est_ms":1500,"rate":1.25,"extra":[1]})",
            fullMeta},
        {"meta rate 0, Brief, est 1500.9",
            R"({"t":"meta","rate":0,"depth":"Brief","est_ms":1500.9,"cached":2,"title":3})", briefWord},
        {"meta rate string", R"({"t":"meta","rate":"2"})", plainMeta},
        {"meta rate true and cached true", R"({"t":"meta","rate":true,"cached":true})",
            SpeakMeta{std::nullopt, std::nullopt, std::nullopt, std::nullopt, true, std::nullopt, 1}},
        {"meta rate negative", R"({"t":"meta","rate":-2})", plainMeta},
        {"sentence", "\t {\"t\":\"s\",\"i\":3,\"text\":\"Hello.\"} \r\n", SpeakSentence{3, "Hello."}},
        {"sentence defaults", R"({"t":"s"})", SpeakSentence{0, ""}},
        {"sentence i true", R"({"t":"s","i":true,"text":1})", SpeakSentence{1, ""}},
        {"sentence i 1e300", R"({"t":"s","i":1e300,"text":"x"})", SpeakSentence{0, "x"}},
        {"sentence i negative fraction", R"({"t":"s","i":-2.7})", SpeakSentence{-2, ""}},
        {"audio two zero bytes", R"({"t":"a","pcm":"AAA="})", SpeakAudio{0, Bytes{0, 0}}},
        {"audio empty", R"({"t":"a","i":4,"pcm":""})", SpeakAudio{4, {}}},
        {"audio bad base64", R"({"t":"a","i":4,"pcm":"AA!="})", std::nullopt},
        {"audio unpadded", R"({"t":"a","i":4,"pcm":"Zg"})", std::nullopt},
        {"audio no pcm", R"({"t":"a","i":4})", std::nullopt},
        {"audio pcm number", R"({"t":"a","pcm":12})", std::nullopt},
        {"end", R"({"t":"end","url":"https://x/a.m4a","duration_ms":1200})", SpeakEnd{"https://x/a.m4a", 1200}},
        {"end empty url", R"({"t":"end","url":"","duration_ms":1200})", SpeakEnd{std::nullopt, 1200}},
        {"end file url", R"({"t":"end","url":"file:///etc/passwd"})", SpeakEnd{}},
        {"end http url", R"({"t":"end","url":"http://x"})", SpeakEnd{}},
        {"end https without host", R"({"t":"end","url":"https:///a.m4a"})", SpeakEnd{}},
        {"end relative", R"({"t":"end","url":"/a.m4a"})", SpeakEnd{}},
        {"end scheme case", R"({"t":"end","url":"HTTPS://x/a"})", SpeakEnd{"HTTPS://x/a", std::nullopt}},
        {"error alone", R"({"t":"error"})", SpeakError{"error", std::nullopt}},
        {"error full", R"({"t":"error","code":"listen_off","message":"off"})", SpeakError{"listen_off", "off"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SpeakStream::parse(c.line), c.event) << c.name;
}

TEST(SpeakStream, RefusesAnOverlongLineBeforeReadingIt) {
    // An event padded with blanks to the limit is read; one byte more is refused whole.
    std::string line = R"({"t":"error"})";
    // Blanks after the object do not affect parsing, so the two reads differ in length alone.
    line.append(SpeakStream::maxLineBytes - line.size(), ' ');
    EXPECT_EQ(SpeakStream::parse(line), (SpeakEvent{SpeakError{"error", std::nullopt}}));
    line.push_back(' ');
    EXPECT_EQ(SpeakStream::parse(line), std::nullopt);
}

TEST(SpeakStream, FloatsCarryAnOddByte) {
    std::vector<std::uint8_t> carry;
    // Samples are little-endian: 00 80 is -32768, which divided by 32768 gives -1. The leftover 01
    // waits in carry.
    EXPECT_EQ(SpeakStream::floats(Bytes{0x00, 0x80, 0x01}, carry), std::vector<float>{-1.0f});
    EXPECT_EQ(carry, std::vector<std::uint8_t>{0x01});
    // The carried 01 is the low byte and the new 00 the high one, giving 1. Taking them the other
    // way round would give 256.
    EXPECT_EQ(SpeakStream::floats(Bytes{0x00}, carry), std::vector<float>{1.0f / 32768});
    EXPECT_TRUE(carry.empty());
    EXPECT_TRUE(SpeakStream::floats(Bytes{}, carry).empty());
    EXPECT_TRUE(carry.empty());
    // The largest sample, 32767, stays just below 1, because both signs are divided by 32768.
    EXPECT_EQ(SpeakStream::floats(Bytes{0xff, 0x7f}, carry), std::vector<float>{32767.0f / 32768});
}

TEST(SpeakStream, FloatsOfChunksAreThoseOfTheWholeStream) {
    std::mt19937 random(48);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, so empty and odd streams both occur.
        Bytes stream(random() % 300);
        for (auto& b : stream) b = static_cast<std::uint8_t>(random());
        std::vector<float> whole;
        // The reference result, computed in one pass: low byte first, a last odd byte left out.
        for (std::size_t k = 0; k + 1 < stream.size(); k += 2)
            whole.push_back(static_cast<float>(static_cast<std::int16_t>(stream[k] | stream[k + 1] << 8)) / 32768);

        std::vector<float> pieces;
        std::vector<std::uint8_t> carry;
        for (std::size_t at = 0; at < stream.size();) {
            // Chunks are 0 to 6 bytes long. An empty one does not advance the position, and it
            // must leave a waiting carry byte in place.
            const std::size_t size = std::min<std::size_t>(random() % 7, stream.size() - at);
            const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                stream.begin() + static_cast<std::ptrdiff_t>(at + size));
            const auto samples = SpeakStream::floats(chunk, carry);
            pieces.insert(pieces.end(), samples.begin(), samples.end());
            at += size;
        }
        // Exact comparison is fair here, as a 16-bit integer divided by 32768 has no rounding in a
        // float.
        EXPECT_EQ(pieces, whole) << "round " << round;
        // An odd stream ends with one byte still waiting, an even one with none.
        EXPECT_EQ(carry.size(), stream.size() % 2) << "round " << round;
    }
}

TEST(SpeakStream, PlayerClock) {
    // Seconds are rounded down, and minutes run past 59 without turning into hours: 3725 is 62 *
    // 60 + 5. Negative, infinite and NaN times show as zero.
    const std::vector<std::pair<double, std::string>> cases = {{0, "0:00"}, {59.9, "0:59"}, {61, "1:01"},
        {3725, "62:05"}, {-4, "0:00"}, {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
        {0.5, "0:00"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(playerClock(seconds), text) << seconds;
    // 1e30 seconds fits no integer type, so the test asks just for some text and not for a
    // particular one.
    EXPECT_FALSE(playerClock(1e30).empty());
}

TEST(SpeakStream, Heading) {
    // Runs of blanks and line breaks shrink to one space, and the ends are trimmed.
    EXPECT_EQ(speakTitle(PlayKind::clip, "  Weekly \n  plan ", std::nullopt, std::nullopt),
        (SpeakTitle{"Attached audio \u00b7 Weekly plan", "Audio"}));
    // U+2003 is a wide Unicode space. A name made only of such blanks counts as missing, so
    // "Audio" stands in.
    EXPECT_EQ(
        speakTitle(PlayKind::clip, "T", std::nullopt, " \u2003 "), (SpeakTitle{"Attached audio \u00b7 T", "Audio"}));
    EXPECT_EQ(speakTitle(PlayKind::clip, "T", std::nullopt, " Call\tnotes "),
        (SpeakTitle{"Attached audio \u00b7 T", "Call notes"}));
    // A canvas without a depth is labelled Summary, and an empty title becomes Untitled.
    EXPECT_EQ(speakTitle(PlayKind::canvas, "", std::nullopt, std::nullopt),
        (SpeakTitle{"Canvas \u00b7 Summary", "Untitled"}));
    EXPECT_EQ(
        speakTitle(PlayKind::canvas, "A", SpeakDepth::brief, std::nullopt), (SpeakTitle{"Canvas \u00b7 Brief", "A"}));
    EXPECT_EQ(
        speakTitle(PlayKind::canvas, "A", SpeakDepth::full, std::nullopt), (SpeakTitle{"Canvas \u00b7 Full", "A"}));
    // For a reply neither the depth nor the last argument has any effect on the heading.
    EXPECT_EQ(speakTitle(PlayKind::reply, " \n", SpeakDepth::full, "x"), (SpeakTitle{"Latest reply", "Untitled"}));
}

TEST(SpeakStream, PlayKindTexts) {
    EXPECT_EQ(toString(PlayKind::clip), "clip");
    EXPECT_EQ(fromString<PlayKind>("reply"), PlayKind::reply);
    // The match is case-sensitive, and an unknown text gives nullopt rather than a default kind.
    EXPECT_EQ(fromString<PlayKind>("Canvas"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
