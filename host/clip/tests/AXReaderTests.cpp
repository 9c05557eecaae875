/*
 * Checks AXReader against a fake accessibility tree and a clock that moves when told to, so limits
 * of time, depth, visits and length are tested exactly and without real waiting. A test builds
 * nodes with node(), puts the window in a Fixture and reads through a reader made from it. Hooks
 * such as kidsNow and focusedNow run during a read and can advance the clock or change the tree.
 * Counters on the fakes show how much work was done.
 */
#include "host/clip/AXReader.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/clock/ManualClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillmere::host {
namespace {

using platform::AccessibleRole;
using platform::FakeAccessibleElement;

// An absent value or name stays distinct from an empty one, which the tests rely on: an empty
// value falls back to the name.
std::shared_ptr<FakeAccessibleElement> node(AccessibleRole role, std::optional<std::string> value = std::nullopt,
    std::optional<std::string> name = std::nullopt) {
    auto element = std::make_shared<FakeAccessibleElement>();
    element->roleValue = role;
    element->valueText = std::move(value);
    element->nameText = std::move(name);
    return element;
}

// The reader's wait function captures this fixture and advances its clock, so the fixture must
// outlive the reader and must not be moved.
struct Fixture {
    platform::FakeAccessibility accessibility;
    std::shared_ptr<platform::FakeAccessibleApplication> app = std::make_shared<platform::FakeAccessibleApplication>();
    platform::ManualClock clock;
    int sleeps = 0;

    explicit Fixture(std::shared_ptr<FakeAccessibleElement> window) {
        app->window = std::move(window);
        accessibility.applications[42] = app;
    }
    AXReader reader() {
        return AXReader(accessibility, 42, clock, [this](platform::Millis d) {
            ++sleeps;
            clock.advance(d);
        });
    }
};

const std::string kForty = "0123456789012345678901234567890123456789";

// The count is in characters after trimming, not bytes: 39 letters with spaces around them fail,
// while 39 letters and a two-byte é, 41 bytes in all, are 40 characters and pass.
TEST(AXReader, PageTextNeedsFortyCharacters) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {kForty.substr(0, 39), std::nullopt}, {"  \n" + kForty.substr(0, 39) + "\n\t", std::nullopt}, {kForty, kForty},
        {std::string(39, 'x') + "\xC3\xA9", std::string(39, 'x') + "\xC3\xA9"},
        {std::string(39, 'e') + "\xCC\x81", std::nullopt},  // the accent joins the last letter: 39 characters
    };
    for (const auto& [text, expected] : cases) {
        auto window = node(AccessibleRole::window);
        window->kids = {node(AccessibleRole::other, text)};
        Fixture f(window);
        EXPECT_EQ(f.reader().pageText(200000), expected) << text;
    }
}

// Expected order is depth first: the group's children come before its siblings. A value wins over
// a name, an empty value gives way to it, and an element with no role still counts by its name.
TEST(AXReader, TitlesOfGroupsAndWindowsAddNoLine) {
    auto window = node(AccessibleRole::window, std::nullopt, "The window's own title");
    auto group = node(AccessibleRole::grouping, std::nullopt, "Toolbar group");
    auto roleless = node(AccessibleRole::none, std::nullopt, "A heading without a role");
    auto button = node(AccessibleRole::other, std::nullopt, "Send");
    auto field = node(AccessibleRole::other, "Typed value", "Field name");
    auto emptyValue = node(AccessibleRole::other, "", "Named by its title");
    group->kids = {button, field};
    window->kids = {group, roleless, emptyValue};
    Fixture f(window);
    EXPECT_EQ(f.reader().pageText(200000), "Send\nTyped value\nA heading without a role\nNamed by its title");
}

