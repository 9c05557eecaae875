// The board item records: their JSON, the key, item and message rules, layout documents, answer ids
// and the answer order.

#include "host/cloud/OrvoItems.h"

#include "core/documents/CoreError.h"
#include "core/orvo/OrvoModel.h"
#include "testing/support/ThrowsCode.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace quillmere::host {
namespace {

using test::ThrowsCode;
using Code = HostError::Code;
namespace Model = core::OrvoModel;

// The fixtures derive their task ids from this user id, and the checks below are given the same
// one, so an item refused here is refused for what a test changed and not for a foreign user.
const std::string uid = "uid-1";

OrvoItem chatItem(std::int64_t revision = 1) { return {Model::chatTaskId(uid), OrvoOrigin::chat, "", revision, "{}"}; }

// The kind goes into the key as given: even "video" yields an item, and the refusal is left to
// checkItem. The task id is computed from that same key, so id and key agree until a test alters
// one of them.
OrvoItem storyItem(const std::string& kind, std::int64_t revision = 1) {
    const std::string key = Model::storyItemKey(uid, kind, "story-9");
    return {Model::itemTaskId(uid, key), OrvoOrigin::discover, key, revision, R"({"url":"https://x"})"};
}

// The body "b" is not JSON, so the round trip below also shows that a body is carried as plain
// text.
OrvoItem calendarItem() {
    const std::string key = Model::calendarItemKey("me@example.com", "primary", "event-1", "-");
    return {Model::itemTaskId(uid, key), OrvoOrigin::calendar, key, 3, "b"};
}

// The code a call ends with: "ok", a HostError code's name or "core:<code>".
std::string outcomeOf(const std::function<void()>& call) {
    // Exceptions other than these two types pass through and fail the calling test, so an
    // unexpected error can't be mistaken for an expected outcome.
    try {
        call();
        return "ok";
    } catch (const HostError& e) {
        return std::string(toString(e.code()));
    } catch (const core::CoreError&) {
        // The core error's own code is dropped, so the tables can tell that the model refused
        // something but not why.
        return "core";
    }
}

TEST(OrvoItemRule, AcceptsAndRefusesAsTheRulesSay) {
    OrvoItem oneOff = storyItem("link");
    // Swapping to 'B' when the last character is already 'A' guarantees a changed id of the same
    // length, whatever the derived id ends with.
    oneOff.taskId.back() = oneOff.taskId.back() == 'A' ? 'B' : 'A';
    OrvoItem chatWithKey = chatItem();
    chatWithKey.key = "k";
    // The key is emptied so that the rule against a chat with a key can't be the reason for
    // refusal. What remains wrong is the task id, which belongs to a story.
    OrvoItem chatElsewhere = storyItem("link");
    chatElsewhere.home = OrvoOrigin::chat;
    chatElsewhere.key.clear();
    // Only the home changes here and in the next item. Id and key still match each other, which
    // leaves the pairing of home and key kind as the thing under test.
    OrvoItem calendarWithStoryKey = storyItem("link");
    calendarWithStoryKey.home = OrvoOrigin::calendar;
    OrvoItem discoverWithCalendarKey = calendarItem();
    discoverWithCalendarKey.home = OrvoOrigin::discover;
    const std::string mailKey = Model::emailItemKey("me@example.com", "thread-1");
    const OrvoItem mailAsCalendar{Model::itemTaskId(uid, mailKey), OrvoOrigin::calendar, mailKey, 1, ""};
    // The task id still belongs to the old key. Since the expected outcome is the model's error
    // and not orvoInvalid, the key has to be parsed before the id mismatch is reported.
    OrvoItem malformedKey = storyItem("link");
    malformedKey.key = "story:";

    struct Case {
        const char* name;
        OrvoItem item;
        std::string expected;
    };
    // Revisions run from 1 to 2^53-1, the range in which a double still holds each whole number
    // exactly, so a revision survives readers that keep JSON numbers as doubles.
    const std::vector<Case> cases = {
        {"revision 0", chatItem(0), "orvoInvalid"},
        {"revision 1", chatItem(1), "ok"},
        {"revision 2^53-1", chatItem(9'007'199'254'740'991), "ok"},
        {"revision 2^53", chatItem(9'007'199'254'740'992), "orvoInvalid"},
        {"negative revision", chatItem(-1), "orvoInvalid"},
        {"chat with a key", chatWithKey, "orvoInvalid"},
        {"chat under another id", chatElsewhere, "orvoInvalid"},
        {"story public", storyItem("public"), "ok"},
        {"story link", storyItem("link"), "ok"},
        {"story note", storyItem("note"), "ok"},
        {"story layout", storyItem("layout"), "ok"},
        {"story video", storyItem("video"), "orvoInvalid"},
        {"calendar", calendarItem(), "ok"},
        {"calendar with a story key", calendarWithStoryKey, "orvoInvalid"},
        {"discover with a calendar key", discoverWithCalendarKey, "orvoInvalid"},
        {"a mail key never fits", mailAsCalendar, "orvoInvalid"},
        {"malformed key passes the model's error on", malformedKey, "core"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The item's own task id is passed as the expected one, so these rows test whether an item
        // agrees with itself. A differing expected id is tested after the loop.
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::checkItem(c.item, c.item.taskId, uid); }), c.expected);
    }
    EXPECT_EQ(outcomeOf([&] { OrvoRecords::checkItem(oneOff, storyItem("link").taskId, uid); }), "orvoInvalid");
}

TEST(OrvoItemRecord, RoundTripsAndRefusesForeignJSON) {
    for (const auto& item : {chatItem(7), storyItem("note"), calendarItem()})
        EXPECT_EQ(OrvoRecords::decodeItem(OrvoRecords::encodeItem(item)), item);

    // Comparing parsed JSON ignores the field order but still catches a missing, additional or
    // differently typed field.
    const auto plain = nlohmann::json::parse(OrvoRecords::encodeItem(chatItem()));
    EXPECT_EQ(plain,
        (nlohmann::json{
            {"taskId", Model::chatTaskId(uid)}, {"home", "chat"}, {"key", ""}, {"revision", 1}, {"body", "{}"}}));

    // Apart from the last two, each row spoils one field. The task id "t" is no derived id, yet
    // the same shape decodes at the end of this test, so decodeItem doesn't apply checkItem's id
    // rule. 18446744073709551615 is 2^64-1: it fits an unsigned 64-bit integer but not the signed
    // revision, where a plain cast would turn it into -1.
    const std::vector<std::pair<const char*, std::string>> unreadable = {
        {"home email", R"({"taskId":"t","home":"email","key":"","revision":1,"body":""})"},
        {"no body", R"({"taskId":"t","home":"chat","key":"","revision":1})"},
        {"fractional revision", R"({"taskId":"t","home":"chat","key":"","revision":1.5,"body":""})"},
        {"revision 1e300", R"({"taskId":"t","home":"chat","key":"","revision":1e300,"body":""})"},
        {"revision beyond 64 bits",
            R"({"taskId":"t","home":"chat","key":"","revision":18446744073709551615,"body":""})"},
        {"revision as text", R"({"taskId":"t","home":"chat","key":"","revision":"1","body":""})"},
        {"not an object", "[1]"},
        {"not JSON", "{secret"},
    };
    for (const auto& [name, text] : unreadable) {
        SCOPED_TRACE(name);
        // outcomeOf would give only the code, and the error text is needed here too.
        try {
            OrvoRecords::decodeItem(text);
            ADD_FAILURE() << "decoded";
        } catch (const HostError& e) {
            EXPECT_EQ(e.code(), Code::badRecord);
            // An error must not quote the record it failed on. Only the "{secret" row contains the
            // word, so that row is the one that gives this check its force.
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
        }
    }
    // A whole float is a whole number.
    EXPECT_EQ(OrvoRecords::decodeItem(R"({"taskId":"t","home":"chat","key":"","revision":2.0,"body":""})").revision, 2);
}

TEST(OrvoMessageRule, ChecksIdOriginAndAttachments) {
    const OrvoItem chat = chatItem();
    const OrvoItem calendar = calendarItem();
    const std::string id = "01HZX0000000000000000000AB";
    core::OrvoChatFile file{"01HZX0000000000000000000CD", "notes.txt", "text/plain", 12,
        "users/" + uid + "/attachments/" + chat.taskId + "/01HZX0000000000000000000CD", std::string(64, 'a')};
    const OrvoMessage plain{id, OrvoMessage::Role::user, "hello", OrvoOrigin::chat, std::nullopt};
    OrvoMessage withFile = plain;
    withFile.attachments = std::vector{file};
    // A present but empty list is different from no list and is refused: a message without files
    // has to leave the attachments unset.
    OrvoMessage emptyFiles = plain;
    emptyFiles.attachments = std::vector<core::OrvoChatFile>{};
    OrvoMessage assistantWithFile = withFile;
    assistantWithFile.role = OrvoMessage::Role::assistant;
    // The origin moves along with the item, so the rule that origin and home must agree is not
    // what refuses this message.
    OrvoMessage calendarWithFile = withFile;
    calendarWithFile.origin = OrvoOrigin::calendar;
    OrvoMessage otherOrigin = plain;
    otherOrigin.origin = OrvoOrigin::discover;

    struct Case {
        const char* name;
        OrvoMessage message;
        // This is a reference, so the items must outlive the table; both are locals of the test.
        const OrvoItem& item;
        std::string id;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain", plain, chat, id, "ok"},
        {"another id", plain, chat, "01HZX0000000000000000000AC", "orvoInvalid"},
        {"with a file", withFile, chat, id, "ok"},
        {"empty attachments", emptyFiles, chat, id, "orvoInvalid"},
        {"assistant with a file", assistantWithFile, chat, id, "orvoInvalid"},
        {"file below a calendar item", calendarWithFile, calendar, id, "orvoInvalid"},
        {"origin differs from the home", otherOrigin, chat, id, "orvoInvalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::checkMessage(c.message, c.id, c.item, uid); }), c.expected);
    }
    EXPECT_EQ(OrvoRecords::decodeMessage(OrvoRecords::encodeMessage(withFile)), withFile);
    // Unset attachments leave the field out altogether instead of writing a null.
    EXPECT_EQ(nlohmann::json::parse(OrvoRecords::encodeMessage(plain)).contains("attachments"), false);
    EXPECT_EQ(
        outcomeOf([] { OrvoRecords::decodeMessage(R"({"messageId":"m","role":"system","text":"","origin":"chat"})"); }),
        "badRecord");
}

TEST(OrvoKeyRule, AcceptsOnlyTheTimeOrderedForm) {
    EXPECT_TRUE(OrvoRecords::isKey("01HZX0000000000000000000AB"));
    EXPECT_TRUE(OrvoRecords::isKey("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
    // In order: 25 characters, 27 characters, a first digit above 7, the excluded letter I, a
    // lower-case letter, the excluded letter U, and an empty key. checkKey throws where isKey
    // returns false.
    for (const char* key : {"01HZX0000000000000000000A", "01HZX0000000000000000000ABC", "81HZX0000000000000000000AB",
             "01HZX0000000000000000000AI", "01HZX0000000000000000000aB", "01HZX0000000000000000000AU", ""})
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::checkKey(key); }), "orvoInvalid") << key;
}

TEST(OrvoLayoutDocuments, ReadByKind) {
    using R = std::string;
    struct Case {
        const char* name;
        std::string text;
        R layout, summary, design;  // the outcome of reading as each kind
    };
    // Text that can't be parsed gives badRecord, while parsed JSON that breaks a rule gives
    // orvoInvalid. That is why 1e300, a valid double too large for the time, differs from 1e999,
    // which the parser itself refuses. A missing kind reads as a layout. The elements of a
    // design's doc may be of mixed types, null included.
    const std::vector<Case> cases = {
        {"layout without kind", R"({"storyId":"s","at":5,"visual":"v"})", "ok", "orvoInvalid", "orvoInvalid"},
        {"at 0", R"({"storyId":"s","at":0,"kind":"layout","visual":"v"})", "orvoInvalid", "orvoInvalid", "orvoInvalid"},
        {"at 0.5", R"({"storyId":"s","at":0.5,"visual":"v"})", "orvoInvalid", "orvoInvalid", "orvoInvalid"},
        {"at 1e300", R"({"storyId":"s","at":1e300,"visual":"v"})", "orvoInvalid", "orvoInvalid", "orvoInvalid"},
        {"at beyond a double is no JSON number", R"({"storyId":"s","at":1e999,"visual":"v"})", "badRecord", "badRecord",
            "badRecord"},
        {"storyId a number", R"({"storyId":1,"at":5,"visual":"v"})", "orvoInvalid", "orvoInvalid", "orvoInvalid"},
        {"text", R"({"storyId":"s","at":5,"kind":"text","summary":["a","b"],"tldr":"t"})", "orvoInvalid", "ok",
            "orvoInvalid"},
        {"text tldr a number", R"({"storyId":"s","at":5,"kind":"text","summary":[],"tldr":3})", "orvoInvalid",
            "orvoInvalid", "orvoInvalid"},
        {"design", R"({"storyId":"s","at":5,"kind":"design","doc":[{"t":"p"},2,null]})", "orvoInvalid", "orvoInvalid",
            "ok"},
        {"design icon a number", R"({"storyId":"s","at":5,"kind":"design","doc":[],"icon":4})", "orvoInvalid",
            "orvoInvalid", "orvoInvalid"},
        {"not JSON", "{", "badRecord", "badRecord", "badRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::decodeLayout(c.text); }), c.layout);
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::decodeText(c.text); }), c.summary);
        EXPECT_EQ(outcomeOf([&] { OrvoRecords::decodeDesign(c.text); }), c.design);
    }
    // The fraction is cut off, not rounded: 5.9 becomes 5. By the same step 0.5 would become 0,
    // which is refused like a plain 0.
    EXPECT_EQ(OrvoRecords::decodeLayout(R"({"storyId":"s","at":5.9,"visual":"v"})"), (OrvoLayout{"s", "v", 5}));
    EXPECT_EQ(OrvoRecords::decodeText(R"({"storyId":"s","at":5,"kind":"text","summary":["a"]})"),
        (OrvoText{"s", 5, {"a"}, std::nullopt}));
}

TEST(OrvoLayoutDocuments, DesignDateAndIconsAreOptionalValues) {
    // The extra text is spliced in after the doc field, so it has to bring its own leading comma.
    const auto design = [](const std::string& extra) {
        return OrvoRecords::decodeDesign(R"({"storyId":"s","at":5,"kind":"design","doc":[])" + extra + "}");
    };
    // An unusable date is dropped and the document still reads, unlike a non-string icon, which
    // refuses the whole design in the table above.
    EXPECT_EQ(design(R"(,"date":-5)").date, std::nullopt);
    EXPECT_EQ(design(R"(,"date":1e300)").date, std::nullopt);
    EXPECT_EQ(design(R"(,"date":"7")").date, std::nullopt);
    EXPECT_EQ(design(R"(,"date":7.5)").date, 7);
    // Entries that aren't strings are filtered out one by one. When none is left the result is
    // unset, not an empty map; with {"a":"x","b":2} only "a" remains.
    EXPECT_EQ(design(R"(,"icons":{"a":1,"b":2})").icons, std::nullopt);
    EXPECT_EQ(design(R"(,"icons":[])").icons, std::nullopt);
    EXPECT_EQ(design(R"(,"icons":{"a":"x","b":2})").icons, (std::map<std::string, std::string>{{"a", "x"}}));
    const auto full = design(R"(,"icon":"i")");
    EXPECT_EQ(full.icon, "i");
    EXPECT_TRUE(full.doc.empty());
}

TEST(OrvoAnswers, AnswerIdKeepsTheTimePart) {
    // Pins the exact tail. The id is found again by computing it from the question, so a changed
    // derivation would separate questions from answers already written.
    EXPECT_EQ(OrvoRecords::answerId("abc"), "abcW48DC8FAXX6XMAW8");
    const std::string id = "01HZX00000ABCDEFGHJKMNPQRS";
    const std::string answer = OrvoRecords::answerId(id);
    // Ten kept characters plus a tail of 16 make 26, the length of a key. Shorter ids are kept
    // whole, so "short" gives 5 + 16 = 21.
    EXPECT_EQ(answer.size(), 26u);
    EXPECT_EQ(answer.substr(0, 10), id.substr(0, 10));
    EXPECT_TRUE(OrvoRecords::isKey(answer));
    EXPECT_EQ(OrvoRecords::answerId("short").substr(0, 5), "short");
    EXPECT_EQ(OrvoRecords::answerId("short").size(), 21u);
}

OrvoMessage message(const std::string& id, OrvoMessage::Role role) {
    return {id, role, "t", OrvoOrigin::chat, std::nullopt};
}

std::vector<std::string> ids(const std::vector<OrvoMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.messageId);
    return out;
}

TEST(OrvoAnswers, EachAnswerFollowsItsQuestion) {
    using Role = OrvoMessage::Role;
    // This id ends in U, which isKey refuses, so answerId and answerOrder work on ids without
    // checking their form.
    const std::string u = "01HZX0000000000000000000UU";
    const std::string a = OrvoRecords::answerId(u);
    const std::string b = "01HZX0000000000000000000BB";
    // The answer a moves from before its question to right behind it. The id b is derived from no
    // question here, so it keeps its place at the end.
    EXPECT_EQ(ids(OrvoRecords::answerOrder(
                  {message(a, Role::assistant), message(u, Role::user), message(b, Role::assistant)})),
        (std::vector<std::string>{u, a, b}));
    const std::string x = "01HZX0000000000000000000XX";
    EXPECT_EQ(ids(OrvoRecords::answerOrder({message(u, Role::user), message(x, Role::assistant)})),
        (std::vector<std::string>{u, x}));
    // A user message's own id is never its answer, whatever its role would be.
    EXPECT_EQ(ids(OrvoRecords::answerOrder({message(a, Role::user), message(u, Role::user)})),
        (std::vector<std::string>{a, u}));
}

TEST(OrvoAnswers, OrderIsAlwaysAPermutation) {
    using Role = OrvoMessage::Role;
    // The fixed seed makes the drawn messages the same on each run, so a reported round can be
    // replayed.
    std::mt19937 random(25);
    for (int round = 0; round < 300; ++round) {
        std::vector<OrvoMessage> messages;
        std::vector<std::string> questions;
        // The count runs from 0 to 11, so the empty list is covered too.
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            const int pick = static_cast<int>(random() % 3);
            std::string id = "01HZX" + std::to_string(1000 + round) + std::string(17, 'A');
            // Overwriting four of the filler letters with the index keeps the length at 26 and the
            // ids distinct within a round. Round 7, message 3 gives 01HZX1007, eleven A's, 1003
            // and two A's.
            id.replace(20, 4, std::to_string(1000 + i));
            // Without a question there is nothing to answer, so the first message is always a
            // user's.
            if (pick == 0 || questions.empty()) {
                questions.push_back(id);
                messages.push_back(message(id, Role::user));
            } else if (pick == 1) {
                const std::string& question = questions[random() % questions.size()];
                const std::string answer = OrvoRecords::answerId(question);
                // A question may be picked twice, but its answer is added once. Ids must stay
                // unique, because the position check below looks only at the first match.
                if (std::none_of(messages.begin(), messages.end(), [&](auto& m) { return m.messageId == answer; }))
                    messages.push_back(message(answer, Role::assistant));
            } else {
                messages.push_back(message(id, Role::assistant));
            }
        }
        // Shuffling puts answers before their questions and far away from them, which is the
        // disorder answerOrder has to mend.
        std::shuffle(messages.begin(), messages.end(), random);
        const auto ordered = OrvoRecords::answerOrder(messages);
        // Sorted, the two id lists are equal only if no message was lost, doubled or invented.
        auto before = ids(messages), after = ids(ordered);
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        ASSERT_EQ(before, after) << "round " << round;
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            if (ordered[i].role != Role::user) continue;
            const std::string answer = OrvoRecords::answerId(ordered[i].messageId);
            const auto at =
                std::find_if(ordered.begin(), ordered.end(), [&](auto& m) { return m.messageId == answer; });
            // A question without an answer is fine. Only an assistant message under the derived id
            // counts as one, and it must stand at the very next index.
            if (at != ordered.end() && at->role == Role::assistant) {
                ASSERT_EQ(at - ordered.begin(), static_cast<std::ptrdiff_t>(i + 1)) << "round " << round;
            }
        }
    }
}

// A namespace inserts orvo_versions/N between the user and the collection; without one the
// collection lies directly under the user. Messages are nested below their item's path.
TEST(OrvoPaths, WithAndWithoutANamespace) {
    const std::string k = "01HZX0000000000000000000AB";
    EXPECT_EQ(OrvoPaths::item("U", std::nullopt, k), "users/U/orvo_items/" + k);
    EXPECT_EQ(OrvoPaths::item("U", "N", k), "users/U/orvo_versions/N/orvo_items/" + k);
    EXPECT_EQ(OrvoPaths::message("U", "N", k, "M"), "users/U/orvo_versions/N/orvo_items/" + k + "/messages/M");
    EXPECT_EQ(OrvoPaths::layout("U", std::nullopt, k), "users/U/discover_layouts/" + k);
    EXPECT_EQ(OrvoPaths::layout("U", "N", k), "users/U/orvo_versions/N/discover_layouts/" + k);
}

}  // namespace
}  // namespace quillmere::host
