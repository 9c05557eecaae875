/*
 * Reads a program's window, selection, web page and text through its accessibility tree. Page
 * text, and the selection when the focused element has none, rest on webArea(), which searches
 * depth first from the focused window and retries until a shared deadline. Lookups are kept in the
 * reader, so call order matters: the search may replace the window that windowTitle() and
 * document() read afterwards. budget() puts a time limit on the application object, and the guard
 * it returns lifts it.
 */
#include "host/clip/AXReader.h"

#include "core/text/TextRules.h"
#include "host/clip/ClipText.h"

namespace quillmere::host {

using platform::AccessibleElementRef;
using platform::AccessibleRole;

AXReader::AXReader(platform::Accessibility& accessibility, std::int64_t pid, platform::Clock& clock, Sleep sleep)
    : accessibility_(accessibility), app_(accessibility.application(pid)), clock_(clock), sleep_(std::move(sleep)) { }

AccessibleElementRef AXReader::focusedWindow() const {
    // The outer optional records that the lookup ran, so a missing window is remembered as null
    // and not asked for again.
    if (!window_) window_ = app_ ? app_->focusedWindow() : nullptr;
    return *window_;
}

platform::SteadyTime AXReader::searchDeadline() {
    if (!searchDeadline_) searchDeadline_ = clock_.steady() + kWebAreaWait;
    return *searchDeadline_;
}

std::shared_ptr<void> AXReader::budget(platform::SteadyTime deadline) {
    if (!app_) return nullptr;
    platform::Clock* clock = &clock_;
    app_->setBudget([clock, deadline] {
        // Rounded up, so a read is refused only once the deadline has passed.
        return std::chrono::ceil<std::chrono::milliseconds>(deadline - clock->steady());
    });
    // A shared_ptr runs its deleter even when it holds a null pointer, so this guard owns nothing
    // yet still lifts the budget. The deleter keeps its own reference to the application.
    return std::shared_ptr<void>(nullptr, [app = app_](void*) { app->setBudget({}); });
}

std::optional<std::string> AXReader::windowTitle() const {
    const auto window = focusedWindow();
    if (!window) return std::nullopt;
    auto title = window->name();
    if (!title || title->empty()) return std::nullopt;
    return title;
}

std::optional<std::string> AXReader::document() const {
    const auto window = focusedWindow();
    return window ? window->documentAddress() : std::nullopt;
}

std::optional<std::string> AXReader::url(const platform::AccessibleElement& element) { return element.url(); }

AccessibleElementRef AXReader::findWebArea(
    const AccessibleElementRef& element, int depth, platform::SteadyTime deadline) const {
    if (!element || depth > kWebAreaDepth || clock_.steady() > deadline) return nullptr;
    if (element->role() == AccessibleRole::webDocument) return element;
    AccessibleElementRef found;
    element->forEachChild([&](const AccessibleElementRef& child) {
        found = findWebArea(child, depth + 1, deadline);
        // False ends the walk over the siblings, so the first document in tree order wins and the
        // outer levels unwind at once.
        return !found && clock_.steady() <= deadline;
    });
    return found;
}

AccessibleElementRef AXReader::webArea() {
    if (cachedWebArea_) return *cachedWebArea_;
    AccessibleElementRef result;
    auto window = accessibility_.trusted(false) ? focusedWindow() : nullptr;
    if (window) {
        app_->exposeFullTree();
        // selectedText() may have started this clock already; if its time is used up, the loop
        // makes one attempt that returns at once and then ends.
        const auto deadline = searchDeadline();
        const auto held = budget(deadline);
        while (true) {
            result = findWebArea(window, 0, deadline);
            if (result || clock_.steady() > deadline) break;
            sleep_(kWebAreaPoll);
            if (clock_.steady() > deadline) break;
            // A browser may build the page while we wait; the next look reads the window afresh, and
            // the reader keeps that window for its other reads.
            if (auto fresh = app_->focusedWindow()) {
                window = std::move(fresh);
                window_ = window;
            }
        }
    }
    cachedWebArea_ = result;
    return result;
}

std::optional<std::string> AXReader::selectedText() {
    if (!accessibility_.trusted(false)) return std::nullopt;
    if (app_) {
        // This guard must go before webArea() runs: releasing a guard clears the application's
        // budget altogether, so the end of the search would also lift one still held here.
        const auto held = budget(searchDeadline());
        if (const auto focused = app_->focusedElement()) {
            if (auto text = focused->selectedText(); text && !text->empty()) return text;
        }
    }
    if (const auto area = webArea()) {
        // The search let go of its budget when it ended; the read of the page's selection keeps to
        // what is left of the same two seconds.
        const auto held = budget(searchDeadline());
        if (auto text = area->selectedText(); text && !text->empty()) return text;
    }
    return std::nullopt;
}

void AXReader::collectText(const platform::AccessibleElement& element, int depth, Walk& walk) {
    // The limit stops further nodes but does not cut one: at 199,990 of 200,000 characters a
    // 500-character value is still added whole, giving 200,491 with its newline.
    if (walk.characters > walk.limit || depth > kTextDepth) return;
    if (walk.visited > kMostVisits || walk.clock->steady() > walk.deadline) return;
    ++walk.visited;
    const AccessibleRole role = element.role();
    const auto append = [&](const std::string& text) {
        walk.text += text;
        walk.text += '\n';
        walk.characters += core::text::characterCount(text) + 1;
    };
    // A node gives its value or its name, not both. Names of groupings and windows are left out,
    // though their children are still walked.
    if (const auto value = element.value(); value && !value->empty()) {
        append(*value);
    } else if (const auto name = element.name();
               name && !name->empty() && role != AccessibleRole::grouping && role != AccessibleRole::window) {
        append(*name);
    }
    element.forEachChild([&](const AccessibleElementRef& child) {
        if (child) collectText(*child, depth + 1, walk);
        return walk.characters <= walk.limit && walk.visited <= kMostVisits && walk.clock->steady() <= walk.deadline;
    });
}

std::optional<std::string> AXReader::pageText(std::size_t limit) {
    if (!accessibility_.trusted(false)) return std::nullopt;
    AccessibleElementRef root = webArea();
    if (!root) root = focusedWindow();
    if (!root) return std::nullopt;
    Walk walk;
    walk.limit = limit;
    walk.clock = &clock_;
    // The clock starts after webArea() has returned, so a slow search takes nothing from the
    // walk's three seconds.
    walk.deadline = clock_.steady() + kTextWalkTime;
    {
        const auto held = budget(walk.deadline);
        collectText(*root, 0, walk);
    }
    std::string text = ClipText::trimWhitespace(walk.text);
    // Counted after trimming, so 39 characters give none and 40 are kept.
    if (core::text::characterCount(text) < kShortestPageText) return std::nullopt;
    return text;
}

}  // namespace quillmere::host
