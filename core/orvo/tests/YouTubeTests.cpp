/*
 * Checks how YouTube reads a typed id or address into a YouTubeLink, how it builds addresses from
 * one, and how DiscoverBadge counts unread rows. parse takes the id from a bare text or from the
 * address, and a start in seconds from the query or the fragment. An unusable id gives no link at
 * all, while an unusable start still gives a link without one.
 */
#include "core/orvo/YouTube.h"

#include <gtest/gtest.h>

using namespace quillmere::core;

namespace {

// Eleven characters; the rows with ten and twelve are refused.
const std::string kId = "dQw4w9WgXcQ";

TEST(YouTubeParse, Addresses) {
    struct Row {
        std::string text;
        std::optional<YouTubeLink> link;
    };
    // t=1m30s gives 60 + 30 = 90, and a start of 0 becomes no start. The query goes before the
    // fragment: t=7 wins over #t=45, and even an unreadable t=x keeps the fragment from being
    // used. t=1m wins over the start=9 after it and gives 60.
    const Row rows[] = {
        {"  " + kId + "\n", YouTubeLink{kId, std::nullopt}},
        {"dQw4w9WgXc", std::nullopt},
        {"dQw4w9WgXcQQ", std::nullopt},
        {"dQw4w9WgXc\u00E9", std::nullopt},
        {"dQw4w9WgX+Q", std::nullopt},
        {"https://youtu.be/" + kId + "?t=1m30s", YouTubeLink{kId, 90}},
        {"https://youtu.be/" + kId + "?t=90", YouTubeLink{kId, 90}},
        {"https://youtu.be/" + kId + "?t=0", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/" + kId + "?t=1h", YouTubeLink{kId, 3600}},
        {"https://youtu.be/" + kId + "?t=1:30", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/" + kId + "?t=1m30", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/" + kId + "?t=99999999999999999h", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/" + kId + "?t=99999999999999999999999", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/", std::nullopt},
        {"https://www.youtube.com/watch?v=" + kId + "&t=5", YouTubeLink{kId, 5}},
        {"https://www.youtube.com/watch?x=1", std::nullopt},
        {"https://www.youtube.com/watch/" + kId, std::nullopt},
        {"https://www.youtube.com/watch?v", std::nullopt},
        {"https://youtube.com/shorts", std::nullopt},
        {"https://youtube.com/shorts/" + kId, YouTubeLink{kId, std::nullopt}},
        {"https://youtube.com/live/" + kId, YouTubeLink{kId, std::nullopt}},
        {"https://youtube.com/clip/" + kId, std::nullopt},
        {"HTTPS://M.YOUTUBE.COM/embed/" + kId, YouTubeLink{kId, std::nullopt}},
        {"http://www.m.youtube.com/v/" + kId + "?start=12", YouTubeLink{kId, 12}},
        {"https://music.youtube.com/watch?v=" + kId, YouTubeLink{kId, std::nullopt}},
        {"https://www.youtube-nocookie.com/embed/" + kId, YouTubeLink{kId, std::nullopt}},
        {"https://example.com/watch?v=" + kId, std::nullopt},
        {"ftp://youtu.be/" + kId, std::nullopt},
        {"https://youtu.be/" + kId + "#t=45", YouTubeLink{kId, 45}},
        {"https://youtu.be/" + kId + "?t=7#t=45", YouTubeLink{kId, 7}},
        {"https://youtu.be/" + kId + "?start=8#t=45", YouTubeLink{kId, 8}},
        {"https://youtu.be/" + kId + "?t=x#t=45", YouTubeLink{kId, std::nullopt}},
        {"https://youtu.be/" + kId + "?t=1m&start=9", YouTubeLink{kId, 60}},
    };
    for (const auto& row : rows) EXPECT_EQ(YouTube::parse(row.text), row.link) << row.text;
}

TEST(YouTubeParse, OtherHostsAreSettings) {
    YouTube::Hosts hosts;
    // Setting the short host replaces youtu.be instead of adding to it, so the usual address no
    // longer reads.
    hosts.shortLink = "v.example";
    EXPECT_EQ(YouTube::parse("https://v.example/" + kId, hosts), (YouTubeLink{kId, std::nullopt}));
    EXPECT_FALSE(YouTube::parse("https://youtu.be/" + kId, hosts));
}

TEST(YouTubeTimecode, Table) {
    // Units may repeat and come in any order, so 1h1h is 3600 + 3600 = 7200, but the 30 in 1m30
    // has no unit and spoils the whole text. 2562047788015215 hours times 3600 is
    // 9223372036854774000 and still fits; one hour more does not. Outer spaces and a leading tab
    // are dropped, a leading line feed is not.
    const std::pair<std::optional<std::string_view>, std::optional<std::int64_t>> rows[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt}, {" 90 ", 90}, {"\t1M30S", 90},
        {"1h1h", 7200}, {"30s1m", 90}, {"0", 0}, {"m", std::nullopt}, {"1x", std::nullopt}, {"1m30", std::nullopt},
        {"\n90", std::nullopt}, {"\u0663", std::nullopt},  // a numeral of another script does not read
        {"\u0663s", std::nullopt}, {"-5", std::nullopt}, {"9223372036854775807", 9223372036854775807},
        {"9223372036854775808", std::nullopt}, {"2562047788015216h", std::nullopt},  // the product passes 2^63
        {"2562047788015215h", 9223372036854774000}, {"2562047788015215m", 153722867280912900},
        {"9223372036854775807s1s", std::nullopt},  // the sum passes 2^63
    };
    for (const auto& [text, seconds] : rows)
        EXPECT_EQ(YouTube::parseTimecode(text), seconds) << (text ? *text : "none");
}

TEST(YouTubeAddresses, Built) {
    // autoplay is written only when asked for, and start only when the link has one.
    EXPECT_EQ(YouTube::embedURL({kId, 30}, true),
        "https://www.youtube-nocookie.com/embed/" + kId + "?playsinline=1&rel=0&autoplay=1&start=30");
    EXPECT_EQ(YouTube::embedURL({kId, std::nullopt}, false),
        "https://www.youtube-nocookie.com/embed/" + kId + "?playsinline=1&rel=0");
    EXPECT_EQ(YouTube::posterURL(kId), "https://i.ytimg.com/vi/" + kId + "/maxresdefault.jpg");
    EXPECT_EQ(YouTube::posterFallbackURL(kId), "https://i.ytimg.com/vi/" + kId + "/hqdefault.jpg");
    EXPECT_EQ(YouTube::watchURL({kId, 5}), "https://www.youtube.com/watch?v=" + kId + "&t=5");
    EXPECT_EQ(YouTube::watchURL({kId, std::nullopt}), "https://www.youtube.com/watch?v=" + kId);
}

TEST(DiscoverBadge, Count) {
    std::vector<std::string> asked;
    // Records each id it is asked about, so the test can see the order of the questions and where
    // they stop.
    const DiscoverBadge::UnreadTest unread = [&](const std::string& id) {
        asked.push_back(id);
        return id == "b";
    };
    // Rows are counted, not ids: b makes the first row unread, c leaves the second read, and the
    // empty row adds nothing.
    EXPECT_EQ(DiscoverBadge::count({{"a", "b"}, {"c"}, {}}, unread), 1);
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c"}));
    asked.clear();
    EXPECT_TRUE(DiscoverBadge::rowUnread({"b", "x"}, unread));
    // b already settles the row, so x is not asked about.
    EXPECT_EQ(asked, std::vector<std::string>{"b"});
    EXPECT_FALSE(DiscoverBadge::rowUnread({}, unread));
    EXPECT_EQ(DiscoverBadge::count({}, unread), 0);
}

}  // namespace
