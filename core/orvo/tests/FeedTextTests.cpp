/*
 * Checks how FeedText::decode replaces HTML character references in feed text. The table pairs
 * input with expected output, and whatever isn't a complete, valid reference has to come back
 * letter for letter. The second test covers input that isn't valid UTF-8.
 */
#include "core/orvo/FeedText.h"

#include "crypto/Utf8.h"

#include <gtest/gtest.h>

using namespace quillmere::core;

namespace {

TEST(FeedText, Decode) {
    // Decoding is a single pass: &amp;lt; ends as &lt; and not as a bracket. Names ignore case, so
    // &Eacute; gives the small letter, but the hex mark must be a small x. Zero, surrogates and
    // numbers above 10FFFF stay as text; leading zeros do no harm.
    const std::pair<std::string, std::string> rows[] = {
        {"Salt &amp; Pepper", "Salt & Pepper"},
        {"&AMP;", "&"},
        {"&Eacute;", "\u00E9"},
        {"&amp;lt;", "&lt;"},
        {"&#8217; &#x2019;", "\u2019 \u2019"},
        {"&#X2019;", "&#X2019;"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&#x000000041;", "A"},
        {"&#x10FFFF;", "\U0010FFFF"},
        {"&nbsp;", " "},
        {"&foo;", "&foo;"},
        {"&", "&"},
        {"&amp", "&amp"},
        {"&&amp;", "&&"},
        {"&#;&#x;&1;", "&#;&#x;&1;"},
        {"&#x12g;&lt;", "&#x12g;<"},
        {"\U0001F600&mdash;\U0001F469\u200D\U0001F4BB&hellip;", "\U0001F600\u2014\U0001F469\u200D\U0001F4BB\u2026"},
        {"&lt;b&gt;&quot;&apos;&copy;&reg;&trade;&middot;&bull;&euro;&pound;&ndash;&lsquo;&rsquo;&ldquo;&rdquo;",
            "<b>\"'\u00A9\u00AE\u2122\u00B7\u2022\u20AC\u00A3\u2013\u2018\u2019\u201C\u201D"},
        {"no references", "no references"},
    };
    for (const auto& [in, out] : rows) EXPECT_EQ(FeedText::decode(in), out) << in;
}

TEST(FeedText, IllFormedTextComesBackUnchanged) {
    const std::string bad = "\xC3&amp;\xFF";
    // One bad byte keeps the whole text as it was, the valid &amp; included.
    EXPECT_EQ(FeedText::decode(bad), bad);
    EXPECT_TRUE(quillmere::crypto::isValidUtf8(FeedText::decode("&#x1F600;&#55357;&#56832;")));
    // The two halves of a surrogate pair are not joined into one character.
    EXPECT_EQ(FeedText::decode("&#55357;&#56832;"), "&#55357;&#56832;");
}

}  // namespace
