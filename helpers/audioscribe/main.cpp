#include "helpers/audioscribe/AudioScribe.h"

#include <unicode/locid.h>

#include <csignal>

int main(int argc, char** argv) {
    using namespace quillmere::helpers;
    // A reader that has closed its end makes the write fail with EPIPE, which ends the run with
    // status 1 like every other failure, instead of the signal ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto lookup = [](const icu::Locale& locale) {
        return AudioScribe::installedModel(locale, QUILLMERE_POCKETSPHINX_MODELS);
    };
    return AudioScribe::run(std::vector<std::string>(argv, argv + argc), 0, 1, lookup, icu::Locale::getDefault());
}