TEST(AXReader, TextWalkStopsAfterTwentyThousandAndOneVisits) {
    auto window = node(AccessibleRole::window);
    auto page = node(AccessibleRole::webDocument);
    window->kids = {page};
    for (int i = 0; i < 25000; ++i) page->kids.push_back(node(AccessibleRole::other, "v"));
    Fixture f(window);
    const auto text = f.reader().pageText(200000);
    ASSERT_TRUE(text.has_value());
    std::size_t reads = page->roleReads;
    // The fake counts role reads per element; summing them gives the number of visits, with
    // unvisited children adding 0.
    for (const auto& kid : page->kids) reads += static_cast<const FakeAccessibleElement&>(*kid).roleReads;
    std::size_t lines = 1;
    for (char c : *text) lines += c == '\n';
    EXPECT_EQ(reads, 1u + 20001u);  // the search meets the page once, then the walk starts from it
    EXPECT_EQ(lines, 20000u);       // the page itself has no text
}

TEST(AXReader, TextWalkStopsDescendingOnceOverTheLimit) {
    auto window = node(AccessibleRole::window);
    for (int i = 0; i < 10; ++i) window->kids.push_back(node(AccessibleRole::other, std::string(30, 'a' + i)));
    Fixture f(window);
    // 31 characters per line: after 4 lines (124) the limit of 100 is passed, so the fifth is not read.
    const auto text = f.reader().pageText(100);
    ASSERT_TRUE(text.has_value());
    // After three lines the count is 93, still under 100, so the fourth is read whole; the result
    // has 123 characters and is not cut to the limit.
    EXPECT_EQ(*text,
        std::string(30, 'a') + "\n" + std::string(30, 'b') + "\n" + std::string(30, 'c') + "\n" + std::string(30, 'd'));
}

TEST(AXReader, TextWalkStopsAfterThreeSeconds) {
    // Every element answers slowly: reading one's children takes 100 ms of the clock.
    auto window = node(AccessibleRole::window);
    // The nodes are made before the fixture, so the hooks hold a reference to this pointer, which
    // is set once the clock exists and before the first read.
    platform::ManualClock* clock = nullptr;
    for (int i = 0; i < 100; ++i) {
        auto line = node(
            AccessibleRole::other, "a line of the page that a slow program hands over, number " + std::to_string(i));
        line->kidsNow = [&clock]() -> std::vector<platform::AccessibleElementRef> {
            clock->advance(platform::Millis(100));
            return {};
        };
        window->kids.push_back(line);
    }
    Fixture f(window);
    clock = &f.clock;
    const auto text = f.reader().pageText(200000);
    ASSERT_TRUE(text.has_value());
    // Line n is read at n x 100 ms: the last one read is the one at 3 s.
    EXPECT_TRUE(text->ends_with("number 30")) << text->substr(text->size() - 20);
    // Numbering starts at 0: number 31 would be reached at 3100 ms, past the limit.
    EXPECT_EQ(text->find("number 31"), std::string::npos);
}

TEST(AXReader, TextWalkStopsBelowDepthSixty) {
    // The window is depth 0, so the number in each line is its depth.
    auto window = node(AccessibleRole::window);
    auto parent = window;
    for (int depth = 1; depth <= 70; ++depth) {
        auto child = node(AccessibleRole::other, "line at depth " + std::to_string(depth));
        parent->kids = {child};
        parent = child;
    }
    Fixture f(window);
    const auto text = f.reader().pageText(200000);
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->ends_with("\nline at depth 60")) << text->substr(text->size() - 40);
    EXPECT_EQ(text->find("line at depth 61"), std::string::npos);
}

// The window's web page shows up `after` the fixture's present time, as a browser builds it while a
// reader waits.
void pageAppearsAfter(Fixture& f, FakeAccessibleElement& window, platform::Millis after) {
    auto page = node(AccessibleRole::webDocument, std::nullopt, "Page");
    page->kids = {node(AccessibleRole::other, "The page says enough to be worth keeping as text.")};
    const auto start = f.clock.steady();
    // Runs at each request for children, so a later look sees the page once the clock has passed
    // the delay. The fixture is held by reference, the page by shared ownership.
    window.kidsNow = [&f, start, page, after]() -> std::vector<platform::AccessibleElementRef> {
        if (f.clock.steady() - start >= after) return {page};
        return {};
    };
}

