/*
 * Checks how raw share input is reduced to one decision, and which destinations the result may
 * then be sent to. The first test passes ShareIntake aggregates to decided() and compares the
 * whole Decision. The others build ShareRouteOptions from an account id, the known tasks, a
 * suggested task, a link and two attachment counts, then read the shortcuts, the initial route and
 * accepts(). No state is shared between the tests.
 */
#include "core/share-delivery/ShareIntake.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quillmere::core {
namespace {

using Decision = ShareIntake::Decision;

TEST(ShareIntakeTest, Decisions) {
    // Both aggregates in a row are filled by position, so reordering the members of ShareIntake or
    // Decision silently changes what the rows mean.
    struct Case {
        const char* name;
        ShareIntake intake;
        Decision decision;
    };
    const std::string long300(300, 'x');
    std::string emoji300;
    // One repeat is two code points of four bytes each, so 300 repeats hold 600 code points and
    // 2400 bytes. A limit counted in either of those units would cut at another place than the
    // expected 200 repeats.
    for (int i = 0; i < 300; ++i) emoji300 += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up with a skin tone
    std::string emoji200;
    for (int i = 0; i < 200; ++i) emoji200 += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const Case cases[] = {
        {"a bare address as title yields to the next title",
            {{"https://x.org/a", "A sentence"}, {}, {"https://x.org/a"}, {}, false},
            {"https://x.org/a", "A sentence", "A sentence", false}},
        {"content text with a text attachment: no link title", {{}, {"Some text"}, {"https://x.org"}, {}, true},
            {"https://x.org", "Some text", std::nullopt, true}},
        {"address from the first text holding a link",
            {{}, {}, {"not a url", "also bad"}, {"plain words", "see www.example.com now", "https://later.org"}, false},
            {"http://www.example.com", "plain words", std::nullopt, true}},
        {"no address anywhere", {{}, {}, {"bad"}, {"nothing"}, false}, {std::nullopt, "nothing", std::nullopt, false}},
        {"blank title is usable", {{"   "}, {}, {"https://x.org"}, {}, false}, {"https://x.org", "   ", "   ", false}},
        {"200 characters", {{long300}, {}, {}, {}, false},
            {std::nullopt, std::string(200, 'x'), std::string(200, 'x'), false}},
        {"an emoji of several code points is one character", {{emoji300}, {}, {}, {}, false},
            {std::nullopt, emoji200, emoji200, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.intake.decided(), c.decision) << c.name;
}

TEST(ShareRouteTest, Options) {
    const std::set<std::string> tasks{"T1", "T2"};
    ShareRouteOptions link("u1", tasks, std::nullopt, "https://x.org", 0, 0, true, true);
    EXPECT_EQ(link.shortcuts, (std::vector<ShareRoute>{ShareRoute::readLater(), ShareRoute::newTask()}));
    EXPECT_EQ(link.initial, ShareRoute::readLater());
    // A picture next to the link removes the read-later shortcut, although the link itself is
    // valid.
    ShareRouteOptions linkAndPicture("u1", tasks, std::nullopt, "https://x.org", 1, 0, true, true);
    EXPECT_EQ(linkAndPicture.shortcuts, (std::vector<ShareRoute>{ShareRoute::newTask()}));
    ShareRouteOptions pictures("u1", tasks, std::nullopt, std::nullopt, 3, 0, true, true);
    EXPECT_EQ(pictures.shortcuts, (std::vector<ShareRoute>{ShareRoute::newTask(), ShareRoute::makePictures()}));
    EXPECT_EQ(pictures.initial, ShareRoute::newTask());
    // One attachment in the second count is enough to withdraw makePictures.
    ShareRouteOptions mixed("u1", tasks, std::nullopt, std::nullopt, 1, 1, true, true);
    EXPECT_EQ(mixed.shortcuts, (std::vector<ShareRoute>{ShareRoute::newTask()}));
    // An empty account id drops read later, and the suggested "T1" is not chosen even though it is
    // a known task.
    ShareRouteOptions noAccount("", tasks, "T1", "https://x.org", 0, 0, true, true);
    EXPECT_EQ(noAccount.shortcuts, (std::vector<ShareRoute>{ShareRoute::newTask()}));
    EXPECT_EQ(noAccount.initial, ShareRoute::newTask());
    ShareRouteOptions badLink("u1", tasks, std::nullopt, "not a link", 0, 0, true, true);
    EXPECT_EQ(badLink.shortcuts, (std::vector<ShareRoute>{ShareRoute::newTask()}));
    ShareRouteOptions suggested("u1", tasks, "T2", "https://x.org", 0, 0, true, true);
    EXPECT_EQ(suggested.initial, ShareRoute::existingTask("T2"));
    // "T9" is not in the task set, so the initial route falls back to a new task.
    ShareRouteOptions unknown("u1", tasks, "T9", std::nullopt, 0, 0, true, true);
    EXPECT_EQ(unknown.initial, ShareRoute::newTask());
}

TEST(ShareRouteTest, Accepts) {
    ShareRouteOptions options("u1", {"T1", "T2"}, "T2", std::nullopt, 0, 0, true, true);
    EXPECT_FALSE(options.accepts(ShareRoute::readLater(), "u1"));
    EXPECT_TRUE(options.accepts(ShareRoute::newTask(), "u1"));
    // The account is compared again at acceptance, so a route valid for "u1" is refused once "u2"
    // is signed in.
    EXPECT_FALSE(options.accepts(ShareRoute::newTask(), "u2"));
    EXPECT_TRUE(options.accepts(ShareRoute::existingTask("T1"), "u1"));
    EXPECT_FALSE(options.accepts(ShareRoute::existingTask("T3"), "u1"));
    EXPECT_FALSE(options.accepts(ShareRoute::existingTask(""), "u1"));
    EXPECT_FALSE(options.accepts(ShareRoute::makePictures(), "u1"));
    // Four routes go in and three remain, because the two "a" entries are equal. This needs the
    // hash to agree with equality.
    std::unordered_set<ShareRoute> routes{ShareRoute::newTask(), ShareRoute::existingTask("a"),
        ShareRoute::existingTask("a"), ShareRoute::existingTask("b")};
    EXPECT_EQ(routes.size(), 3u);
}

}  // namespace
}  // namespace quillmere::core
