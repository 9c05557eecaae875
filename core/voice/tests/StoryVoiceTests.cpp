/*
 * Checks what happens when the service refuses to speak, and how the device's own voice takes its
 * place. SpeakRefusal maps a refusal code to a message and decides whether playback moves on;
 * StoryVoice::hold turns some codes into a reason with an end time, and StoryVoice::line words
 * that reason until the time is reached. StoryVoice::words builds the text to be spoken, and
 * StoryVoice::wav puts a header before raw 16-bit mono samples. The last test runs real speech
 * through wav and has an outside tool read the result.
 */
#include "core/voice/StoryVoice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/mman.h>
#include <unistd.h>

namespace quillmere::core {
namespace {

using std::chrono::hours;
using std::chrono::seconds;
using StoryVoice::Time;
using Bytes = std::vector<std::uint8_t>;

Time at(std::int64_t unixSeconds) { return Time(seconds(unixSeconds)); }

// Reads four bytes, lowest first. Each is widened before shifting, because a byte of 0x80 or more
// shifted by 24 would overflow a signed int. The caller must make sure that offset + 4 is within
// the buffer.
std::uint32_t u32At(const Bytes& b, std::size_t offset) {
    return std::uint32_t(b[offset]) | std::uint32_t(b[offset + 1]) << 8 | std::uint32_t(b[offset + 2]) << 16 |
        std::uint32_t(b[offset + 3]) << 24;
}
std::uint16_t u16At(const Bytes& b, std::size_t offset) {
    // The bytes are promoted to int for the shift, so the result is cast back to 16 bits.
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

TEST(SpeakRefusal, Toasts) {
    const std::string board = "Update Quillmere to listen on an encrypted board.";
    const std::string off = "Listening is off for this account. Turn on Make audio in Tools on your account page.";
    const std::string nothing = "Nothing to listen to yet.";
    // Word codes and their HTTP numbers share a message. Unknown, empty or differently cased codes
    // have no toast of their own.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {{"work_board", board},
        {"403", board}, {"listen_off", off}, {"not_found", nothing}, {"404", nothing}, {"empty_source", nothing},
        {"500", std::nullopt}, {"", std::nullopt}, {"Listen_off", std::nullopt}};
    for (const auto& [code, text] : cases) EXPECT_EQ(SpeakRefusal::toast(code), text) << code;
    EXPECT_EQ(SpeakRefusal::errorTitle, "Couldn\u2019t make the audio");
}

TEST(SpeakRefusal, SkipsOneItemButNotTheAccount) {
    // With no code or with "not_found", the second argument decides the answer.
    EXPECT_TRUE(SpeakRefusal::skipsToNext(std::nullopt, true));
    EXPECT_FALSE(SpeakRefusal::skipsToNext(std::nullopt, false));
    EXPECT_FALSE(SpeakRefusal::skipsToNext("not_found", false));
    EXPECT_TRUE(SpeakRefusal::skipsToNext("not_found", true));
    // These refusals would meet the next item as well, so playback stays put even when the second
    // argument is true.
    for (const char* code : {"work_board", "403", "listen_off", "no_voice", "no_audio"})
        EXPECT_FALSE(SpeakRefusal::skipsToNext(std::string(code), true)) << code;
}

TEST(StoryVoice, Holds) {
    const std::int64_t midnight = 1798675200;  // 2027-01-01 00:00:00 UTC
    // The hold ends at the first UTC midnight strictly after now: one second before midnight it
    // lasts one second, at midnight itself a full 24 hours.
    EXPECT_EQ(
        StoryVoice::hold("discover_day", at(midnight - 1)), (StoryVoice::Hold{StoryVoice::Reason::day, at(midnight)}));
    EXPECT_EQ(StoryVoice::hold("discover_day", at(midnight)),
        (StoryVoice::Hold{StoryVoice::Reason::day, at(midnight) + hours(24)}));
    // A fraction of a second past midnight already belongs to the new day. For -1 below, the day
    // count must round down; rounding toward zero would give 86400 instead of 0.
    EXPECT_EQ(StoryVoice::nextUTCDay(at(midnight) + std::chrono::milliseconds(1)), at(midnight) + hours(24));
    // Before 1970 the day still starts at its own midnight.
    EXPECT_EQ(StoryVoice::nextUTCDay(at(-1)), at(0));
    // These codes hold for 1800 seconds from now, whatever the time of day: 100 + 1800 = 1900.
    for (const char* code : {"listen_off", "work_board", "403"})
        EXPECT_EQ(StoryVoice::hold(code, at(100)), (StoryVoice::Hold{StoryVoice::Reason::off, at(1900)})) << code;
    EXPECT_EQ(StoryVoice::hold("not_found", at(100)), std::nullopt);
    EXPECT_EQ(StoryVoice::hold("Discover_day", at(100)), std::nullopt);
}

TEST(StoryVoice, Lines) {
    const Time t = at(1000);
    // Made at 1000, this hold ends at 2800. The end is exclusive: the line still shows at 2799 and
    // is gone at 2800.
    const auto off = StoryVoice::hold("listen_off", t);
    EXPECT_EQ(
        StoryVoice::line(off, t + seconds(1799)), "Make audio is off, so stories play in this device\u2019s voice.");
    EXPECT_EQ(StoryVoice::line(off, t + seconds(1800)), std::nullopt);
    EXPECT_EQ(StoryVoice::line(std::nullopt, t), std::nullopt);
    EXPECT_EQ(StoryVoice::line(StoryVoice::hold("discover_day", t), t),
        "Quillmere\u2019s voice is used up for today. Stories play in this device\u2019s voice.");
}

TEST(StoryVoice, Words) {
    // Title and body each get a full stop and are joined by a space; an empty part adds neither.
    EXPECT_EQ(StoryVoice::words("Weekly plan", "Ship it", {}, SpeakDepth::brief), "Weekly plan. Ship it.");
    EXPECT_EQ(StoryVoice::words("", "", {}, SpeakDepth::brief), "");
    // At summary depth the points replace the body, so "Brief." is not spoken. A point that
    // already ends in a full stop gets no second one.
    EXPECT_EQ(StoryVoice::words("Review", "Brief.", {"First point.", "Second point"}, SpeakDepth::summary),
        "Review. First point. Second point.");
    // Without points, summary falls back to the body.
    EXPECT_EQ(StoryVoice::words("Review", "Brief", {}, SpeakDepth::summary), "Review. Brief.");
    // Full depth ignores the points. Parts are trimmed first, and a closing ! or ? counts as an
    // ending.
    EXPECT_EQ(StoryVoice::words(" Done! \n", " Why? ", {"x"}, SpeakDepth::full), "Done! Why?");
    EXPECT_EQ(StoryVoice::words(" \n", "Only body", {}, SpeakDepth::brief), "Only body.");
}

TEST(StoryVoice, WavHeader) {
    const Bytes four = StoryVoice::wav(Bytes{1, 2, 3, 4}, 24000);
    // A 44-byte header plus 4 bytes of samples.
    ASSERT_EQ(four.size(), 48u);
    EXPECT_EQ(std::string(four.begin(), four.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 48 - 8 = 40.
    EXPECT_EQ(u32At(four, 4), 40u);
    EXPECT_EQ(std::string(four.begin() + 8, four.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32At(four, 16), 16u);
    EXPECT_EQ(u16At(four, 20), 1u);
    EXPECT_EQ(u16At(four, 22), 1u);
    EXPECT_EQ(u32At(four, 24), 24000u);
    // Bytes per second: 24000 samples of 2 bytes, one channel.
    EXPECT_EQ(u32At(four, 28), 48000u);
    EXPECT_EQ(u16At(four, 32), 2u);
    EXPECT_EQ(u16At(four, 34), 16u);
    EXPECT_EQ(std::string(four.begin() + 36, four.begin() + 40), "data");
    EXPECT_EQ(u32At(four, 40), 4u);
    EXPECT_EQ(Bytes(four.begin() + 44, four.end()), (Bytes{1, 2, 3, 4}));

    const Bytes none = StoryVoice::wav(Bytes{}, 24000);
    ASSERT_EQ(none.size(), 44u);
    // With no samples the header is still complete: 44 - 8 = 36, and a data size of 0.
    EXPECT_EQ(u32At(none, 4), 36u);
    EXPECT_EQ(u32At(none, 40), 0u);

    const Bytes top = StoryVoice::wav(Bytes{0, 0}, StoryVoice::maxSampleRate);
    EXPECT_EQ(u32At(top, 24), 2147483647u);
    // The byte rate is twice the sample rate and must fit 32 bits. At the top rate it is
    // 4294967294; one sample per second more would make it 2^32, which wraps to 0.
    EXPECT_EQ(u32At(top, 28), 4294967294u);
}

TEST(StoryVoice, WavRefusesSizesThatWouldWrap) {
    EXPECT_TRUE(StoryVoice::wav(Bytes{0, 0}, StoryVoice::maxSampleRate + 1).empty());
    EXPECT_TRUE(StoryVoice::wav(Bytes{0, 0}, -1).empty());
    // A reserved, never-touched address range stands for PCM one byte over the limit.
    const std::size_t over = static_cast<std::size_t>(StoryVoice::maxPCMBytes) + 1;
    // PROT_NONE makes any read of the range fault, so the test also proves that wav refuses on the
    // length alone, before it touches a sample.
    void* range = ::mmap(nullptr, over, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (range == MAP_FAILED) GTEST_SKIP() << "no address range of 4 GiB";
    EXPECT_TRUE(
        StoryVoice::wav(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(range), over), 24000).empty());
    ::munmap(range, over);
}

// The device voice's own samples at its own rate, wrapped, read back by sox as what they are.
TEST(StoryVoice, WrapsTheDeviceVoice) {
    if (std::system("command -v espeak-ng >/dev/null && command -v soxi >/dev/null") != 0)
        GTEST_SKIP() << "espeak-ng and sox are installed by scripts/setup";
    const auto dir = std::filesystem::temp_directory_path() / ("story-voice-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Clears the directory on every way out of the test, including a failed ASSERT below.
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};
    const auto spoken = dir / "spoken.wav";
    ASSERT_EQ(std::system(("espeak-ng -w '" + spoken.string() + "' 'Weekly plan. Ship it.'").c_str()), 0);
    std::ifstream in(spoken, std::ios::binary);
    // The extra parentheses around the first iterator stop this from being parsed as a function
    // declaration.
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Walk the chunks for the rate and the samples.
    std::uint32_t rate = 0;
    Bytes pcm;
    // Chunks start at byte 12, after "RIFF", the size and "WAVE". The condition leaves room for
    // the 8-byte chunk header, so the subtraction below cannot go under zero.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id(
            file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        // A writer that streams may leave a size larger than the file, so the size is capped at
        // the bytes that are there.
        const std::size_t size = std::min<std::size_t>(u32At(file, at + 4), file.size() - at - 8);
        // The sample rate lies 4 bytes into the chunk body: 8 for the chunk header plus 4 makes
        // 12.
        if (id == "fmt ") rate = u32At(file, at + 12);
        if (id == "data")
            pcm.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // Without these checks a failed walk would pass a zero rate or almost no samples on to the
    // comparison.
    ASSERT_GT(rate, 0u);
    ASSERT_GT(pcm.size(), 1000u);
    const Bytes wrapped = StoryVoice::wav(pcm, rate);
    const auto out = dir / "wrapped.wav";
    // The temporary stream closes at the end of the statement, so soxi finds the whole file.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(wrapped.data()), static_cast<std::streamsize>(wrapped.size()));
    // Runs soxi with one flag and returns its answer without the trailing line break, so it
    // compares as plain text.
    auto soxi = [&](const char* flag) {
        FILE* pipe = ::popen(("soxi " + std::string(flag) + " '" + out.string() + "'").c_str(), "r");
        std::string text;
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
        ::pclose(pipe);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    };
    EXPECT_EQ(soxi("-c"), "1");
    EXPECT_EQ(soxi("-b"), "16");
    EXPECT_EQ(soxi("-r"), std::to_string(rate));
    // soxi counts samples, not bytes, and each 16-bit mono sample takes two bytes.
    EXPECT_EQ(soxi("-s"), std::to_string(pcm.size() / 2));
}

}  // namespace
}  // namespace quillmere::core