TEST(AXReader, WebAreaThatAppearsWhileWaiting) {
    struct Case {
        int appearsAfterMs;
        bool found;
    };
    // 1900 ms falls within the two seconds of waiting and 2300 ms after it; at 0 the page is there
    // at the first look.
    for (const Case c : {Case{0, true}, Case{1900, true}, Case{2300, false}}) {
        auto window = node(AccessibleRole::window);
        Fixture f(window);
        const auto start = f.clock.steady();
        pageAppearsAfter(f, *window, platform::Millis(c.appearsAfterMs));
        AXReader reader = f.reader();
        const auto area = reader.webArea();
        EXPECT_EQ(area != nullptr, c.found) << c.appearsAfterMs;
        EXPECT_EQ(f.app->exposeCalls, 1);
        const int sleepsAfterFirst = f.sleeps;
        reader.webArea();  // cached, also when none was found
        EXPECT_EQ(f.sleeps, sleepsAfterFirst);
        if (!c.found) {
            EXPECT_LE(f.clock.steady() - start, platform::Millis(2150));
        }
    }
}

// Both searches draw on one budget. After a focus search of 1500 ms, 500 ms remain, so a page at
// 1900 ms is found and one at 2300 ms is not; after 2500 ms nothing remains and even a page
// present from the start goes unfound.
TEST(AXReader, TheSelectionSearchAndTheWebAreaShareTwoSeconds) {
    struct Case {
        int focusSearchMs;   // how long the search for the focused element takes
        int appearsAfterMs;  // when the page shows up in the window, from the reader's start
        bool found;
    };
    for (const Case c : {Case{1500, 1900, true}, Case{1500, 2300, false}, Case{2500, 0, false}}) {
        auto window = node(AccessibleRole::window);
        Fixture f(window);
        const auto start = f.clock.steady();
        pageAppearsAfter(f, *window, platform::Millis(c.appearsAfterMs));
        // The layer asks the budget before each call: the search is told what is left of the two seconds.
        std::optional<platform::Millis> leftAtEnd;
        f.app->focusedNow = [&f, &leftAtEnd, c]() -> platform::AccessibleElementRef {
            f.clock.advance(platform::Millis(c.focusSearchMs));
            // An unset budget leaves leftAtEnd empty, which fails the comparison below.
            if (f.app->budget) leftAtEnd = f.app->budget();
            return nullptr;
        };
        AXReader reader = f.reader();
        EXPECT_EQ(reader.selectedText(), std::nullopt);
        // The budget may go negative: 2000 - 2500 gives -500.
        EXPECT_EQ(leftAtEnd, platform::Millis(2000 - c.focusSearchMs)) << c.focusSearchMs;
        EXPECT_EQ(reader.webArea() != nullptr, c.found) << c.focusSearchMs << " " << c.appearsAfterMs;
        // The focus search itself can use up more than 2150 ms, in which case no further wait may
        // be added.
        EXPECT_LE(f.clock.steady() - start, std::max(platform::Millis(2150), platform::Millis(c.focusSearchMs)));
        // Nothing is held past the searches.
        EXPECT_FALSE(f.app->budget);
    }
}

TEST(AXReader, ThePageSelectionIsReadWithinTheSearchBudget) {
    auto window = node(AccessibleRole::window);
    auto page = node(AccessibleRole::webDocument);
    window->kids = {page};
    Fixture f(window);
    std::optional<platform::Millis> left;
    page->selectionNow = [&f, &left]() -> std::optional<std::string> {
        if (f.app->budget) left = f.app->budget();
        return "from the page";
    };
    AXReader reader = f.reader();
    EXPECT_EQ(reader.selectedText(), "from the page");
    // The full 2000 ms are left because nothing here advances the clock before the read.
    EXPECT_EQ(left, platform::Millis(2000)) << "the read holds what is left of the two seconds";
    EXPECT_FALSE(f.app->budget);
}

