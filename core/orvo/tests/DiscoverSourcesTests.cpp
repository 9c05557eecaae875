/*
 * Checks the whole life of a Discover source list: storage keys, the built-in defaults, validity
 * of one source, repair of stored lists, making a source from typed text, editing, health and
 * JSON. The editing functions return a new list and don't touch the one passed in, so callers have
 * to keep the result. Refusals are thrown as CoreError and compared by code. Validity and the
 * defaults are the base for the rest, as normalized drops invalid entries and adds the defaults
 * that a stored list lacks.
 */
#include "core/orvo/DiscoverSources.h"

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using namespace quillmere::core::DiscoverSources;
using quillmere::test::ThrowsCode;
using Code = CoreError::Code;
using Kind = DiscoverSource::Kind;

namespace {

// UC and 22 more characters, with the hyphen and underscore included to cover the whole range of
// allowed signs.
const std::string kChannel = "UC0123456789abcdefghij-_";

// A valid source unless the caller passes a bad id or name. isDefault stays unset, which is not
// the same as false in the JSON.
DiscoverSource site(std::string id, std::string name = "Name") {
    return DiscoverSource{
        std::move(id), Kind::site, std::move(name), "https://example.com/", std::nullopt, true, std::nullopt};
}

TEST(DiscoverSources, Keys) {
    EXPECT_EQ(listKey("abc"), "story:abc:note:discover-sources-v1");
    EXPECT_EQ(stateKey("a b"), "story:a%20b:note:discover-source-state-v1");
    EXPECT_EQ(foldProgressKey("abc"), "story:abc:note:discover-fold-progress-v1");
    EXPECT_THAT([] { listKey(""); }, ThrowsCode(Code::invalidSource));
    // A lone 0xC3 starts a two-byte UTF-8 sequence that never ends, so the id can't be encoded
    // into a key.
    EXPECT_THAT([] { stateKey("\xC3"); }, ThrowsCode(Code::invalidSource));
}

TEST(DiscoverSources, Defaults) {
    const auto& list = defaults();
    // Has to be ASSERT: the lines below index the list and would read past a shorter one.
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list[0].id, "techmeme");
    EXPECT_EQ(list[0].kind, Kind::feed);
    EXPECT_TRUE(list[0].url.ends_with("/feed.xml"));
    EXPECT_EQ(list[1].id, "ainews");
    EXPECT_TRUE(list[1].url.ends_with("/feed"));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(isValid(list[i])) << list[i].id;
        EXPECT_TRUE(list[i].on);
        EXPECT_EQ(list[i].isDefault, true);
        // The two feeds come first and the other 18 are channels, whose address is the shared
        // prefix followed by the channel id.
        if (i >= 2) {
            EXPECT_EQ(list[i].kind, Kind::youtube);
            EXPECT_EQ(list[i].url, DiscoverSettings::standard().channelPrefix + *list[i].channelId);
        }
    }
    EXPECT_EQ(normalized(std::nullopt), list);
}

TEST(DiscoverSources, Validity) {
    EXPECT_TRUE(isValid(site(std::string(80, 'a'))));
    EXPECT_FALSE(isValid(site(std::string(81, 'a'))));
    EXPECT_FALSE(isValid(site("a/b")));
    EXPECT_FALSE(isValid(site("")));
    // A name of nothing but whitespace counts as empty, yet spaces around a word are accepted
    // here; normalized takes them off later.
    EXPECT_FALSE(isValid(site("a", "   ")));
    EXPECT_FALSE(isValid(site("a", std::string(121, 'n'))));
    EXPECT_TRUE(isValid(site("a", std::string(120, 'n'))));
    EXPECT_TRUE(isValid(site("a", std::string(120, 'e') + "\u0301")));  // 120 characters, 121 code points
    EXPECT_TRUE(isValid(site("a", "  word  ")));
    EXPECT_FALSE(isValid(site("a", "\t")));
    DiscoverSource s = site("a");
    s.url = "http://example.com/";
    EXPECT_FALSE(isValid(s));
    // A fresh copy restores the https address, so the channel id on a plain site is the sole
    // reason for the refusal.
    s = site("a");
    s.channelId = kChannel;
    EXPECT_FALSE(isValid(s));
    DiscoverSource yt{"yt-" + kChannel, Kind::youtube, "T", "https://www.youtube.com/channel/" + kChannel, kChannel,
        true, std::nullopt};
    EXPECT_TRUE(isValid(yt));
    // The id of a channel source must be yt- followed by its own channel id.
    yt.id = "yt-other";
    EXPECT_FALSE(isValid(yt));
    yt.id = "yt-" + kChannel;
    yt.channelId = "UC123";
    EXPECT_FALSE(isValid(yt));
    yt.channelId.reset();
    EXPECT_FALSE(isValid(yt));
}

