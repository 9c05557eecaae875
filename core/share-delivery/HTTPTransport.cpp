/*
 * Finds an answer's header by name and supplies the shared pause, which sleeps in short steps to
 * notice a cancellation.
 */
#include "core/share-delivery/HTTPTransport.h"

#include <algorithm>
#include <thread>

namespace quillmere::core {

namespace {

// Folds only ASCII letters, whatever the locale. Names of different lengths are unequal.
bool sameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
    });
}

class SystemSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration, const CancelFlag* cancel) override {
        const auto end = std::chrono::steady_clock::now() + duration;
        // Short steps, so a cancellation ends the pause soon after it is set.
        while (std::chrono::steady_clock::now() < end) {
            if (cancel && cancel->cancelled()) return;
            // Can be negative when the end passes after the loop's test; sleep_for then returns
            // without waiting.
            auto left = end - std::chrono::steady_clock::now();
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
        }
    }
};

}  // namespace

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (sameLetters(n, name)) return v;
    return std::nullopt;
}

Sleeper& Sleeper::system() {
    // Built on first use and shared by all callers. It holds no state, so several threads can
    // pause through it at once.
    static SystemSleeper sleeper;
    return sleeper;
}

}  // namespace quillmere::core
