/*
 * Checks the audioscribe helper at three depths: its steps called directly, whole runs in this
 * process with a scripted transcriber and memory files for input and output, and the program
 * itself started as a child. Recordings come from fixture(), which builds them on first use;
 * corrupted() and lastFrameCut() derive damaged copies from them. In this process a refusal is a
 * thrown Failure that refused() turns into a bool, while from outside it shows as status 1 with
 * nothing printed.
 */
#include "helpers/audioscribe/AudioScribe.h"
#include "helpers/tests/RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using namespace quillmere::helpers;
using quillmere::helpers::testing::invocation;
using quillmere::helpers::testing::runProgram;

// Recordings made here with ffmpeg and espeak-ng, once per build folder (written whole, then renamed,
// so tests running side by side never see half a file).
std::string fixture(const std::string& name) {
    // Each recipe stops before the output name, which the shared tail below adds, so an ffmpeg
    // command must come last. It needs its own -f because the temporary name ends in a process id,
    // which tells ffmpeg no format.
    static const std::map<std::string, std::string> recipes = {
        {"mono.aac", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=16000:duration=5 -ac 1 -c:a aac -f adts"},
        {"silence.aac", "ffmpeg -f lavfi -i anullsrc=r=16000:cl=mono -t 5 -c:a aac -f adts"},
        {"stereo.aac", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -ac 2 -c:a aac -f adts"},
        {"44k.aac", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 1 -c:a aac -f adts"},
        {"mono.wav", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -ac 1 -f wav"},
        {"mono.mp3", "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=16000:duration=2 -ac 1 -f mp3"},
        {"long.aac",
            "ffmpeg -f lavfi -i sine=frequency=440:sample_rate=16000:duration=360 -ac 1 -c:a aac -b:a 24k -f adts"},
        // A voice and pace whose words the en-us model hears; the trailing silence is cut, so the
        // last frame holds speech.
        {"sentence.aac",
            "espeak-ng -v en-us-nyc -s 150 -w {tmp}.wav 'the weather is nice today' && ffmpeg -i {tmp}.wav "
            "-af areverse,silenceremove=start_periods=1:start_threshold=-40dB,areverse -ar 16000 -ac 1 "
            "-c:a aac -f adts"},
    };
    const auto folder = std::filesystem::path(QUILLMERE_BINARY_DIR) / "helpers" / "audioscribe" / "fixtures";
    const auto path = folder / name;
    // A file already there is used as it is, so a changed recipe takes effect only once the old
    // recording is removed from the build folder.
    if (std::filesystem::exists(path)) return path.string();
    std::filesystem::create_directories(folder);
    // The process id keeps two test processes from writing the same file, e.g. .mono.aac.4711 and
    // .mono.aac.4712. Staying in the target's folder keeps the rename within one file system.
    const std::string temporary = (folder / ("." + name + "." + std::to_string(getpid()))).string();
    std::string recipe = recipes.at(name);
    for (std::size_t at; (at = recipe.find("{tmp}")) != std::string::npos;) recipe.replace(at, 5, temporary);
    const std::string command = recipe + " -loglevel error -y " + temporary + " </dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::filesystem::rename(temporary, path);
    std::filesystem::remove(temporary + ".wav");
    return path.string();
}

// A file that cannot be opened gives an empty string, not an error.
std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writing leaves the offset at the end, so it is set back to 0 for the reader. Tests later use
// that offset to see how many bytes were consumed. The caller closes the descriptor.
int memoryFile(std::string_view bytes) {
    const int fd = memfd_create("input", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// Where each ADTS frame of a recording starts and how long it is, read from the frames' headers
// (the 12-bit sync word, then the 13-bit frame length counted from the header's first byte).
std::vector<std::pair<std::size_t, std::size_t>> adtsFrames(const std::string& bytes) {
    std::vector<std::pair<std::size_t, std::size_t>> frames;
    for (std::size_t at = 0; at + 7 <= bytes.size();) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
        EXPECT_TRUE(b(0) == 0xff && (b(1) & 0xf0) == 0xf0) << "no frame header at " << at;
        // The 13 bits are spread over three bytes: the 2 low bits of b(3), all 8 of b(4) and the 3
        // high bits of b(5). With 0, 0x2e and 0x60 that is 0 | 368 | 3 = 371.
        const std::size_t length = (static_cast<std::size_t>(b(3) & 0x03) << 11) | (b(4) << 3) | (b(5) >> 5);
        // The expectation above only records a failure, so the walk has to stop here: a length of
        // 0 would never move on. A last frame cut short is still listed, with the length its
        // header states.
        if (length < 7 || (b(1) & 0xf0) != 0xf0) break;
        frames.emplace_back(at, length);
        at += length;
    }
    return frames;
}

// The recording with the payload of frame `index` overwritten (its header kept), so that frame
// cannot be decoded.
std::string corrupted(std::string bytes, std::size_t index) {
    const auto frames = adtsFrames(bytes);
    EXPECT_LT(index, frames.size());
    const auto [at, length] = frames.at(index);
    // Without a CRC (protection_absent set) the header is 7 bytes, with one 9.
    const std::size_t header = (static_cast<std::uint8_t>(bytes[at + 1]) & 0x01) ? 7 : 9;
    // The header keeps its sync word and length, so adtsFrames() still finds the frames of the
    // result and corrupted() can be applied to it again.
    for (std::size_t i = at + header; i < at + length; ++i) bytes[i] = '\x55';
    return bytes;
}

std::string middleCorrupted(const std::string& bytes) { return corrupted(bytes, adtsFrames(bytes).size() / 2); }

// The recording with its last frame 10 bytes short.
std::string lastFrameCut(const std::string& bytes) { return bytes.substr(0, bytes.size() - 10); }

// True only for Failure::invalidAudio. Another Failure gives false, just as no throw does, and an
// exception of another type passes through to the test.
bool refused(const std::function<void()>& f) {
    try {
        f();
    } catch (Failure failure) {
        return failure == Failure::invalidAudio;
    }
    return false;
}

TEST(AudioScribe, TheInputGateTakesOneToExactlyFourMebibytes) {
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // 4 MiB is 4 * 1024 * 1024 = 4,194,304 bytes, the last size accepted; one more byte is
    // refused, and so is an empty input.
    const Case cases[] = {{0, false}, {1, true}, {4'194'304, true}, {4'194'305, false}, {6 << 20, false}};
    for (const auto& c : cases) {
        const int fd = memoryFile(std::string(c.size, '\x5a'));
        std::string data;
        const bool wasRefused = refused([&] { data = AudioScribe::readInput(fd); });
        EXPECT_EQ(!wasRefused, c.accepted) << c.size;
        if (c.accepted) {
            EXPECT_EQ(data.size(), c.size);
        }
        // Past the limit, no more than one byte beyond it is ever read.
        EXPECT_LE(lseek(fd, 0, SEEK_CUR), 4'194'305) << c.size;
        close(fd);
    }
}

TEST(AudioScribe, PiecesAreTenSecondsAtMostAndKeepEverySample) {
    struct Case {
        std::uint32_t frames;
        std::vector<std::uint32_t> pieces;
    };
    // At 16,000 frames a second ten seconds are 160,000 frames, so 400,000 (25 s) give 10, 10 and
    // 5 seconds. A single frame over the limit becomes a piece of its own.
    const Case cases[] = {
        {400'000, {160'000, 160'000, 80'000}},
        {160'000, {160'000}},
        {160'001, {160'000, 1}},
        {1, {1}},
    };
    for (const auto& c : cases) {
        PCMBuffer buffer{{16000, 1}, {}};
        // The cast wraps at 16 bits, and as 7 is odd the values repeat only after 65,536 samples.
        // A sample lost, doubled or moved at a cut therefore shows when the pieces are joined
        // again.
        for (std::uint32_t i = 0; i < c.frames; ++i) buffer.samples.push_back(static_cast<std::int16_t>(i * 7));
        const auto pieces = AudioScribe::cut(buffer);
        std::vector<std::uint32_t> lengths;
        std::vector<std::int16_t> joined;
        for (const auto& p : pieces) {
            lengths.push_back(p.frameLength());
            EXPECT_EQ(p.format, buffer.format);
            joined.insert(joined.end(), p.samples.begin(), p.samples.end());
        }
        EXPECT_EQ(lengths, c.pieces) << c.frames;
        EXPECT_EQ(joined, buffer.samples) << c.frames;
    }
}

TEST(AudioScribe, ResultsBecomeLinesInDeliveryOrder) {
    const double nan = std::nan(""), inf = INFINITY;
    const std::vector<TranscriberResult> results = {
        {2.5, "  second  "},
        {-0.001, "early"},
        {0.0005, "half"},
        {0.0004, "under half"},
        {1.0, " \n\t "},
        {nan, "no time"},
        {inf, "never"},
        {0.25, "\u2028line\u00a0\u3000"},
        {1.0, "a/b"},
        {1.0, "second"},
    };
    // Ten results leave seven lines: the blank text and the two times that are not finite are
    // dropped. Times are rounded to the nearest millisecond (0.0005 s gives 1, 0.0004 s gives 0)
    // and -0.001 is raised to 0. Nothing is sorted, so 2500 stays first, and both lines at 1000
    // are kept.
    const std::vector<Line> expected = {
        {2500, "second"},
        {0, "early"},
        {1, "half"},
        {0, "under half"},
        {250, "line"},
        {1000, "a/b"},
        {1000, "second"},
    };
    EXPECT_EQ(AudioScribe::collect(results), expected);
}

TEST(AudioScribe, TheAnswerIsCompactJsonWithEscapedSlashes) {
    struct Case {
        std::vector<Line> lines;
        std::string json;
    };
    // Quotes, backslashes and slashes are escaped while other text stays as UTF-8. Whole strings
    // are compared, so an added space or swapped keys would fail.
    const Case cases[] = {
        {{}, "[]"},
        {{{0, "a/b"}}, R"([{"start_ms":0,"text":"a\/b"}])"},
        {{{1500, "say \"hi\"\\"}, {7, "café ✓"}},
            "[{\"start_ms\":1500,\"text\":\"say \\\"hi\\\"\\\\\"},{\"start_ms\":7,\"text\":\"café ✓\"}]"},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioScribe::encode(c.lines), c.json);
}

TEST(AudioScribe, DecodeTakesOnlyMonoAacAtSixteenKilohertzUnderSixMinutes) {
    const AudioFormat format{16000, 1};
    const PCMBuffer decoded = AudioScribe::decode(bytesOf(fixture("mono.aac")), format);
    // Five seconds, plus at most the encoder's priming and the padding of its last frame.
    EXPECT_GE(decoded.frameLength(), 5u * 16000);
    EXPECT_LE(decoded.frameLength(), 5u * 16000 + 3 * 1024);
    EXPECT_EQ(decoded.format, format);
    // A 440 Hz tone, not silence, survives the decoding.
    int peak = 0;
    for (auto s : decoded.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 4000);

    // Each recording breaks one condition and keeps the others: two channels, a wrong rate,
    // another format (twice) and a length of 360 seconds.
    for (const char* name : {"stereo.aac", "44k.aac", "mono.wav", "mono.mp3", "long.aac"}) {
        const std::string bytes = bytesOf(fixture(name));
        // An empty string is refused too, so without this check an unreadable recording would pass
        // for the wrong reason.
        ASSERT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(refused([&] { AudioScribe::decode(bytes, format); })) << name;
    }
    const std::string mono = bytesOf(fixture("mono.aac"));
    for (const std::string& bytes : {std::string(), std::string(4096, '\0'), mono.substr(0, 7)}) {
        EXPECT_TRUE(refused([&] { AudioScribe::decode(bytes, format); })) << bytes.size();
    }
}

// A frame that cannot be decoded costs only its own samples, as the decoder's own tools have it; a
// recording none of whose frames decodes is refused.
TEST(AudioScribe, DecodeSkipsAFrameThatFailsAndRefusesOnlyWhenNoneDecodes) {
    const AudioFormat format{16000, 1};
    const std::string mono = bytesOf(fixture("mono.aac"));
    const std::uint32_t whole = AudioScribe::decode(mono, format).frameLength();
    constexpr std::uint32_t frameSamples = 1024;  // what one AAC frame holds
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"the last frame 10 bytes short", lastFrameCut(mono)},
        {"a middle frame corrupted", middleCorrupted(mono)},
        {"the first frame corrupted", corrupted(mono, 0)},
    };
    for (const auto& [name, bytes] : cases) {
        PCMBuffer decoded;
        ASSERT_FALSE(refused([&] { decoded = AudioScribe::decode(bytes, format); })) << name;
        // Exactly 1,024 samples are missing: the lost frame is left out and not filled with
        // silence, so whatever follows it moves 64 ms earlier.
        EXPECT_EQ(decoded.frameLength(), whole - frameSamples) << name;
        int peak = 0;
        for (auto sample : decoded.samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
        EXPECT_GT(peak, 4000) << name << ": the tone of the other frames is kept";
    }

    std::string none = mono;
    // Each pass damages one more frame of the copy, which works because the headers survive the
    // earlier passes.
    for (std::size_t i = 0; i < adtsFrames(mono).size(); ++i) none = corrupted(none, i);
    EXPECT_TRUE(refused([&] { AudioScribe::decode(none, format); }));
}

// Hands back set results and keeps the pieces it was given.
class ScriptedTranscriber : public Transcriber {
public:
    // The pieces vector is borrowed: the test owns it and must keep it alive until the run has
    // ended.
    explicit ScriptedTranscriber(std::vector<TranscriberResult> results, std::vector<std::uint32_t>* pieces)
        : results_(std::move(results)), pieces_(pieces) { }
    AudioFormat format() const override { return {16000, 1}; }
    std::vector<TranscriberResult> analyze(const std::vector<PCMBuffer>& pieces) override {
        for (const auto& p : pieces) pieces_->push_back(p.frameLength());
        return results_;
    }

private:
    std::vector<TranscriberResult> results_;
    std::vector<std::uint32_t>* pieces_;
};

struct Outcome {
    int status;
    std::string out;
};

// The locale is fixed to en_US so that the result does not depend on the machine. run() leaves the
// output's offset behind what it wrote, so the seek back to 0 is needed before reading.
Outcome runWith(const std::vector<std::string>& arguments, int input, const ModelLookup& lookup) {
    const int output = memfd_create("output", MFD_CLOEXEC);
    Outcome o{AudioScribe::run(arguments, input, output, lookup, icu::Locale("en", "US")), {}};
    lseek(output, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(output, buffer, sizeof buffer)) > 0) o.out.append(buffer, static_cast<std::size_t>(n));
    close(output);
    return o;
}

