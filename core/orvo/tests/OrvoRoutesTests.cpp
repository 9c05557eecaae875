/*
 * Checks which tab a task opens in and which task a typed text goes to. route turns a TaskRef into
 * a tab and an id, askRoute answers with an existing target or one to create, and followUp derives
 * a board task from a parent and a text. The targets rest on the ids of OrvoModel, so the same
 * user and text lead to the same task. The remaining tests fix the action lists and the JSON
 * forms.
 */
#include "core/orvo/OrvoRoutes.h"

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using namespace quillmere::core::OrvoModel;
using quillmere::test::ThrowsCode;
using Code = CoreError::Code;

namespace {

// The id that chatTaskId gives for user abc, used here as a well-formed id of 26 characters.
const std::string kId = "74Y9D6HSJ8BNP91J1X583ZRZMG";

TEST(OrvoRoute, TabOfEachHome) {
    const std::pair<Home, Tab> table[] = {{Home::chat, Tab::chat}, {Home::board, Tab::tasks}, {Home::email, Tab::email},
        {Home::calendar, Tab::calendar}, {Home::discover, Tab::discover}};
    for (const auto& [home, tab] : table) EXPECT_EQ(route(TaskRef{home, kId}), (Route{tab, kId})) << toString(home);
}

TEST(OrvoRoute, MalformedIdsRefused) {
    // In order: lower case, 25 characters, 27 characters, a final U and a final I, which the
    // alphabet lacks, and no text.
    const std::string bad[] = {"74y9d6hsj8bnp91j1x583zrzmg", kId.substr(0, 25), kId + "A", "74Y9D6HSJ8BNP91J1X583ZRZMU",
        "74Y9D6HSJ8BNP91J1X583ZRZMI", ""};
    for (const auto& id : bad)
        EXPECT_THAT([&] { route(TaskRef{Home::board, id}); }, ThrowsCode(Code::invalidIdentity)) << id;
    // Any first character of the alphabet is taken, also those a derived id never starts with.
    EXPECT_EQ(route(TaskRef{Home::board, "Z" + kId.substr(1)}).tab, Tab::tasks);
}

TEST(OrvoAskRoute, Vectors) {
    EXPECT_EQ(askRoute("abc", Tab::tasks, "hello", std::nullopt),
        (Destination{Destination::Kind::create, TaskRef{Home::board, "2734Z8S5162Y9EEHZBDZ17FN2P"}}));
    // The tab does not enter the key.
    EXPECT_EQ(
        askRoute("abc", Tab::discover, "hello", std::nullopt), askRoute("abc", Tab::tasks, "hello", std::nullopt));
    // From chat, the user's chat whatever the text.
    const Destination chat{Destination::Kind::existing, TaskRef{Home::chat, chatTaskId("abc")}};
    // An empty text passes here because the chat's id depends on the user alone. From another tab
    // without a selection the text enters the new id, so an empty one is refused.
    EXPECT_EQ(askRoute("abc", Tab::chat, "", std::nullopt), chat);
    EXPECT_EQ(askRoute("abc", Tab::chat, "anything", std::nullopt), chat);
    EXPECT_THAT([] { askRoute("abc", Tab::email, "", std::nullopt); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { askRoute("", Tab::email, "x", std::nullopt); }, ThrowsCode(Code::invalidIdentity));
}

TEST(OrvoAskRoute, Selection) {
    const TaskRef mail{Home::email, kId};
    // The selection already supplies the target, so an empty text is accepted.
    EXPECT_EQ(askRoute("abc", Tab::email, "", mail), (Destination{Destination::Kind::existing, mail}));
    EXPECT_THAT(
        [&] {
            // The id is well formed, but a calendar task cannot be the selection of the email tab.
            askRoute("abc", Tab::email, "x", TaskRef{Home::calendar, kId});
        },
        ThrowsCode(Code::staleSelection));
    EXPECT_THAT(
        [&] {
            askRoute("abc", Tab::email, "x", TaskRef{Home::email, "bad"});
        },
        ThrowsCode(Code::invalidIdentity));
    EXPECT_EQ(askRoute("abc", Tab::tasks, "", TaskRef{Home::board, kId}).kind, Destination::Kind::existing);
}

TEST(OrvoFollowUp, Vector) {
    EXPECT_EQ(followUp("abc", TaskRef{Home::chat, kId}, "x y"), (TaskRef{Home::board, "6XS616EC719X2M786ERK49GG59"}));
    // The last part is the parent's id, a colon and the encoded text. The parent's home does not
    // enter it, and the new task goes to the board.
    EXPECT_EQ(followUp("abc", TaskRef{Home::chat, kId}, "x y"),
        (TaskRef{Home::board, taskId("abc", "follow", kId + ":x%20y")}));
    EXPECT_THAT([] { followUp("abc", TaskRef{Home::chat, kId}, ""); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { followUp("abc", TaskRef{Home::chat, "short"}, "x"); }, ThrowsCode(Code::invalidIdentity));
}

TEST(OrvoActions, WholeTable) {
    using A = Action;
    const Grant all[] = {Grant::connected, Grant::missingScope, Grant::disconnected, Grant::revoked};
    // The grant matters for email and calendar only: unless it is connected, their whole list
    // shrinks to connect.
    for (Grant g : all) {
        EXPECT_EQ(actions(Home::board, g), std::vector<A>{A::ask});
        EXPECT_EQ(actions(Home::chat, g), (std::vector<A>{A::ask, A::followUp}));
        EXPECT_EQ(actions(Home::discover, g), (std::vector<A>{A::ask, A::save, A::followUp}));
        const bool connected = g == Grant::connected;
        const std::vector<A> mail{A::ask, A::draft, A::archive, A::followUp};
        const std::vector<A> calendar{A::ask, A::prep, A::record, A::followUp};
        const std::vector<A> connect{A::connect};
        EXPECT_EQ(actions(Home::email, g), connected ? mail : connect);
        EXPECT_EQ(actions(Home::calendar, g), connected ? calendar : connect);
    }
}

TEST(OrvoOnBoard, Texts) {
    // An absent home counts as the board, but an empty one does not, and letter case matters.
    EXPECT_TRUE(onBoard(std::nullopt));
    EXPECT_TRUE(onBoard("board"));
    EXPECT_FALSE(onBoard(""));
    EXPECT_FALSE(onBoard("Board"));
    EXPECT_FALSE(onBoard("email"));
}

TEST(OrvoRouteCoding, RawValues) {
    EXPECT_EQ(toString(Grant::missingScope), "missing-scope");
    EXPECT_EQ(toString(Action::followUp), "follow-up");
    const Destination d{Destination::Kind::create, TaskRef{Home::board, kId}};
    const std::string json = JSONEncoder::wire().encode(d);
    EXPECT_EQ(json, R"({"kind":"create","target":{"home":"board","taskId":")" + kId + R"("}})");
    EXPECT_EQ(JSONDecoder::wire().decode<Destination>(json), d);
    // The item id x is taken without a check of its shape. A missing id is refused, and so is
    // board, which names a home and not a tab.
    EXPECT_EQ(JSONDecoder::wire().decode<Route>(R"({"tab":"tasks","itemId":"x"})"), (Route{Tab::tasks, "x"}));
    EXPECT_THROW(JSONDecoder::wire().decode<Route>(R"({"tab":"board","itemId":"x"})"), CoreError);
    EXPECT_THROW(JSONDecoder::wire().decode<Route>(R"({"tab":"tasks"})"), CoreError);
}

}  // namespace
