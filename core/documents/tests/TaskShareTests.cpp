/*
 * Checks share tokens, secrets and links, and the coding of ShareRef and Artifacts. Random results
 * can only be checked by shape, so the functions that turn given bytes into text are pinned to
 * exact output beside them.
 */
#include "core/documents/TaskShare.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using namespace quillmere::core;

TEST(Share, TokensAndSecrets) {
    // The token alphabet leaves out I, L, O and U. A secret has 22 characters because 16 bytes are
    // 128 bits, at 6 bits a character and without padding.
    const std::regex token("[0-9A-HJKMNP-TV-Z]{26}");
    const std::regex secret("[A-Za-z0-9_-]{22}");
    std::set<std::string> tokens;
    for (int i = 0; i < 50; ++i) {
        std::string t = Share::newToken();
        EXPECT_TRUE(std::regex_match(t, token)) << t;
        tokens.insert(t);
        std::string s = Share::newSecret();
        EXPECT_TRUE(std::regex_match(s, secret)) << s;
    }
    EXPECT_EQ(tokens.size(), 50u);

    const unsigned char bytes[] = {0, 31, 32, 255, 10};
    // Each byte gives one character from its low five bits: 32 becomes 0, 255 becomes 31 and so Z,
    // and 10 becomes A.
    EXPECT_EQ(Share::tokenFromBytes(bytes), "0Z0ZA");
    // Bytes whose standard Base64 holds "+" and "/" come out with "-" and "_".
    const unsigned char plusSlash[16] = {0xFB, 0xFF, 0xBF, 0xFB, 0xFF, 0xBF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    // The last byte stands alone after five groups of three, so it gives two characters, "_w", and
    // no "=" follows.
    EXPECT_EQ(Share::secretFromBytes(plusSlash), "-_-_-_-_AAAAAAAAAAAA_w");
    const unsigned char text[] = {'f', 'o', 'o', 'b', 'a'};
    EXPECT_EQ(Share::secretFromBytes(text), "Zm9vYmE");
}

TEST(Share, Url) {
    const std::string origin(Share::origin());
    EXPECT_TRUE(origin.starts_with("https://"));
    EXPECT_FALSE(origin.ends_with("/"));
    EXPECT_EQ(Share::url("T", std::nullopt), origin + "/s/T");
    EXPECT_EQ(Share::url("T", "S"), origin + "/s/T#S");
    // An empty secret still adds the "#"; only an absent one leaves it out.
    EXPECT_EQ(Share::url("T", ""), origin + "/s/T#");
}

TEST(ShareRef, DerivedFlagsAndCoding) {
    struct Case {
        std::optional<bool> sealed, preview, edit;
        bool showsTitle, canEdit;
    };
    // A preview flag that is set decides whether the title shows; without one, the title shows
    // unless the share is sealed. Editing needs an explicit true.
    const std::vector<Case> cases = {
        {true, std::nullopt, std::nullopt, false, false},
        {true, true, true, true, true},
        {std::nullopt, std::nullopt, false, true, false},
        {false, false, std::nullopt, false, false},
        {false, std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        ShareRef ref{"t", 1, c.sealed, std::nullopt, c.preview, c.edit};
        EXPECT_EQ(ref.showsTitle(), c.showsTitle);
        EXPECT_EQ(ref.canEdit(), c.canEdit);
    }
    EXPECT_EQ(wire::encode(ShareRef{"t", 1, {}, {}, {}, {}}), R"({"created_at":1,"token":"t"})");
    EXPECT_EQ(wire::decode<ShareRef>(R"({"token":"t","created_at":1,"preview":null})").preview, std::nullopt);
    EXPECT_THROW(wire::decode<ShareRef>(R"({"token":"t"})"), CoreError);
    EXPECT_THROW(wire::decode<ShareRef>(R"({"token":"t","created_at":1,"edit":"no"})"), CoreError);
    ShareRef full{"t", 1, true, "secret", false, true};
    EXPECT_EQ(wire::decode<ShareRef>(wire::encode(full)), full);
}

TEST(Artifacts, Coding) {
    EXPECT_EQ(wire::decode<Artifacts>("{}"), Artifacts{});
    EXPECT_EQ(wire::encode(Artifacts{}), "{}");
    Artifacts a{Artifacts::Tldr{"sum", 3, 4}};
    EXPECT_EQ(wire::encode(a), R"({"tldr":{"generated_at":4,"source_rev":3,"text":"sum"}})");
    EXPECT_EQ(wire::decode<Artifacts>(wire::encode(a)), a);
    // A summary without generated_at is refused, although the summary as a whole may be absent.
    EXPECT_THROW(wire::decode<Artifacts>(R"({"tldr":{"text":"s","source_rev":1}})"), CoreError);
}
