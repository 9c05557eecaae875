#include "core/chat/ScrollPolicy.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmere::core {
namespace {

using namespace ScrollEvent;
using A = ScrollAction;

TEST(ScrollPolicy, ReducerTable) {
    struct Row {
        ScrollEventValue event;
        ScrollState from;
        ScrollState to;
        ScrollAction action;
    };
    const ScrollState pinned{true, false}, pinnedUnseen{true, true}, free{false, false}, freeUnseen{false, true};
    const double tol = 68;
    const Row rows[] = {
        {UserScroll{68}, freeUnseen, pinned, A::none},
        {UserScroll{0}, free, pinned, A::none},
        {UserScroll{68.5}, pinnedUnseen, freeUnseen, A::read},
        {UserScroll{500}, pinned, free, A::read},
        {UserScroll{NAN}, pinned, free, A::read},
        {Content{ScrollContentChange::append}, pinnedUnseen, pinnedUnseen, A::pin},
        {Content{ScrollContentChange::layout}, pinned, pinned, A::pin},
        {Content{ScrollContentChange::append}, free, freeUnseen, A::hold},
        {Content{ScrollContentChange::grow}, free, freeUnseen, A::hold},
        {Content{ScrollContentChange::above}, free, free, A::hold},
        {Content{ScrollContentChange::shrink}, freeUnseen, freeUnseen, A::hold},
        {Content{ScrollContentChange::layout}, free, free, A::hold},
        {Compose{true}, freeUnseen, pinned, A::pin},
        {Compose{false}, freeUnseen, freeUnseen, A::none},
        {Open{}, freeUnseen, pinned, A::pin},
        {Viewport{}, pinnedUnseen, pinnedUnseen, A::pin},
        {Viewport{}, freeUnseen, freeUnseen, A::hold},
        {Send{}, freeUnseen, pinned, A::pin},
        {Chip{}, freeUnseen, pinned, A::animate},
        {Earlier{}, pinnedUnseen, freeUnseen, A::anchor},
        {Earlier{}, pinned, free, A::anchor},
        {Answer{}, freeUnseen, freeUnseen, A::none},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(ScrollPolicy::reduce(r.from, r.event, tol), (ScrollPolicy::Reduced{r.to, r.action})) << "row " << i;
    }
}

TEST(ScrollPolicy, ChipAcrossASession) {
    ScrollState s = ScrollState::initial();
    auto apply = [&](ScrollEventValue e) {
        auto r = ScrollPolicy::reduce(s, e, ScrollPolicy::tolerance(17));
        s = r.state;
        return r.action;
    };
    EXPECT_EQ(apply(Content{ScrollContentChange::append}), A::pin);
    EXPECT_EQ(ScrollPolicy::chip(s), ScrollChip::none);
    EXPECT_EQ(apply(UserScroll{500}), A::read);
    EXPECT_EQ(ScrollPolicy::chip(s), ScrollChip::latest);
    EXPECT_EQ(apply(Content{ScrollContentChange::grow}), A::hold);
    EXPECT_EQ(ScrollPolicy::chip(s), ScrollChip::new_);
    EXPECT_EQ(apply(Chip{}), A::animate);
    EXPECT_EQ(ScrollPolicy::chip(s), ScrollChip::none);
}

TEST(ScrollPolicy, ToleranceAndTexts) {
    EXPECT_EQ(ScrollPolicy::tolerance(17), 68);
    EXPECT_EQ(ScrollPolicy::tolerance(16.125), 65);
    EXPECT_EQ(ScrollPolicy::tolerance(16.375), 66);  // 65.5 rounds away from zero
    EXPECT_EQ(toString(ScrollChip::new_), "new");
    EXPECT_EQ(fromString<ScrollAction>("anchor"), ScrollAction::anchor);
    for (const char* raw : {"append", "grow", "above", "shrink", "layout"})
        EXPECT_EQ(toString(*fromString<ScrollContentChange>(raw)), raw);
    EXPECT_EQ(fromString<ScrollContentChange>("Append"), std::nullopt);
    EXPECT_EQ(JSONDecoder::wire().decode<ScrollContentChange>(R"("grow")"), ScrollContentChange::grow);
    EXPECT_THAT([] { (void)JSONDecoder::wire().decode<ScrollContentChange>(R"("scroll")"); },
        test::ThrowsCode(CoreError::Code::dataCorrupted));
}

}  // namespace
}  // namespace quillmere::core