TEST(AudioScribe, ARunDecodesCutsAndPrintsTheTranscribersResults) {
    std::vector<std::uint32_t> pieces;
    const ModelLookup lookup = [&](const icu::Locale&) {
        return std::make_unique<ScriptedTranscriber>(
            std::vector<TranscriberResult>{{-0.001, "a/b"}, {0.0005, " x "}, {3, " "}}, &pieces);
    };
    const int input = memoryFile(bytesOf(fixture("mono.aac")));
    const Outcome o = runWith({"audioscribe"}, input, lookup);
    close(input);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, R"([{"start_ms":0,"text":"a\/b"},{"start_ms":1,"text":"x"}])");
    // The five-second recording is shorter than one ten-second piece, so the transcriber gets it
    // whole.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_GE(pieces[0], 5u * 16000);
}

TEST(AudioScribe, WithoutATranscriberNothingIsReadOrPrinted) {
    const ModelLookup none = [](const icu::Locale&) -> std::unique_ptr<Transcriber> { throw Failure::unavailable; };
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string>{"audioscribe", "--check"}, std::vector<std::string>{"audioscribe"}}) {
        const int input = memoryFile(bytesOf(fixture("mono.aac")));
        const Outcome o = runWith(arguments, input, none);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        // An offset still at 0 shows that the model is looked up before any input is read, with
        // --check and without.
        EXPECT_EQ(lseek(input, 0, SEEK_CUR), 0);
        close(input);
    }
}