TEST(AXReader, TheWindowReadAfreshWhileWaitingServesTheOtherReads) {
    auto before = node(AccessibleRole::window, std::nullopt, "Loading");
    auto after = node(AccessibleRole::window, std::nullopt, "Article");
    after->kids = {node(AccessibleRole::other, kForty)};
    Fixture f(before);
    // A request for the first window's children swaps the window, as a page load might, and the
    // reader has to pick up the new one while it waits.
    before->kidsNow = [&f, after]() -> std::vector<platform::AccessibleElementRef> {
        f.app->window = after;
        return {};
    };
    AXReader reader = f.reader();
    EXPECT_EQ(reader.webArea(), nullptr);
    EXPECT_EQ(reader.windowTitle(), "Article");
    EXPECT_EQ(reader.pageText(200000), kForty);
}

TEST(AXReader, WebAreaSearchStopsBelowDepthForty) {
    for (const int depth : {40, 41}) {
        auto window = node(AccessibleRole::window);
        auto parent = window;
        // Puts depth - 1 plain elements between window and page, which makes the page's depth
        // equal to depth.
        for (int d = 1; d < depth; ++d) {
            auto child = node(AccessibleRole::other);
            parent->kids = {child};
            parent = child;
        }
        parent->kids = {node(AccessibleRole::webDocument)};
        Fixture f(window);
        EXPECT_EQ(f.reader().webArea() != nullptr, depth == 40) << depth;
    }
}

TEST(AXReader, SelectionAndTitles) {
    auto window = node(AccessibleRole::window, std::nullopt, "Notes");
    window->document = "";
    auto page = node(AccessibleRole::webDocument);
    page->selection = "from the page";
    window->kids = {page};
    Fixture f(window);
    auto focused = node(AccessibleRole::other);
    // An empty selection in the focused field gives way to the page's; once it has text, the field
    // wins, on the same reader, so selections are not cached.
    focused->selection = "";
    f.app->focused = focused;
    AXReader reader = f.reader();
    EXPECT_EQ(reader.windowTitle(), "Notes");
    EXPECT_EQ(reader.document(), "");  // an empty document comes as it is
    EXPECT_EQ(reader.selectedText(), "from the page");
    focused->selection = "from the field";
    EXPECT_EQ(reader.selectedText(), "from the field");

    // An empty title counts as none, unlike the empty document above.
    window->nameText = "";
    EXPECT_EQ(reader.windowTitle(), std::nullopt);
}

// The tree holds a title, text and a selection that could all be read, so the empty results come
// from the missing trust. No wait is made either.
TEST(AXReader, UntrustedReadsNothing) {
    auto window = node(AccessibleRole::window, std::nullopt, "Notes");
    window->kids = {node(AccessibleRole::other, kForty)};
    window->selection = "selected";
    Fixture f(window);
    f.app->focused = window;
    f.accessibility.isTrusted = false;
    AXReader reader = f.reader();
    EXPECT_EQ(reader.pageText(200000), std::nullopt);
    EXPECT_EQ(reader.selectedText(), std::nullopt);
    EXPECT_EQ(reader.webArea(), nullptr);
    EXPECT_EQ(f.sleeps, 0);
}

TEST(AXReader, TheDesktopLayerIsNotAvailableWithoutAnX11Display) {
    const char* display = std::getenv("DISPLAY");
    // Copied because the pointer from getenv may not survive the change to the environment.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    const auto desktop = platform::Accessibility::desktop();
    if (display) setenv("DISPLAY", saved.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    platform::ManualClock clock;
    AXReader reader(*desktop, 1, clock, [&](platform::Millis d) { clock.advance(d); });
    EXPECT_FALSE(desktop->trusted(false));
    EXPECT_EQ(reader.focusedWindow(), nullptr);
    EXPECT_EQ(reader.pageText(200000), std::nullopt);
}

}  // namespace
}  // namespace quillmere::host
