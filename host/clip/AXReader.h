#pragma once
// Reads one application's accessibility tree for a clip: the focused window's title and document,
// the selected text, the web page inside the window and its whole text. One reader per capture,
// on the capture's worker thread. Every walk is bounded in depth, visits and time, and every
// answer is optional: a tree that says nothing leaves the clip without it.
#include "platform/accessibility/Accessibility.h"
#include "platform/clock/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host {

class AXReader {
public:
    // `sleep` blocks the worker for the given time (the clock's time passes meanwhile).
    using Sleep = std::function<void(platform::Millis)>;

    static constexpr int kWebAreaDepth = 40;
    static constexpr int kTextDepth = 60;
    static constexpr std::size_t kMostVisits = 20000;  // a walk visits at most one more than this
    // The searches for the focused element and for the web page share this much time from the
    // first of them; the text walk has its own. Both are kept on the steady clock between every two
    // calls to the program, and what was read by then is kept.
    static constexpr platform::Millis kWebAreaWait{2000};
    static constexpr platform::Millis kWebAreaPoll{150};
    static constexpr std::size_t kShortestPageText = 40;
    // Each read may be a round trip to another program, so the node bound alone could keep a capture
    // waiting for tens of seconds.
    static constexpr platform::Millis kTextWalkTime{3000};

    AXReader(platform::Accessibility& accessibility, std::int64_t pid, platform::Clock& clock, Sleep sleep);

    platform::AccessibleElementRef focusedWindow() const;
    std::optional<std::string> windowTitle() const;
    std::optional<std::string> document() const;
    std::optional<std::string> selectedText();
    std::optional<std::string> pageText(std::size_t limit);
    // Looked up once per reader, waiting up to 2 s for a browser to build it; kept also when none.
    platform::AccessibleElementRef webArea();
    static std::optional<std::string> url(const platform::AccessibleElement& element);

private:
    platform::AccessibleElementRef findWebArea(
        const platform::AccessibleElementRef& element, int depth, platform::SteadyTime deadline) const;
    struct Walk {
        std::string text;
        std::size_t characters = 0;
        std::size_t visited = 0;
        std::size_t limit = 0;
        platform::Clock* clock = nullptr;
        platform::SteadyTime deadline{};
    };
    static void collectText(const platform::AccessibleElement& element, int depth, Walk& walk);
    // The searches' shared deadline, fixed when the first of them starts.
    platform::SteadyTime searchDeadline();
    // Holds the application's calls to `deadline` until the returned guard goes.
    std::shared_ptr<void> budget(platform::SteadyTime deadline);

    platform::Accessibility& accessibility_;
    std::shared_ptr<platform::AccessibleApplication> app_;
    platform::Clock& clock_;
    Sleep sleep_;
    // One window object per reader, so what the searches read of it serves the text walk.
    mutable std::optional<platform::AccessibleElementRef> window_;
    std::optional<platform::SteadyTime> searchDeadline_;
    std::optional<platform::AccessibleElementRef> cachedWebArea_;
};

}  // namespace quillmere::host
