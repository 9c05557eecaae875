// The installed transcriber: one pocketsphinx decoder over the model folder of the locale.
#include "helpers/audioscribe/AudioScribe.h"

#include <pocketsphinx.h>
#include <err.h>

#include <filesystem>

namespace quillmere::helpers::AudioScribe {

namespace {

struct ConfigDeleter {
    void operator()(cmd_ln_t* c) const { cmd_ln_free_r(c); }
};
struct DecoderDeleter {
    void operator()(ps_decoder_t* d) const { ps_free(d); }
};

// Silence, sentence marks and noise words carry no text of their own.
bool isFiller(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

class PocketsphinxTranscriber final : public Transcriber {
public:
    PocketsphinxTranscriber(
        std::unique_ptr<cmd_ln_t, ConfigDeleter> config, std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder)
        : config_(std::move(config)), decoder_(std::move(decoder)) { }

    AudioFormat format() const override { return {16000, 1}; }

    std::vector<TranscriberResult> analyze(const std::vector<PCMBuffer>& pieces) override {
        ps_decoder_t* ps = decoder_.get();
        const int framesPerSecond = cmd_ln_int32_r(config_.get(), "-frate");
        if (framesPerSecond <= 0) throw Failure::invalidAudio;
        std::vector<TranscriberResult> results;
        // The continuous-listening pattern: one utterance per stretch of speech, closed at the
        // silence after it. Frame numbers count from the start of the stream, across utterances.
        const auto endUtterance = [&] {
            if (ps_end_utt(ps) < 0) throw Failure::invalidAudio;
            const char* hypothesis = ps_get_hyp(ps, nullptr);
            if (!hypothesis) return;
            TranscriberResult result{std::numeric_limits<double>::quiet_NaN(), hypothesis};
            for (ps_seg_t* segment = ps_seg_iter(ps); segment; segment = ps_seg_next(segment)) {
                if (isFiller(ps_seg_word(segment))) continue;
                int first = 0, last = 0;
                ps_seg_frames(segment, &first, &last);
                result.startSeconds = static_cast<double>(first) / framesPerSecond;
                ps_seg_free(segment);
                break;
            }
            results.push_back(std::move(result));
        };
        if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0) throw Failure::invalidAudio;
        bool inUtterance = false;
        constexpr std::size_t block = 1600;  // 100 ms: how often the speech detector is asked
        for (const auto& piece : pieces) {
            if (piece.format != format()) throw Failure::invalidAudio;
            for (std::size_t offset = 0; offset < piece.samples.size(); offset += block) {
                const std::size_t count = std::min(block, piece.samples.size() - offset);
                if (ps_process_raw(ps, piece.samples.data() + offset, count, 0, 0) < 0) throw Failure::invalidAudio;
                const bool speech = ps_get_in_speech(ps) != 0;
                if (speech && !inUtterance) inUtterance = true;
                if (!speech && inUtterance) {
                    endUtterance();
                    if (ps_start_utt(ps) < 0) throw Failure::invalidAudio;
                    inUtterance = false;
                }
            }
        }
        endUtterance();
        return results;
    }

private:
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config_;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder_;
};

}  // namespace

std::unique_ptr<Transcriber> installedModel(const icu::Locale& locale, const std::string& models) {
    // The locale's language and region; a locale without a region takes its likely one ("en" is
    // en_US), and a variant such as en_US_POSIX counts as its language and region.
    icu::Locale full(locale);
    if (full.getCountry()[0] == '\0') {
        UErrorCode status = U_ZERO_ERROR;
        full.addLikelySubtags(status);
        if (U_FAILURE(status)) throw Failure::unavailable;
    }
    std::string language = full.getLanguage(), region = full.getCountry();
    if (language.empty() || region.empty()) throw Failure::unavailable;
    for (char& c : region) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string name = language + "-" + region;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') throw Failure::unavailable;
    }
    const std::filesystem::path folder = std::filesystem::path(models) / name;
    const std::filesystem::path acoustic = folder / name, languageModel = folder / (name + ".lm.bin"),
                                dictionary = folder / ("cmudict-" + name + ".dict");
    std::error_code error;
    if (!std::filesystem::is_directory(acoustic, error) || !std::filesystem::is_regular_file(languageModel, error) ||
        !std::filesystem::is_regular_file(dictionary, error)) {
        throw Failure::unavailable;
    }
    // The library logs to standard error unless told not to.
    err_set_logfp(nullptr);
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.c_str(),
        "-lm", languageModel.c_str(), "-dict", dictionary.c_str(), "-logfn", "/dev/null", nullptr));
    if (!config) throw Failure::unavailable;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder(ps_init(config.get()));
    if (!decoder) throw Failure::unavailable;
    return std::make_unique<PocketsphinxTranscriber>(std::move(config), std::move(decoder));
}

}  // namespace quillmere::helpers::AudioScribe