TEST(AudioScribe, TheLocaleNamesTheModelFolder) {
    // A model folder laid out as pocketsphinx's packages lay it out, with an unusable model in it:
    // the lookup finds it and then refuses it, and finds nothing for the other locales.
    const auto models = std::filesystem::temp_directory_path() / ("audioscribe-models-" + std::to_string(getpid()));
    // installedModel() expects the acoustic model in a folder of the same name inside the model
    // folder. Here that inner folder is empty, so the lookup passes its file checks and fails when
    // the library loads the model.
    std::filesystem::create_directories(models / "fr-ca" / "fr-ca");
    std::ofstream(models / "fr-ca" / "fr-ca.lm.bin") << "not a model";
    std::ofstream(models / "fr-ca" / "cmudict-fr-ca.dict") << "not a dictionary";
    // fr_CA leads to fr-ca. Plain fr has no region and takes its likely one, France, so it leads
    // to fr-fr, which is absent here, like de-de.
    for (const icu::Locale& locale : {icu::Locale("fr", "CA"), icu::Locale("fr"), icu::Locale("de", "DE")}) {
        bool unavailable = false;
        try {
            AudioScribe::installedModel(locale, models.string());
        } catch (Failure f) {
            unavailable = f == Failure::unavailable;
        }
        EXPECT_TRUE(unavailable) << locale.getName();
    }
    std::filesystem::remove_all(models);
}

