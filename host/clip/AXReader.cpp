#include "host/clip/AXReader.h"

#include "core/text/TextRules.h"
#include "host/clip/ClipText.h"

namespace quillmere::host {

using platform::AccessibleElementRef;
using platform::AccessibleRole;

AXReader::AXReader(platform::Accessibility& accessibility, std::int64_t pid, platform::Clock& clock, Sleep sleep)
    : accessibility_(accessibility), app_(accessibility.application(pid)), clock_(clock), sleep_(std::move(sleep)) { }

AccessibleElementRef AXReader::focusedWindow() const { return app_ ? app_->focusedWindow() : nullptr; }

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

AccessibleElementRef AXReader::findWebArea(const AccessibleElementRef& element, int depth) {
    if (!element || depth > kWebAreaDepth) return nullptr;
    if (element->role() == AccessibleRole::webDocument) return element;
    for (const auto& child : element->children()) {
        if (auto found = findWebArea(child, depth + 1)) return found;
    }
    return nullptr;
}

AccessibleElementRef AXReader::webArea() {
    if (cachedWebArea_) return *cachedWebArea_;
    AccessibleElementRef result;
    const auto window = accessibility_.trusted(false) ? focusedWindow() : nullptr;
    if (window) {
        app_->exposeFullTree();
        const auto deadline = clock_.now() + kWebAreaWait;
        while (true) {
            result = findWebArea(window, 0);
            if (result) break;
            sleep_(kWebAreaPoll);
            if (clock_.now() > deadline) break;
        }
    }
    cachedWebArea_ = result;
    return result;
}

std::optional<std::string> AXReader::selectedText() {
    if (!accessibility_.trusted(false)) return std::nullopt;
    if (app_) {
        if (const auto focused = app_->focusedElement()) {
            if (auto text = focused->selectedText(); text && !text->empty()) return text;
        }
    }
    if (const auto area = webArea()) {
        if (auto text = area->selectedText(); text && !text->empty()) return text;
    }
    return std::nullopt;
}

void AXReader::collectText(const platform::AccessibleElement& element, int depth, Walk& walk) {
    if (walk.characters > walk.limit || depth > kTextDepth) return;
    if (walk.visited > kMostVisits || walk.clock->steady() > walk.deadline) return;
    ++walk.visited;
    const AccessibleRole role = element.role();
    const auto append = [&](const std::string& text) {
        walk.text += text;
        walk.text += '\n';
        walk.characters += core::text::characterCount(text) + 1;
    };
    if (const auto value = element.value(); value && !value->empty()) {
        append(*value);
    } else if (const auto name = element.name();
               name && !name->empty() && role != AccessibleRole::grouping && role != AccessibleRole::window) {
        append(*name);
    }
    for (const auto& child : element.children()) {
        if (child) collectText(*child, depth + 1, walk);
    }
}

std::optional<std::string> AXReader::pageText(std::size_t limit) {
    if (!accessibility_.trusted(false)) return std::nullopt;
    AccessibleElementRef root = webArea();
    if (!root) root = focusedWindow();
    if (!root) return std::nullopt;
    Walk walk;
    walk.limit = limit;
    walk.clock = &clock_;
    walk.deadline = clock_.steady() + kTextWalkTime;
    collectText(*root, 0, walk);
    std::string text = ClipText::trimWhitespace(walk.text);
    if (core::text::characterCount(text) < kShortestPageText) return std::nullopt;
    return text;
}

}  // namespace quillmere::host
