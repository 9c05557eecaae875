#pragma once
// Test double of the accessibility tree: elements are plain values a test builds; each counts how
// often its role was read (a reader reads it once per visit), and children may depend on the time
// so a tree can appear while a reader waits.
#include "platform/accessibility/Accessibility.h"

#include <functional>
#include <map>

namespace quillmere::platform {

class FakeAccessibleElement final : public AccessibleElement {
public:
    AccessibleRole roleValue = AccessibleRole::other;
    std::optional<std::string> valueText;
    std::optional<std::string> nameText;
    std::optional<std::string> selection;
    std::optional<std::string> document;
    std::optional<std::string> address;
    std::vector<std::shared_ptr<const AccessibleElement>> kids;
    // When set, answers the children instead of `kids`.
    std::function<std::vector<std::shared_ptr<const AccessibleElement>>()> kidsNow;
    // When set, answers the selection instead of `selection`.
    std::function<std::optional<std::string>()> selectionNow;
    mutable std::size_t roleReads = 0;

    AccessibleRole role() const override {
        ++roleReads;
        return roleValue;
    }
    std::optional<std::string> value() const override { return valueText; }
    std::optional<std::string> name() const override { return nameText; }
    std::vector<std::shared_ptr<const AccessibleElement>> children() const override {
        return kidsNow ? kidsNow() : kids;
    }
    std::optional<std::string> selectedText() const override { return selectionNow ? selectionNow() : selection; }
    std::optional<std::string> documentAddress() const override { return document; }
    std::optional<std::string> url() const override { return address; }
};

class FakeAccessibleApplication final : public AccessibleApplication {
public:
    AccessibleElementRef window;
    AccessibleElementRef focused;
    int exposeCalls = 0;
    std::function<std::chrono::milliseconds()> budget;
    // When set, answers the focused element instead of `focused` (a search that takes its time).
    std::function<AccessibleElementRef()> focusedNow;
    AccessibleElementRef focusedWindow() const override { return window; }
    AccessibleElementRef focusedElement() const override { return focusedNow ? focusedNow() : focused; }
    void exposeFullTree() override { ++exposeCalls; }
    void setBudget(std::function<std::chrono::milliseconds()> left) override { budget = std::move(left); }
};

class FakeAccessibility final : public Accessibility {
public:
    bool isTrusted = true;
    std::map<std::int64_t, std::shared_ptr<FakeAccessibleApplication>> applications;
    int prompts = 0;
    bool trusted(bool prompt) override {
        if (prompt) ++prompts;
        return isTrusted;
    }
    std::shared_ptr<AccessibleApplication> application(std::int64_t pid) override {
        const auto it = applications.find(pid);
        return it == applications.end() ? nullptr : it->second;
    }
};

}  // namespace quillmere::platform