// The installed program, over the installed en-us model.

quillmere::helpers::testing::Invocation program(std::vector<std::string> arguments, const std::string& lang) {
    arguments.insert(arguments.begin(), AUDIOSCRIBE);
    auto run = invocation(std::move(arguments));
    run.env = {{"LANG", lang}};
    // Either of these would take precedence over LANG and hide the locale the test asks for.
    run.unset = {"LC_ALL", "LC_MESSAGES"};
    return run;
}

TEST(AudioScribeProgram, CheckAnswersForTheCurrentLocaleWithoutReadingInput) {
    struct Case {
        std::vector<std::string> arguments;
        std::string lang;
        int status;
        std::string out;
    };
    // ICU reads the C locale as en_US_POSIX, whose language and region lead to the en-us model, so
    // it passes like en_US. The German case counts on no de-de model being installed.
    const Case cases[] = {
        {{"--check"}, "en_US.UTF-8", 0, "[]"},
        {{"--check"}, "C", 0, "[]"},
        {{"--check"}, "de_DE.UTF-8", 1, ""},
        // Not a check: standard input is read, and here it cannot be.
        {{"--check", "x"}, "en_US.UTF-8", 1, ""},
        {{"x", "--check"}, "en_US.UTF-8", 1, ""},
    };
    std::vector<std::future<quillmere::helpers::testing::Outcome>> runs;
    for (const auto& c : cases) {
        auto run = program(c.arguments, c.lang);
        run.input = std::nullopt;  // unreadable
        // The lambda copies run because the loop variable may be gone before the thread uses it.
        // The futures keep the order of the cases.
        runs.push_back(std::async(std::launch::async, [run] { return runProgram(run); }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto o = runs[i].get();
        EXPECT_EQ(o.exitCode(), cases[i].status) << i;
        EXPECT_EQ(o.out, cases[i].out) << i;
        EXPECT_EQ(o.err, "") << i;
    }
}

TEST(AudioScribeProgram, RecordingsOutsideTheContractFailSilently) {
    const std::string mono = bytesOf(fixture("mono.aac"));
    // The oversized input is a good recording padded with zeros to one byte past the limit. The
    // 360 s one is encoded at 24 kbit/s, about 1,080,000 bytes, so it passes the size gate and is
    // refused for its length.
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"stereo", bytesOf(fixture("stereo.aac"))},
        {"44.1 kHz", bytesOf(fixture("44k.aac"))},
        {"WAV", bytesOf(fixture("mono.wav"))},
        {"empty", ""},
        {"4,194,305 bytes", (mono + std::string(4'194'305, '\0')).substr(0, 4'194'305)},
        {"360 s", bytesOf(fixture("long.aac"))},
    };
    std::vector<std::future<quillmere::helpers::testing::Outcome>> runs;
    for (const auto& [name, bytes] : inputs) {
        auto run = program({}, "en_US.UTF-8");
        run.input = bytes;
        runs.push_back(std::async(std::launch::async, [run] { return runProgram(run); }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto o = runs[i].get();
        EXPECT_EQ(o.exitCode(), 1) << inputs[i].first;
        EXPECT_EQ(o.out, "") << inputs[i].first;
        EXPECT_EQ(o.err, "") << inputs[i].first;
    }
}

// The words of a spoken sentence, also when one of its frames cannot be decoded: that frame is
// skipped and the others are heard.
TEST(AudioScribeProgram, SpeechGivesTimedLinesOfItsWordsAndSilenceNone) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> word;  // one the sentence holds
    };
    const std::string speech = bytesOf(fixture("sentence.aac"));
    const Case cases[] = {
        {"speech", speech, "weather"},
        {"speech, its last frame 10 bytes short", lastFrameCut(speech), "weather"},
        {"speech, a middle frame corrupted", middleCorrupted(speech), "weather"},
        {"silence", bytesOf(fixture("silence.aac")), std::nullopt},
        {"a tone", bytesOf(fixture("mono.aac")), std::nullopt},
    };
    std::vector<std::future<quillmere::helpers::testing::Outcome>> runs;
    for (const auto& c : cases) {
        auto run = program({}, "en_US.UTF-8");
        run.input = c.bytes;
        runs.push_back(std::async(std::launch::async, [run] { return runProgram(run); }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto o = runs[i].get();
        const auto& c = cases[i];
        EXPECT_EQ(o.exitCode(), 0) << c.name;
        EXPECT_EQ(o.err, "") << c.name;
        ASSERT_TRUE(nlohmann::json::accept(o.out)) << c.name << ": " << o.out;
        const auto lines = nlohmann::json::parse(o.out);
        ASSERT_TRUE(lines.is_array()) << c.name;
        // Only silence has to give an empty array. The model may hear something in the tone, so
        // for that case just the form of the answer is checked.
        if (c.name == "silence") {
            EXPECT_EQ(o.out, "[]");
        }
        std::vector<std::string> words;
        for (const auto& line : lines) {
            ASSERT_EQ(line.size(), 2u) << o.out;
            EXPECT_TRUE(line.at("start_ms").is_number_integer() && line.at("start_ms") >= 0) << o.out;
            EXPECT_TRUE(line.at("text").is_string() && !line.at("text").get<std::string>().empty()) << o.out;
            EXPECT_LT(line.at("start_ms").get<std::int64_t>(), 5000) << o.out;
            std::istringstream text(line.at("text").get<std::string>());
            for (std::string word; text >> word;) words.push_back(word);
        }
        if (c.word) {
            EXPECT_NE(std::find(words.begin(), words.end(), *c.word), words.end()) << c.name << ": " << o.out;
        }
        // The keys in their order, compact.
        if (!lines.empty()) {
            // Checked on the raw text because the parsed object sorts its keys and would hide
            // their order. rfind() with position 0 tests for a prefix.
            EXPECT_EQ(o.out.rfind("[{\"start_ms\":", 0), 0u) << o.out;
        }
        EXPECT_EQ(o.out.find('\n'), std::string::npos);
    }
}

// A reader that has gone before the answer is written: the run fails like any other, with status 1
// and no signal.
TEST(AudioScribeProgram, AClosedReaderGivesStatusOne) {
    const std::vector<std::string> arguments[] = {{}, {"--check"}};
    for (const auto& a : arguments) {
        auto run = program(a, "en_US.UTF-8");
        run.input = bytesOf(fixture("sentence.aac"));
        run.outputClosed = true;
        const auto o = runProgram(run);
        // main() ignores SIGPIPE, so the write returns an error and run() can end with status 1.
        // With the signal at its default the process would be killed and exited() would be false.
        EXPECT_TRUE(o.exited()) << a.size() << ": ended by signal " << (WIFSIGNALED(o.status) ? WTERMSIG(o.status) : 0);
        EXPECT_EQ(o.exitCode(), 1) << a.size();
        EXPECT_EQ(o.err, "") << a.size();
    }
}

}  // namespace