TEST(DiscoverSources, NormalizedStoredLists) {
    // Only the two feeds: they come back with trimmed names, then the channels switched off.
    DiscoverSourceList stored{1, {defaults()[0], defaults()[1]}};
    stored.sources[0].name = "  Tech  ";
    stored.sources[1].name = "AI\n";
    const auto out = normalized(stored);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_EQ(out[0].name, "Tech");
    // Trimming takes off spaces and leaves the line break.
    EXPECT_EQ(out[1].name, "AI\n");
    EXPECT_TRUE(out[0].on);
    for (std::size_t i = 2; i < 20; ++i) EXPECT_FALSE(out[i].on);

    // 150 valid new sources: the first 100, then the 20 defaults off.
    DiscoverSourceList many;
    for (int i = 0; i < 150; ++i) many.sources.push_back(site("s" + std::to_string(i)));
    many.sources.push_back(defaults()[5]);  // a default past the first 100 is appended, off
    const auto big = normalized(many);
    // 100 kept sources and 20 defaults make 120, so default 5 sits at 100 + 5 = 105. It is off
    // although the stored copy was on, because that copy lay past the cut.
    ASSERT_EQ(big.size(), 120u);
    EXPECT_EQ(big[99].id, "s99");
    EXPECT_EQ(big[100].id, "techmeme");
    EXPECT_FALSE(big[105].on);
    EXPECT_EQ(big[105].id, defaults()[5].id);

    // Duplicate ids: the first valid one stays; an invalid first one hides nothing.
    DiscoverSourceList dups{1, {site("x", " "), site("x", "second"), site("x", "third")}};
    const auto d = normalized(dups);
    EXPECT_EQ(d[0].name, "second");
    // One kept source and the 20 defaults.
    EXPECT_EQ(d.size(), 21u);
}

TEST(DiscoverSources, Make) {
    const DiscoverSource feed = make("https://example.com/feed");
    EXPECT_EQ(feed,
        (DiscoverSource{"u-92236c4e4c1108e7", Kind::feed, "example.com", "https://example.com/feed", std::nullopt, true,
            std::nullopt}));
    EXPECT_EQ(make(" https://example.com/feed\n"), feed);
    const DiscoverSource bare = make("  " + kChannel + "  ");
    EXPECT_EQ(bare,
        (DiscoverSource{"yt-" + kChannel, Kind::youtube, "YouTube channel",
            "https://www.youtube.com/channel/" + kChannel, kChannel, true, std::nullopt}));
    // A channel link is found inside longer text, with http, without a scheme or with more path
    // behind it, and gives the same source as the bare id.
    EXPECT_EQ(make("http://www.youtube.com/channel/" + kChannel + "/videos"), bare);
    EXPECT_EQ(make("see youtube.com/channel/" + kChannel), bare);
    // The last part of the path decides between feed and site: feed, rss, atom or an .xml ending,
    // in either case and with or without a closing slash.
    EXPECT_EQ(make("https://Example.COM/a/RSS").kind, Kind::feed);
    EXPECT_EQ(make("https://example.com/a.xml").kind, Kind::feed);
    EXPECT_EQ(make("https://example.com/atom").kind, Kind::feed);
    EXPECT_EQ(make("https://example.com/rss/").kind, Kind::feed);
    EXPECT_EQ(make("https://example.com/blog").kind, Kind::site);
    EXPECT_EQ(make("https://example.com").url, "https://example.com/");
    // The host is lowercased, an empty path becomes a slash and the fragment goes, but the query
    // keeps its capital A.
    EXPECT_EQ(make("https://EXAMPLE.com?q=A#frag").url, "https://example.com/?q=A");
    EXPECT_EQ(make("HTTPS://www.example.com/x").name, "example.com");
    EXPECT_EQ(make("https://example.com/x").id, make("https://example.com/x").id);
    // An explicit port is refused even when it is the standard 443, and so are user parts and a
    // host without a dot. Outer whitespace is trimmed, but a space inside the host is an error.
    for (const std::string bad :
        {"http://example.com/feed", "https://example.com:443/", "https://u@example.com/", "https://u:p@example.com/",
            "https://localhost/", "ftp://example.com/", "example.com", "", "https://exa mple.com/"})
        EXPECT_THAT([&] { make(bad); }, ThrowsCode(Code::invalidSource)) << bad;
    // A channel address with a short id is a web site.
    EXPECT_EQ(make("https://youtube.com/channel/UCshort").kind, Kind::site);
    // The prefix has 20 characters, so this address is 2050 long and refused, while the next one
    // is exactly 2048 and passes.
    EXPECT_THAT([] { make("https://example.com/" + std::string(2030, 'a')); }, ThrowsCode(Code::invalidSource));
    EXPECT_NO_THROW(make("https://example.com/" + std::string(2028, 'a')));
}

