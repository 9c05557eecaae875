// audioscribe: turns a short AAC recording on standard input into timed lines of text, on the device.
//   audioscribe --check      prints "[]" when a transcriber is installed for the current locale
//   audioscribe [ignored...] reads ADTS AAC (one channel, 16000 Hz, 1 to 4,194,304 bytes, under
//                            360 s) and prints [{"start_ms":0,"text":"..."},...]
// Every failure is status 1 with nothing printed; the program never writes to standard error.
#pragma once

#include <unicode/locid.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::helpers {

// One line of the answer.
struct Line {
    std::int64_t start_ms = 0;  // never negative
    std::string text;           // trimmed, never empty

    friend bool operator==(const Line&, const Line&) = default;
};

// The program's one error; both cases end it the same way.
enum class Failure { unavailable, invalidAudio };

// The audio a transcriber takes: interleaved signed 16-bit samples.
struct AudioFormat {
    double sampleRate = 16000;
    int channels = 1;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct PCMBuffer {
    AudioFormat format;
    std::vector<std::int16_t> samples;  // frames × channels

    std::uint32_t frameLength() const {
        return static_cast<std::uint32_t>(samples.size() / static_cast<std::size_t>(format.channels));
    }
};

// One result as the transcriber delivers it.
struct TranscriberResult {
    double startSeconds = 0;
    std::string text;
};

// A speech recogniser prepared for one locale and one format.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    virtual AudioFormat format() const = 0;
    // Analyses the pieces in order as one recording and answers its results in delivery order.
    // Throws Failure::invalidAudio when the analysis fails.
    virtual std::vector<TranscriberResult> analyze(const std::vector<PCMBuffer>& pieces) = 0;
};

// Answers the transcriber installed for a locale; throws Failure::unavailable when there is none.
using ModelLookup = std::function<std::unique_ptr<Transcriber>(const icu::Locale&)>;

namespace AudioScribe {

inline constexpr std::size_t maximumInputBytes = 4'194'304;

// Reads the recording: at most one byte past the limit, then refuses (empty input too).
std::string readInput(int fd);

// Decodes ADTS AAC of one channel at exactly 16000 Hz into `format`; refuses anything else, and a
// recording of 360 s or more.
PCMBuffer decode(std::string_view data, const AudioFormat& format);

// Pieces of at most ten seconds, in order.
std::vector<PCMBuffer> cut(const PCMBuffer& buffer);

// The lines of the results: trimmed, empty and non-finite ones dropped, times in whole milliseconds.
std::vector<Line> collect(const std::vector<TranscriberResult>& results);

// The compact JSON array of the lines.
std::string encode(const std::vector<Line>& lines);

// The whole program: `arguments` with the program path first; answers the exit status.
int run(const std::vector<std::string>& arguments, int input, int output, const ModelLookup& installedModel,
    const icu::Locale& locale);

// The pocketsphinx transcriber for the locale's language and region, from the model folder
// <models>/<language>-<region>/ (nothing is downloaded).
std::unique_ptr<Transcriber> installedModel(const icu::Locale& locale, const std::string& models);

}  // namespace AudioScribe
}  // namespace quillmere::helpers
