#include "core/board/FractionalIndex.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillmere::core;
using FractionalIndex::keyBetween;

namespace {

using Opt = std::optional<std::string_view>;
const std::string kTop = "z" + std::string(26, 'z');
const std::string kSmallest = "A" + std::string(26, '0');

std::string errorOf(Opt a, Opt b) {
    try {
        return "no error: " + keyBetween(a, b);
    } catch (const FractionalIndexError& e) {
        return e.description();
    }
}

// A valid key: an integer part for a random head and a fractional part not ending in "0".
std::string randomKey(std::mt19937& rng) {
    const std::string_view digits = FractionalIndex::kDigits;
    std::uniform_int_distribution<int> coin(0, 9);
    std::uniform_int_distribution<int> digit(0, 61);
    std::string key;
    const int headRoll = coin(rng);
    const char head = headRoll < 6 ? static_cast<char>('a' + coin(rng) % 3)
        : headRoll < 8             ? 'Z'
                                   : static_cast<char>('A' + coin(rng));
    key += head;
    const std::size_t length = head >= 'a' ? static_cast<std::size_t>(head - 95) : static_cast<std::size_t>(92 - head);
    while (key.size() < length) key += digits[static_cast<std::size_t>(digit(rng))];
    if (key == kSmallest || coin(rng) < 5) key += digits[static_cast<std::size_t>(1 + digit(rng) % 61)];
    for (int extra = coin(rng) % 4; extra > 0; --extra) {
        key += digits[static_cast<std::size_t>(digit(rng))];
        if (key.back() == '0') key.back() = '1';
    }
    return key;
}

}  // namespace

TEST(FractionalIndex, Vectors) {
    struct Case {
        Opt a;
        Opt b;
        std::string key;
    };
    const std::string kTopV = kTop + "V";
    const std::string kSmallestV = kSmallest + "V";
    const std::string kSmallestG = kSmallest + "G";
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "a0"},
        {"a0", std::nullopt, "a1"},
        {std::nullopt, "a0", "Zz"},
        {"az", std::nullopt, "b00"},
        {"Zz", std::nullopt, "a0"},
        {std::nullopt, "b00", "az"},
        {"a0", "a1", "a0V"},
        {"a1", "a0", "a0V"},
        {"a1", "a2", "a1V"},
        {"a0V", "a1", "a0l"},
        {"a0", "a0V", "a0G"},
        {kTop, std::nullopt, kTopV},
        {std::nullopt, kSmallestV, kSmallestG},
        {"a0", "b00", "a1"},
        {std::nullopt, "a0V", "a0"},
    };
    for (const Case& c : cases) EXPECT_EQ(keyBetween(c.a, c.b), c.key) << c.key;
}

TEST(FractionalIndex, Errors) {
    struct Case {
        Opt a;
        Opt b;
        std::string description;
    };
    const std::vector<Case> cases = {
        {"a0", "a0", "invalid order key:  >= "},
        {"", std::nullopt, "invalid order key: empty"},
        {"a00", std::nullopt, "invalid order key: a00"},
        {"b0", std::nullopt, "invalid order key: b0"},
        {"5a", std::nullopt, "invalid order key: bad head: 5"},
        {std::nullopt, std::string_view(kSmallest), "invalid order key: " + kSmallest},
        {"a0", "a00", "invalid order key: a00"},
        {"a00", "b0", "invalid order key: a00"},  // the first argument is checked first
        {"\u00e9a", std::nullopt, "invalid order key: \u00e9"},
        // Digits outside the alphabet: the answer would sort on the wrong side, so the key is refused.
        {"a~", std::nullopt, "invalid order key: a~"},
        {"a~", "b00", "invalid order key: a~"},
    };
    for (const Case& c : cases) EXPECT_EQ(errorOf(c.a, c.b), c.description) << c.description;

    try {
        keyBetween("a~", std::nullopt);
        FAIL();
    } catch (const CoreError& e) {  // callers catching the library's error catch this one too
        EXPECT_EQ(dynamic_cast<const FractionalIndexError&>(e).kind(), FractionalIndexError::Kind::invalidKey);
        EXPECT_EQ(dynamic_cast<const FractionalIndexError&>(e).payload(), "a~");
    }
}

TEST(FractionalIndex, RandomKeysLandStrictlyBetween) {
    std::mt19937 rng(20261220);
    for (int i = 0; i < 4000; ++i) {
        const std::string a = randomKey(rng);
        const std::string b = randomKey(rng);
        const int mode = i % 3;
        const Opt lo = mode == 2 ? Opt() : Opt(a);
        const Opt hi = mode == 1 ? Opt() : Opt(b);
        if (lo && hi && *lo == *hi) continue;
        std::string key;
        try {
            key = keyBetween(lo, hi);
        } catch (const FractionalIndexError& e) {
            ADD_FAILURE() << a << " " << b << ": " << e.description();
            continue;
        }
        const std::string_view low = lo && hi ? std::min(*lo, *hi) : lo.value_or("");
        const std::optional<std::string_view> high = lo && hi ? std::max(*lo, *hi) : hi;
        if (lo) {
            EXPECT_LT(std::string_view(low), key) << a << " " << b;
        }
        if (high) {
            EXPECT_LT(key, *high) << a << " " << b;
        }
        // The result is itself a valid key: it works as a neighbour.
        EXPECT_NO_THROW(keyBetween(key, std::nullopt)) << key;
    }
    // Wrong digits never land on the wrong side.
    for (const std::string bad : {"a~", "b~~", "Z~", "a0~"}) {
        for (const Opt other : {Opt(), Opt("a0"), Opt("zz")}) {
            try {
                const std::string key = keyBetween(bad, other);
                const std::string_view lo = other ? std::min<std::string_view>(bad, *other) : std::string_view(bad);
                EXPECT_LT(lo, key);
                if (other) {
                    EXPECT_LT(key, std::max<std::string_view>(bad, *other));
                }
            } catch (const FractionalIndexError&) { }
        }
    }
}

TEST(FractionalIndex, RepeatedInsertsIntoOneGap) {
    std::string lo = "a0";
    const std::string hi = "a1";
    for (int i = 0; i < 1000; ++i) {
        const std::string key = keyBetween(lo, hi);
        ASSERT_LT(lo, key);
        ASSERT_LT(key, hi);
        lo = key;
    }
}
