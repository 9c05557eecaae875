// The helpers against what they stand in front of: permit-runner starting `true` against spawning
// `true` directly, and audioscribe on a minute of synthetic speech against pocketsphinx's own
// continuous decoder on the same audio, with each one's real-time factor and word error rate.
#include "bench/RatioReporter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times two pairs of child processes and hands the results to a reporting callback that prints
// their ratios. The spawn pair goes through one helper that starts a program and waits for it to
// exit. The speech pair shares one routine, which runs a decoder through a shell pipe, normalises
// its output to words and scores them against the sentences that were synthesised. The audio is
// made once, on first use, in a temporary folder named by process id, and main removes that folder
// after the benchmarks have run.
extern char** environ;

namespace {

// Takes the strings by value because the spawn call wants mutable char pointers; args points into
// argv, which must stay unchanged until the spawn returns. The list must not be empty, since
// args[0] names the program, looked up on PATH when it has no slash.
void spawnAndWait(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) std::abort();
    int status;
    // Waiting puts the child's whole run inside the timed iteration and reaps it, so finished
    // children don't pile up over many iterations.
    waitpid(pid, &status, 0);
}

void BM_SpawnTrue(benchmark::State& state) {
    for (auto _ : state) spawnAndWait({"true"});
}
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_PermitRunnerTrue(benchmark::State& state) {
    for (auto _ : state) spawnAndWait({PERMIT_RUNNER, "true"});
}
BENCHMARK(BM_PermitRunnerTrue)->Unit(benchmark::kMicrosecond);

// Lower case without punctuation, because these words are compared directly with the output of
// wordsOf. An apostrophe would also end the single-quoted shell argument given to espeak-ng.
const std::vector<std::string> sentences = {
    "the weather will be sunny tomorrow",
    "please send the report before noon",
    "we will meet at the station at nine",
    "the meeting has moved to thursday",
    "open the window and turn off the light",
    "i would like a cup of coffee",
    "the train leaves in ten minutes",
    "call me when you get home",
    "the price of the house went up again",
    "she reads a book every week",
    "our team won the game last night",
    "remember to water the plants",
};

struct Speech {
    std::string folder, adts, wav;
    std::vector<std::string> words;
    double seconds = 60;
};

// A minute of espeak-ng sentences with short pauses, as 16 kHz mono ADTS AAC and WAV.
const Speech& speech() {
    // Built on the first call only; later calls return the same files and reference words.
    static const Speech made = [] {
        Speech s;
        s.folder = (std::filesystem::temp_directory_path() / ("helpers-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(s.folder);
        std::string parts;
        std::string silence = s.folder + "/pause.wav";
        std::system(("sox -n -r 16000 -c 1 -b 16 " + silence + " trim 0 0.8").c_str());
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            const std::string raw = s.folder + "/s" + std::to_string(i) + ".wav";
            const std::string part = s.folder + "/p" + std::to_string(i) + ".wav";
            std::system(("espeak-ng -s 140 -w " + raw + " '" + sentences[i] + "'").c_str());
            // Brings each sentence to the pause's rate, channel count and sample size, as sox
            // needs matching rates and channels to join files.
            std::system(("sox " + raw + " -r 16000 -c 1 -b 16 " + part).c_str());
            parts += " " + part + " " + silence;
            std::istringstream in(sentences[i]);
            for (std::string w; in >> w;) s.words.push_back(w);
        }
        const std::string joined = s.folder + "/joined.wav";
        s.wav = s.folder + "/speech.wav";
        s.adts = s.folder + "/speech.aac";
        std::system(("sox" + parts + " " + joined).c_str());
        // Pads with silence or cuts to exactly one minute.
        std::system(("sox " + joined + " " + s.wav + " pad 0 60 trim 0 60").c_str());
        std::system(("ffmpeg -loglevel error -y -i " + s.wav + " -c:a aac -f adts " + s.adts).c_str());
        return s;
    }();
    return made;
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space flushes a word that ends the text. "Noon, don't" gives "noon" and "don't";
    // digits and other punctuation only separate words.
    for (char c : text + " ") {
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// Word edit distance over the reference's length.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    // One row of the edit-distance table, updated in place; diagonal holds the previous row's
    // value at j - 1 before it is overwritten. For reference "a b" and hypothesis "a c b" the row
    // goes 0 1 2 3, then 1 0 1 2, then 2 1 1 1: one insertion over two words, 0.5. An empty
    // hypothesis scores 1, and extra words can push the rate above 1.
    std::vector<std::size_t> row(hypothesis.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return reference.empty() ? 0 : static_cast<double>(row[hypothesis.size()]) / static_cast<double>(reference.size());
}

// Returns what the command wrote to standard output, or an empty string if the pipe can't be
// opened.
std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

void transcribe(benchmark::State& state, bool ours) {
    // Fetched before the timed loop, so synthesising the audio is not measured.
    const Speech& s = speech();
    std::string out;
    for (auto _ : state) {
        out = ours ? capture(std::string(AUDIOSCRIBE) + " < " + s.adts + " 2>/dev/null")
                   : capture("pocketsphinx_continuous -logfn /dev/null -infile " + s.wav + " 2>/dev/null");
    }
    std::string text;
    if (ours) {
        // Checked first so that malformed output leaves the text empty, a word error rate of 1,
        // instead of making parse throw. The space after each entry keeps words of neighbouring
        // entries apart.
        if (nlohmann::json::accept(out)) {
            for (const auto& line : nlohmann::json::parse(out)) text += line.value("text", "") + " ";
        }
    } else {
        text = out;
    }
    state.counters["wer"] = wordErrorRate(s.words, wordsOf(text));
    // Rate and invert together give elapsed time divided by seconds of audio: one iteration taking
    // 6 s over 60 s of speech reports 0.1, and below 1 is faster than real time.
    state.counters["rtf"] = benchmark::Counter(
        s.seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PocketsphinxContinuous(benchmark::State& state) { transcribe(state, false); }
// Wall time is used because the decoding happens in a child process, whose CPU time is not the
// benchmark's own.
BENCHMARK(BM_PocketsphinxContinuous)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_AudioScribe(benchmark::State& state) { transcribe(state, true); }
BENCHMARK(BM_AudioScribe)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const int status = quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_PermitRunnerTrue", "BM_SpawnTrue");
        // The suffix comes from the Iterations, Repetitions and UseRealTime settings at
        // registration; change those and these names must follow.
        const std::string ours = "BM_AudioScribe/iterations:1/repeats:3/real_time";
        const std::string theirs = "BM_PocketsphinxContinuous/iterations:1/repeats:3/real_time";
        r.printRatio(ours, theirs);
        for (const std::string& name : {ours, theirs}) {
            const auto wer = r.medianCounter(name, "wer");
            const auto rtf = r.medianCounter(name, "rtf");
            if (wer && rtf)
                std::printf("%-40s word error rate %.2f, real-time factor %.3f\n", name.c_str(), *wer, *rtf);
        }
    });
    // Must build the same path as speech(). If no speech benchmark ran there is no such folder,
    // and remove_all then does nothing.
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("helpers-bench-" + std::to_string(getpid())));
    return status;
}