TEST(DiscoverSources, AddingSettingRemoving) {
    std::vector<DiscoverSource> list;
    for (int i = 0; i < 99; ++i) list.push_back(site("s" + std::to_string(i)));
    list = adding(site("new"), list);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_THAT([&] { adding(site("another"), list); }, ThrowsCode(Code::tooMany));
    list = setting("s3", false, list);
    EXPECT_FALSE(list[3].on);
    // Adding an id that is already there switches the old entry on and keeps its name. It takes no
    // new place, so it works on a full list of 100.
    list = adding(site("s3", "ignored"), list);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_TRUE(list[3].on);
    EXPECT_EQ(list[3].name, "Name");
    EXPECT_THAT([&] { setting("nope", true, list); }, ThrowsCode(Code::unknownSource));

    std::vector<DiscoverSource> withDefault{defaults()[0], site("u"), site("v"), site("u")};
    EXPECT_THAT([&] { removing("techmeme", withDefault); }, ThrowsCode(Code::defaultSource));
    EXPECT_THAT([&] { removing("zzz", withDefault); }, ThrowsCode(Code::unknownSource));
    // Both entries with id u go, which leaves the default and v.
    const auto removed = removing("u", withDefault);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(removed[1].id, "v");
    DiscoverSource notDefault = site("w");
    // An explicit false is no protection; the refusal above is for a source marked true.
    notDefault.isDefault = false;
    EXPECT_TRUE(removing("w", {notDefault}).empty());
}

TEST(DiscoverSources, Health) {
    const std::int64_t now = 10'000'000'000;
    auto state = [](std::int64_t failures, std::optional<std::int64_t> lastOk, std::optional<std::int64_t> tried) {
        return DiscoverSourceState{failures, 0, lastOk, tried, std::nullopt};
    };
    EXPECT_EQ(health(std::nullopt, now), Health::newSource);
    // Without a time of the last try the source is new, whatever the failure count says.
    EXPECT_EQ(health(state(3, std::nullopt, std::nullopt), now), Health::newSource);
    EXPECT_EQ(health(state(0, std::nullopt, now), now), Health::ok);
    // With no success on record, one failure is still retrying and the second makes it failing.
    EXPECT_EQ(health(state(1, std::nullopt, now), now), Health::retrying);
    EXPECT_EQ(health(state(2, std::nullopt, now), now), Health::failing);
    // A success 23 hours ago keeps three failures at retrying. The limit is 86,400,000 ms, a day:
    // exactly that still passes, one more fails. Four failures are failing even right after a
    // success.
    EXPECT_EQ(health(state(3, now - 23 * 3'600'000, now), now), Health::retrying);
    EXPECT_EQ(health(state(1, now - 86'400'000, now), now), Health::retrying);
    EXPECT_EQ(health(state(1, now - 86'400'001, now), now), Health::failing);
    EXPECT_EQ(health(state(4, now, now), now), Health::failing);
    // Plain subtraction would overflow for both extremes. The smallest time has to count as long
    // ago and the largest as recent.
    EXPECT_EQ(health(state(1, INT64_MIN, now), now), Health::failing);
    EXPECT_EQ(health(state(1, INT64_MAX, now), -now), Health::retrying);
}

TEST(DiscoverSources, Coding) {
    const DiscoverSource d = defaults()[0];
    const std::string json = JSONEncoder::wire().encode(d);
    EXPECT_NE(json.find(R"("default":true)"), std::string::npos);
    EXPECT_EQ(JSONDecoder::wire().decode<DiscoverSource>(json), d);
    // Unset channelId and isDefault leave no key, while the default above is written under the
    // name default.
    EXPECT_EQ(JSONEncoder::wire().encode(site("a")),
        R"({"id":"a","kind":"site","name":"Name","on":true,"url":"https://example.com/"})");
    // An unknown kind is an error and isn't mapped to a known one.
    EXPECT_THROW(
        JSONDecoder::wire().decode<DiscoverSource>(R"({"id":"a","kind":"blog","name":"n","on":true,"url":"u"})"),
        CoreError);
    EXPECT_THROW(JSONDecoder::wire().decode<DiscoverSourceList>(R"({"sources":[]})"), CoreError);
    const auto states =
        JSONDecoder::wire().decode<DiscoverSourceStates>(R"({"sources":{"a":{"failures":2,"nextAt":5,"lastOk":1}}})");
    EXPECT_EQ(states.sources.at("a"), (DiscoverSourceState{2, 5, 1, std::nullopt, std::nullopt}));
}

}  // namespace
