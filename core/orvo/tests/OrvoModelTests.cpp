/*
 * Pins the exact text of task ids, item keys and the JSON form of a TaskRef. An item key joins a
 * source name and encoded parts with colons; itemRef and home read it back to find its home, and
 * itemTaskId turns it into an id for one user. The expected ids are literals, so a change in how
 * they are derived fails here even if the functions still agree with each other. Keys and parts
 * that break the rules have to throw invalidIdentity.
 */
#include "core/orvo/OrvoModel.h"

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace quillmere::core;
using quillmere::test::ThrowsCode;
using Code = CoreError::Code;

namespace {

TEST(OrvoTaskId, Vectors) {
    EXPECT_EQ(OrvoModel::chatTaskId("abc"), "74Y9D6HSJ8BNP91J1X583ZRZMG");
    EXPECT_EQ(OrvoModel::chatTaskId("a b"), "3GD0518BC0PG9T7MQ5S0RYDQFQ");
    const std::string note = OrvoModel::storyItemKey("abc", "note", "discover-library-v1");
    EXPECT_EQ(note, "story:abc:note:discover-library-v1");
    EXPECT_EQ(OrvoModel::itemTaskId("abc", note), "5P2P4SPK12NCA1HYPB5WGNVAKR");
    EXPECT_EQ(
        OrvoModel::itemRef("abc", note), (OrvoModel::TaskRef{OrvoModel::Home::discover, "5P2P4SPK12NCA1HYPB5WGNVAKR"}));
    // The key names user abc and the caller is abd, so even a well-formed key is refused for a
    // user other than its own.
    EXPECT_THAT(
        [] { OrvoModel::itemRef("abd", "story:abc:note:discover-library-v1"); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { OrvoModel::chatTaskId(""); }, ThrowsCode(Code::invalidIdentity));
}

TEST(OrvoTaskId, ShapeOverManyInputs) {
    for (int i = 0; i < 300; ++i) {
        // The multiplier spreads the third argument: i = 2 gives user2 and 15838.
        const std::string id = OrvoModel::taskId("user" + std::to_string(i), "ask", std::to_string(i * 7919));
        // ASSERT rather than EXPECT, because id[0] below needs a non-empty string.
        ASSERT_EQ(id.size(), 26u);
        EXPECT_GE(id[0], '0');
        EXPECT_LE(id[0], '7');
        for (char c : id) EXPECT_NE(OrvoModel::taskIdAlphabet.find(c), std::string_view::npos);
    }
}

TEST(OrvoKeyPart, Encoding) {
    EXPECT_EQ(OrvoModel::keyPart("a b"), "a%20b");
    EXPECT_EQ(OrvoModel::keyPart("/"), "%2F");
    // The two UTF-8 bytes of one letter are escaped one by one, with upper-case hex digits. The
    // first byte alone, tested below, is not valid UTF-8 and is refused.
    EXPECT_EQ(OrvoModel::keyPart("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(OrvoModel::keyPart("x:y"), "x%3Ay");
    EXPECT_EQ(OrvoModel::keyPart("az-._~09"), "az-._~09");
    EXPECT_THAT([] { OrvoModel::keyPart(""); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { OrvoModel::keyPart("\xC3"); }, ThrowsCode(Code::invalidIdentity));
}

TEST(OrvoItemKeys, Builders) {
    // The space and the slash are escaped inside their parts while the colons between parts stay
    // bare, so a key can be split at its colons.
    const std::string mail = OrvoModel::emailItemKey("a b", "t/1");
    EXPECT_EQ(mail, "gmail:a%20b:thread:t%2F1");
    EXPECT_EQ(OrvoModel::itemRef("u", mail).home, OrvoModel::Home::email);
    EXPECT_EQ(OrvoModel::calendarItemKey("a", "c", "e", "-"), "gcal:a:c:e:-");
    EXPECT_EQ(OrvoModel::calendarItemKey("a", "c", "e", "20240101T120000Z"), "gcal:a:c:e:20240101T120000Z");
    EXPECT_THAT([] { OrvoModel::emailItemKey("", "t"); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { OrvoModel::storyItemKey("u", "", "x"); }, ThrowsCode(Code::invalidIdentity));
    EXPECT_THAT([] { OrvoModel::calendarItemKey("a", "", "e", "-"); }, ThrowsCode(Code::invalidIdentity));
}

// Starts are read in GMT whatever the process's zone, and before the 1582 reform in the Julian calendar.
TEST(OrvoItemKeys, CalendarStartsTable) {
    struct Case {
        std::string start;
        bool accepted;
    } cases[] = {
        {"-", true},
        {"20240229", true},
        {"15000229", true},  // a Julian leap day
        {"20240101T000000Z", true},
        {"19700101T235959Z", true},
        {"20230229", false},
        {"00001231", false},
        {"2024-01-01", false},
        {"20240101T1200Z", false},
        {"", false},
        {"20240230", false},
        {"20241301", false},
        {"20240101T246000Z", false},
        {"20240101t120000Z", false},
        {"15821010", false},  // skipped by the reform
        {"2024010\xD9\xA1", false},
        {"%2D", false},
    };
    const char* zones[] = {"UTC", "America/Los_Angeles", "Asia/Kolkata", "Pacific/Kiritimati"};
    for (const char* zone : zones) {
        // tzset makes the C library take up the new TZ. The zones reach 14 hours ahead of UTC, so
        // a start read in local time could land on another day.
        setenv("TZ", zone, 1);
        tzset();
        for (const auto& c : cases) {
            bool accepted = true;
            try {
                OrvoModel::calendarItemKey("a", "c", "e", c.start);
            } catch (const CoreError& e) {
                EXPECT_EQ(e.code(), Code::invalidIdentity);
                accepted = false;
            }
            EXPECT_EQ(accepted, c.accepted) << c.start << " in " << zone;
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST(OrvoItemKeys, KeyCheckTable) {
    // A key has to be spelled as keyPart would spell it: x%3ay has a lower-case hex digit, x%2E
    // escapes a dot that keyPart leaves bare, and x%FF decodes to a byte that is not UTF-8. The
    // story key of v fails because home is asked for user u.
    struct Case {
        std::string key;
        std::optional<OrvoModel::Home> home;
    } cases[] = {
        {"gmail:a:thread:x%3Ay", OrvoModel::Home::email},
        {"gmail:a:thread:x%3ay", std::nullopt},
        {"gmail:a:thread:x:y", std::nullopt},
        {"gmail:a:mail:x", std::nullopt},
        {"gmail:a:thread:", std::nullopt},
        {"gmail:a:thread:x%2E", std::nullopt},
        {"gmail:a:thread:x%", std::nullopt},
        {"gmail:a:thread:x%FF", std::nullopt},
        {"gcal:a:c:e:-", OrvoModel::Home::calendar},
        {"gcal:a:c:e:%2D", std::nullopt},
        {"gcal:a:c:e:20240229", OrvoModel::Home::calendar},
        {"gcal:a:c:e:20230229", std::nullopt},
        {"gcal:a:c:e", std::nullopt},
        {"story:u:link:https%3A%2F%2Fa.example", OrvoModel::Home::discover},
        {"story:v:link:x", std::nullopt},
        {"board:x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Stays empty when home throws, which is what the nullopt rows compare with.
        std::optional<OrvoModel::Home> home;
        try {
            home = OrvoModel::home(c.key, "u");
        } catch (const CoreError& e) {
            EXPECT_EQ(e.code(), Code::invalidIdentity) << c.key;
        }
        EXPECT_EQ(home, c.home) << c.key;
    }
}

TEST(OrvoTaskRef, JSONForm) {
    // This id has four characters and still makes the round trip, so the JSON form does not check
    // an id's shape.
    const OrvoModel::TaskRef ref{OrvoModel::Home::calendar, "0ABC"};
    const std::string json = writeWireJSON(JSONValue::from(ref));
    EXPECT_EQ(json, R"({"home":"calendar","taskId":"0ABC"})");
    EXPECT_EQ(readWireJSON(json).decoded<OrvoModel::TaskRef>(), ref);
    EXPECT_THROW(readWireJSON(R"({"home":"moon","taskId":"0ABC"})").decoded<OrvoModel::TaskRef>(), CoreError);
    EXPECT_THROW(readWireJSON(R"({"home":"chat"})").decoded<OrvoModel::TaskRef>(), CoreError);
}

}  // namespace
