/*
 * Checks that keyBetween makes a string that sorts strictly between two others, with fixed
 * vectors, exact error texts and seeded random runs. A key is a head letter that sets the length
 * of an integer part, then an optional fraction. randomKey and edgyKey build valid keys by that
 * rule, hostileKey damages an edgyKey, and the random tests feed them in as one or both bounds,
 * compare the result with the sorted bounds and pass it back in as a bound. Bounds travel as
 * optional string views, so the strings behind them must outlive the call.
 */
#include "core/board/FractionalIndex.h"

#include <gtest/gtest.h>

#include <random>

using namespace quillmere::core;
using FractionalIndex::keyBetween;

namespace {

using Opt = std::optional<std::string_view>;
const std::string kTop = "z" + std::string(26, 'z');
// The smallest integer part, 27 characters long. Alone it is refused as a key; with a fraction
// added it is a valid bound.
const std::string kSmallest = "A" + std::string(26, '0');

std::string errorOf(Opt a, Opt b) {
    try {
        // A call that succeeds returns text no case expects, so a missing error shows up as a
        // mismatch that names the key made.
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
    // The head fixes the length of the integer part, itself included: a is 97, so 97 - 95 = 2, and
    // z gives 27; Z is 90, so 92 - 90 = 2, and A gives 27.
    const std::size_t length = head >= 'a' ? static_cast<std::size_t>(head - 95) : static_cast<std::size_t>(92 - head);
    while (key.size() < length) key += digits[static_cast<std::size_t>(digit(rng))];
    // The index 1 + digit % 61 runs from 1 to 61, so this fraction digit is never 0. The smallest
    // integer part must take one, because it is no key alone.
    if (key == kSmallest || coin(rng) < 5) key += digits[static_cast<std::size_t>(1 + digit(rng) % 61)];
    for (int extra = coin(rng) % 4; extra > 0; --extra) {
        key += digits[static_cast<std::size_t>(digit(rng))];
        if (key.back() == '0') key.back() = '1';
    }
    return key;
}

// A valid key that favours the edges of the key space: the longest heads, digits "0" and "z" (so
// successors carry and predecessors borrow) and integer parts next to the smallest one.
std::string edgyKey(std::mt19937& rng) {
    const std::string_view digits = FractionalIndex::kDigits;
    std::uniform_int_distribution<int> roll(0, 99);
    std::uniform_int_distribution<int> any(0, 61);
    auto pickDigit = [&] {
        const int r = roll(rng);
        return r < 30 ? '0' : r < 60 ? 'z' : digits[static_cast<std::size_t>(any(rng))];
    };
    const int h = roll(rng);
    const char head = h < 25 ? 'a'
        : h < 40             ? 'Z'
        : h < 50             ? 'A'
        : h < 55             ? 'z'
        : h < 78             ? static_cast<char>('a' + roll(rng) % 26)
                             : static_cast<char>('A' + roll(rng) % 26);
    std::string key(1, head);
    const std::size_t length = head >= 'a' ? static_cast<std::size_t>(head - 95) : static_cast<std::size_t>(92 - head);
    while (key.size() < length) key += pickDigit();
    if (roll(rng) < 10 && head == 'A') key.back() = roll(rng) < 50 ? '0' : '1';
    for (int extra = roll(rng) % 5; extra > 0; --extra) key += pickDigit();
    // Only a fraction may not end in 0. The size test spares integer parts: b00 stays, while a00
    // gets a last digit other than 0.
    if (key.size() > length && key.back() == '0') key.back() = digits[static_cast<std::size_t>(1 + any(rng) % 61)];
    if (key == kSmallest) key += 'V';
    return key;
}

// A bound that is not a valid key: a valid one with a byte from outside the alphabet put in, or cut.
std::string hostileKey(std::mt19937& rng) {
    // The NUL entry needs an explicit length, since a view built from the literal alone would be
    // empty. The bytes / : @ [ ` { sit right beside the ranges 0-9, A-Z and a-z.
    static const std::string_view strange[] = {"~", "\xA9", "\xFF", "\xC3", "\xC3\xA9", " ", "/",
        std::string_view("\0", 1), "{", "`", "@", "[", ":", "\x7F", "\xEF\xBF\xBD", "-", "."};
    std::uniform_int_distribution<int> roll(0, 99);
    std::string key = edgyKey(rng);
    const int how = roll(rng);
    // The cut length is below the key's size, so the result may be empty. It may also still be
    // valid, as a0V cut to a0 is, so a caller can't count on a refusal.
    if (how < 10) return key.substr(0, static_cast<std::size_t>(roll(rng)) % key.size());
    const std::string_view bad = strange[static_cast<std::size_t>(roll(rng)) % std::size(strange)];
    const std::size_t at = static_cast<std::size_t>(roll(rng)) % (key.size() + 1);
    if (how < 55)
        key.insert(at, bad);
    else if (at < key.size())
        key.replace(at, 1, bad);
    else
        key += bad;
    return key;
}

// Passes the key as the sole bound, first below and then above, so the verdict doesn't depend on a
// second bound. An exception of another type passes through and fails the test.
bool validAsBothBounds(const std::string& key) {
    try {
        keyBetween(key, std::nullopt);
        keyBetween(std::nullopt, key);
        return true;
    } catch (const FractionalIndexError&) {
        return false;
    }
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
    // With the digits 0-9, A-Z, a-z counted from 0, V is 31, half of 62. Between a0V and a1 the
    // middle of 31 and 62 rounds up to 47, l; between a0 and a0V the middle of 0 and 31 rounds up
    // to 16, G. Where a whole integer fits, no fraction is made: a0 and b00 give a1. The bounds
    // may come in either order.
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
        // Random bounds come in either order, so they are sorted before the comparison. The empty
        // fallback is never compared, because the check below needs lo.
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
            // Either outcome passes here: a refusal, or a key on the right side of the bounds.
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
        // Raising the lower bound to the new key shrinks the same gap each round: the first keys
        // are a0V and a0l. Keys may grow longer but must stay below a1.
        lo = key;
    }
}

TEST(FractionalIndex, BoundsOutsideTheAlphabetAreInvalid) {
    struct Case {
        Opt a;
        Opt b;
    };
    // The foreign byte sits in the integer part of Yv~pYu and b0/, whose heads take two more
    // digits, and in the fraction of the others.
    const std::vector<Case> cases = {
        {"a0", "a0\xA9L"},  // an ill-formed byte would read as U+FFFD, above every digit
        {std::nullopt, "Yv~pYu"},
        {"Yv~pYu", std::nullopt},
        {"a0", "a0 "},
        {"a0\xC3\xA9", "a1"},
        {"a1", "b0/"},
    };
    for (const Case& c : cases) {
        try {
            const std::string key = keyBetween(c.a, c.b);
            ADD_FAILURE() << "made " << key;
        } catch (const FractionalIndexError& e) {
            EXPECT_EQ(e.kind(), FractionalIndexError::Kind::invalidKey);
        }
    }
}

// Below the successor of the smallest integer the smallest integer itself is no key; it takes the
// fraction "V", the midpoint digit of an open fraction.
TEST(FractionalIndex, BelowTheSuccessorOfTheSmallestInteger) {
    const std::string bound = "A" + std::string(25, '0') + "1";
    EXPECT_EQ(keyBetween(std::nullopt, bound), kSmallest + "V");
}

// Every key made lies strictly between its bounds and works as either bound of a later call; a
// bound that is not a valid key fails with the invalid-key error and nothing else.
TEST(FractionalIndex, PropertyOverRandomAndHostileBounds) {
    std::mt19937 rng(65105);
    std::uniform_int_distribution<int> roll(0, 99);
    int made = 0;
    int refused = 0;
    for (int i = 0; i < 50000; ++i) {
        const bool hostile = i % 4 == 3;
        const std::string a = edgyKey(rng);
        std::string b = hostile ? hostileKey(rng) : edgyKey(rng);
        // Side 1 drops b, 2 drops a, 3 swaps them and 0 keeps both, so a hostile b reaches the
        // call in about three of four hostile rounds.
        const int side = roll(rng) % 4;
        Opt lo = Opt(a), hi = Opt(b);
        if (side == 1) hi.reset();
        if (side == 2) lo.reset();
        if (side == 3) std::swap(lo, hi);
        if (lo && hi && *lo == *hi) continue;
        std::string key;
        try {
            key = keyBetween(lo, hi);
        } catch (const FractionalIndexError& e) {
            // A refusal is accepted in hostile rounds with the invalid-key kind; between valid,
            // unequal bounds a key must be found.
            if (!hostile || e.kind() != FractionalIndexError::Kind::invalidKey)
                ADD_FAILURE() << "[" << lo.value_or("-") << "] [" << hi.value_or("-") << "]: " << e.description();
            ++refused;
            continue;
        }
        ++made;
        const std::optional<std::string_view> low = lo && hi ? std::min(*lo, *hi) : lo;
        const std::optional<std::string_view> high = lo && hi ? std::max(*lo, *hi) : hi;
        if (low && !(*low < key)) ADD_FAILURE() << *low << " !< " << key;
        if (high && !(key < *high)) ADD_FAILURE() << key << " !< " << *high;
        if (!validAsBothBounds(key)) ADD_FAILURE() << "made " << key << " is not valid as a bound";
        if (HasFailure()) break;
    }
    // Guards against a run that tests little: 37,500 of the 50,000 rounds have valid bounds and
    // should make a key unless the two are equal.
    EXPECT_GT(made, 25000);
    EXPECT_GT(refused, 2500);
}
