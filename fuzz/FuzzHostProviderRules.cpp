// Agent output is another program's text: the version reader, the sign-in and account rules and
// the programs command's event-line reader must answer for any bytes without crashing, in bounded
// time, and the same way twice.
#include "host/providers/CLIChecks.h"
#include "host/providers/ProgramRunner.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quillmere::host::CLIChecks;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto version = CLIChecks::versionNumber(text);
    if (version) {
        if (version->empty() || version->find_first_not_of("0123456789.") != std::string::npos) std::abort();
        if (CLIChecks::versionNumber(*version) != version) std::abort();
    }
    if (CLIChecks::isSignInProblem(text) != CLIChecks::isSignInProblem(text)) std::abort();
    const auto account = CLIChecks::codexAccount(text);
    if (account && *account != "ChatGPT plan" && *account != "API key") std::abort();
    (void)CLIChecks::mentionsLimit(text);
    (void)CLIChecks::mentionsMissingPlan(text);
    const auto masked = quillmere::host::maskTokens(text);
    if (quillmere::host::maskTokens(masked) != masked) std::abort();
    for (const auto& event : quillmere::host::ProgramRunner::readEvents(text))
        if (!event.is_object()) std::abort();
    return 0;
}
