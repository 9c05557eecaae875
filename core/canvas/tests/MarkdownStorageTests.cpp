// The compact texts and lists a parse is stored in: every length on both sides of the in-place bound
// keeps its bytes through copies, moves and assignments, and a list made part way frees what it made.
#include "core/canvas/MarkdownStorage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

// Lengths around the 15 bytes a text holds in place and the 8 bytes of a pointer, with a NUL inside
// so that no length is found by looking for one.
std::vector<std::string> samples() {
    std::vector<std::string> out;
    for (const std::size_t n : {0, 1, 7, 8, 9, 14, 15, 16, 17, 31, 4096}) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += static_cast<char>(i % 7 == 3 ? '\0' : 'a' + i % 26);
        out.push_back(s);
    }
    return out;
}

template <class Text> class StoredText : public ::testing::Test { };
using TextTypes = ::testing::Types<MDString, MDHeapString>;
TYPED_TEST_SUITE(StoredText, TextTypes);

TYPED_TEST(StoredText, KeepsItsBytesThroughCopiesMovesAndAssignments) {
    using Text = TypeParam;
    const std::vector<std::string> all = samples();
    for (const std::string& s : all) {
        SCOPED_TRACE("length " + std::to_string(s.size()));
        const Text made(s);
        EXPECT_EQ(made.view(), s);
        EXPECT_EQ(made.size(), s.size());
        EXPECT_EQ(made.empty(), s.empty());
        EXPECT_EQ(made.str(), s);

        Text copy(made);
        EXPECT_EQ(copy.view(), s);
        Text moved(std::move(copy));
        EXPECT_EQ(moved.view(), s);
        EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty

        // Over every other length, in place and on the heap alike.
        for (const std::string& other : all) {
            Text target(other);
            target = made;
            EXPECT_EQ(target.view(), s);
            Text source(other);
            target = std::move(source);
            EXPECT_EQ(target.view(), other);
            EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
            EXPECT_EQ(Text(other) == made, other == s);
        }
        Text self(s);
        const Text& alias = self;
        self = alias;
        EXPECT_EQ(self.view(), s);

        const Text written = Text::written(s.size(), [&](char* out) { std::copy(s.begin(), s.end(), out); });
        EXPECT_EQ(written.view(), s);
    }
}

struct Fragile {
    MDString text;
    static inline int madeBeforeThrowing = -1;  // no limit when negative
    Fragile(std::string s) : text(s) { }
    Fragile(const Fragile& other) : text(other.text) {
        if (madeBeforeThrowing == 0) throw std::runtime_error("copy");
        if (madeBeforeThrowing > 0) --madeBeforeThrowing;
    }
    bool operator==(const Fragile&) const = default;
};

TEST(StoredList, HoldsItsElementsAndFreesThoseMadeWhenOneFails) {
    EXPECT_TRUE(MDArray<MDString>().empty());
    EXPECT_EQ(MDArray<MDString>().begin(), MDArray<MDString>().end());

    const std::vector<std::string> texts = samples();
    std::vector<MDString> source(texts.begin(), texts.end());
    const MDArray<MDString> list(std::move(source));
    ASSERT_EQ(list.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(list[i].view(), texts[i]);
    // Made from a list that is given up, its elements were moved, not copied.
    for (const MDString& s : source) EXPECT_TRUE(s.empty());
    EXPECT_EQ(list.back().view(), texts.back());

    MDArray<MDString> copy = list;
    EXPECT_EQ(copy, list);
    copy[1] = MDString("changed");
    EXPECT_FALSE(copy == list);
    EXPECT_EQ(list[1].view(), texts[1]);
    EXPECT_FALSE((MDArray<MDString>{"a"}) == (MDArray<MDString>{"a", "b"}));

    // A failing copy part way leaves nothing behind: the sanitizer's leak check sees the texts made
    // before it, which are longer than the in-place bound.
    const MDArray<Fragile> items(std::vector<Fragile>(5, Fragile(std::string(40, 'x'))));
    Fragile::madeBeforeThrowing = 3;
    EXPECT_THROW((void)MDArray<Fragile>(items), std::runtime_error);
    Fragile::madeBeforeThrowing = -1;
    EXPECT_EQ(MDArray<Fragile>(items), items);
}

}  // namespace
}  // namespace quillmere::core
