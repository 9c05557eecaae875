// The on-device language model linepicker asks, behind one small interface so the program can run
// over whatever backend a system offers (and over a deterministic one in tests).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace quillmere::helpers {

struct GenerationOptions {
    enum class Sampling { greedy, random };
    Sampling sampling = Sampling::random;
    std::optional<double> temperature;
    std::optional<int> maximumResponseTokens;

    friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

// A request the model could not answer.
class LanguageModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    // Whether the model can answer at all on this system (any reason it cannot counts the same).
    virtual bool isAvailable() = 0;

    // One request in a fresh session with these instructions and no tools, generating an array of
    // signed 64-bit integers, with that type's schema included in the prompt when asked. Throws
    // LanguageModelError when the request fails.
    virtual std::vector<std::int64_t> respond(std::string_view instructions, std::string_view prompt,
        bool includeSchemaInPrompt, const GenerationOptions& options) = 0;
};

// The backend the installed program uses: Debian 12 ships no on-device language model, so it is
// never available and is never asked.
class UnavailableLanguageModel final : public LanguageModel {
public:
    bool isAvailable() override { return false; }
    std::vector<std::int64_t> respond(std::string_view, std::string_view, bool, const GenerationOptions&) override {
        throw LanguageModelError("no on-device language model");
    }
};

}  // namespace quillmere::helpers
