#include "helpers/audioscribe/AudioScribe.h"

#include <unicode/locid.h>

int main(int argc, char** argv) {
    using namespace quillmere::helpers;
    const auto lookup = [](const icu::Locale& locale) {
        return AudioScribe::installedModel(locale, QUILLMERE_POCKETSPHINX_MODELS);
    };
    return AudioScribe::run(std::vector<std::string>(argv, argv + argc), 0, 1, lookup, icu::Locale::getDefault());
}
