// linepicker: asks the language model which numbered lines of the prompt on standard input are the
// evidence for its task or question, and prints their numbers as a compact JSON array.
//   linepicker ... --available   prints "true" and a line feed when the model is available
//   linepicker [ignored...]      reads the UTF-8 prompt to its end, prints e.g. [0,3,4]
// Every failure (no model, input that is not UTF-8, a failed request) is status 1 with nothing
// printed; the program never writes to standard error.
#pragma once

#include "helpers/linepicker/LanguageModel.h"

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::helpers::LinePicker {

// The session's fixed instructions.
extern const std::string_view instructions;

// The prompt's largest accepted size: far past any model's context, it only bounds memory.
inline constexpr std::size_t maximumPromptBytes = 16u << 20;

// Runs the program over `model`: `arguments` as the program got them (its path first), `input` and
// `output` the standard input and output. Answers the exit status.
int run(LanguageModel& model, const std::vector<std::string>& arguments, int input, int output);

}  // namespace quillmere::helpers::LinePicker
