/*
 * Makes an order key between two others by working on the integer part first and lengthening the
 * fraction only when no whole step fits. keyBetween decodes the bounds to code points, between
 * checks them and picks the case, and the result is encoded again. successor and predecessor step
 * the integer part, while fractionBetween finds digits inside one integer. Bounds that break the
 * key rules throw instead of yielding a key that sorts wrongly.
 */
#include "core/board/FractionalIndex.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace quillmere::core {

FractionalIndexError::FractionalIndexError(Kind kind, std::string payload, std::string description)
    : CoreError(CoreError::Code::dataCorrupted, std::string(), std::move(description)), kind_(kind),
      payload_(std::move(payload)) { }

FractionalIndexError FractionalIndexError::invalidKey(std::string payload) {
    // Built before the payload is moved from on the next line.
    std::string description = "invalid order key: " + payload;
    return FractionalIndexError(Kind::invalidKey, std::move(payload), std::move(description));
}

FractionalIndexError FractionalIndexError::rangeExhausted(std::string message) {
    std::string description = message;
    return FractionalIndexError(Kind::rangeExhausted, std::move(message), std::move(description));
}

namespace FractionalIndex {

namespace {

// Keys are worked on as code points, so a character outside ASCII is one character, as in the
// key's own text.
using Key = std::u32string;

Key decode(std::string_view text) {
    Key out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // Ill-formed bytes become U+FFFD, which check later refuses.
        out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
    }
    return out;
}

std::string encode(const Key& key) {
    std::string out;
    for (char32_t c : key) {
        char buffer[4];
        std::int32_t n = 0;
        UBool error = false;
        U8_APPEND(reinterpret_cast<std::uint8_t*>(buffer), n, 4, static_cast<UChar32>(c), error);
        if (error) continue;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The head A calls for 27 characters in all, hence 26 zeros.
const Key& smallestInteger() {
    static const Key smallest = U"A" + Key(26, U'0');
    return smallest;
}

// Values rise in the same order as the character codes, so comparing keys as strings agrees with
// the digit arithmetic.
int valueOf(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'Z') return static_cast<int>(c - U'A') + 10;
    if (c >= U'a' && c <= U'z') return static_cast<int>(c - U'a') + 36;
    return 0;  // a character outside the alphabet counts as 0
}

char32_t digit(int v) { return static_cast<char32_t>(kDigits[static_cast<std::size_t>(v)]); }

[[noreturn]] void invalid(const Key& payload) { throw FractionalIndexError::invalidKey(encode(payload)); }

// The length includes the head itself and grows away from the middle: a and Z give 2, b and Y give
// 3, z and A give 27.
std::size_t headLength(char32_t h) {
    if (h >= 0x80) invalid(Key(1, h));
    if (h >= U'a' && h <= U'z') return static_cast<std::size_t>(h) - 95;
    if (h >= U'A' && h <= U'Z') return 92 - static_cast<std::size_t>(h);
    invalid(U"bad head: " + Key(1, h));
}

Key integerPart(const Key& k) {
    if (k.empty()) invalid(U"empty");
    const std::size_t n = headLength(k[0]);
    if (k.size() < n) invalid(k);
    return k.substr(0, n);
}

bool inAlphabet(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); }

// The bare smallest integer is refused because no key fits below it. A fraction ending in 0 is
// refused because nothing fits between, say, a1 and a10; a0 passes, since its 0 belongs to the
// integer.
void check(const Key& k) {
    if (k == smallestInteger()) invalid(k);
    const Key i = integerPart(k);
    if (k.size() > i.size() && k.back() == U'0') invalid(k);
    // A digit outside the alphabet (ill-formed bytes among them, read as U+FFFD) counts as 0 in the
    // arithmetic but not in string order, so the key made could land outside its bounds or be
    // refused later as a bound itself.
    if (!std::ranges::all_of(k, inAlphabet)) invalid(k);
}

// Adds one with carry: a9 gives aA. When every digit overflows, the head moves on and the length
// changes with it: az gives b00, Yzz gives Z0 and Zz gives a0. Past the largest integer there is
// nothing.
std::optional<Key> successor(const Key& integer) {
    const char32_t h = integer[0];
    Key d = integer.substr(1);
    for (std::size_t i = d.size(); i-- > 0;) {
        const int v = valueOf(d[i]) + 1;
        if (v < 62) {
            d[i] = digit(v);
            return Key(1, h) + d;
        }
        d[i] = U'0';
    }
    if (h == U'Z') return Key(U"a0");
    if (h == U'z') return std::nullopt;
    const char32_t next = h + 1;
    const std::size_t m = d.size();
    return Key(1, next) + Key(next > U'a' ? m + 1 : m - 1, U'0');
}

// The mirror of successor, borrowing instead of carrying: b00 gives az, a0 gives Zz and Z0 gives
// Yzz.
std::optional<Key> predecessor(const Key& integer) {
    const char32_t h = integer[0];
    Key d = integer.substr(1);
    for (std::size_t i = d.size(); i-- > 0;) {
        const int v = valueOf(d[i]);
        if (v > 0) {
            d[i] = digit(v - 1);
            return Key(1, h) + d;
        }
        d[i] = U'z';
    }
    if (h == U'a') return Key(U"Zz");
    if (h == U'A') return std::nullopt;
    const char32_t previous = h - 1;
    const std::size_t m = d.size();
    return Key(1, previous) + Key(previous < U'Z' ? m + 1 : m - 1, U'z');
}

// A digit sequence strictly between the fractional parts a and b (b open when absent). A loop
// rather than recursion, so a long key from outside cannot exhaust the stack.
Key fractionBetween(Key a, std::optional<Key> b) {
    Key out;
    while (true) {
        if (b) {
            // Also refuses equal bounds, which leave no room, and so an empty b.
            if (!(a < *b)) invalid(a + U" >= " + *b);
            if ((!a.empty() && a.back() == U'0') || (!b->empty() && b->back() == U'0')) invalid(U"trailing zero");
            std::size_t n = 0;
            while (n < b->size() && (*b)[n] == (n < a.size() ? a[n] : U'0')) ++n;
            // Copies the shared prefix, reading missing digits of a as 0: an empty a and b = 01
            // share one 0, leaving an empty a and b = 1. The first digits then differ, b's being
            // the larger.
            if (n > 0) {
                out += b->substr(0, n);
                a = n < a.size() ? a.substr(n) : Key();
                *b = b->substr(n);
                continue;
            }
        }
        const int dA = a.empty() ? 0 : valueOf(a[0]);
        const int dB = b ? (b->empty() ? 0 : valueOf((*b)[0])) : 62;
        if (dB - dA > 1) {
            // Rounding up keeps the digit strictly between dA and dB and above 0, so the result
            // never ends in 0. From an empty a with b open it is 31, the digit V.
            out += digit((dA + dB + 1) / 2);
            return out;
        }
        if (b && b->size() > 1) {
            // The first digit of b alone is above a and, being shorter, below b: 1 and 25 give 2.
            out += (*b)[0];
            return out;
        }
        // Neighbouring digits leave no room here. Keeping a's digit already puts the result below
        // b, so b opens and only the rest of a must be exceeded: 1 and 2 give 1V.
        out += digit(dA);
        a = a.empty() ? Key() : a.substr(1);
        b.reset();
    }
}

Key between(const std::optional<Key>& a, const std::optional<Key>& b) {
    if (!a && !b) return U"a0";
    if (a && !b) {
        check(*a);
        const Key i = integerPart(*a);
        // The fraction can be dropped, as a5V is below a6. Only the largest integer has to grow a
        // longer fraction.
        if (auto s = successor(i)) return *s;
        return i + fractionBetween(a->substr(i.size()), std::nullopt);
    }
    if (!a) {
        check(*b);
        const Key i = integerPart(*b);
        const Key f = b->substr(i.size());
        if (i == smallestInteger()) return i + fractionBetween(Key(), f);
        // With a fraction on b, its bare integer is already lower: a5V gives a5, while a5 itself
        // goes on to a4.
        if (i < *b) return i;
        if (auto p = predecessor(i)) {
            // The smallest integer is no key by itself; below its successor it takes a fraction.
            if (*p == smallestInteger()) return *p + fractionBetween(Key(), std::nullopt);
            return *p;
        }
        throw FractionalIndexError::rangeExhausted("cannot decrement any more");
    }
    check(*a);
    check(*b);
    // The bounds may come in either order; equal ones end in fractionBetween, which throws.
    const Key& lo = std::min(*a, *b);
    const Key& hi = std::max(*a, *b);
    const Key il = integerPart(lo);
    const Key ih = integerPart(hi);
    const Key fl = lo.substr(il.size());
    if (il == ih) return il + fractionBetween(fl, hi.substr(ih.size()));
    const auto s = successor(il);
    if (!s) throw FractionalIndexError::rangeExhausted("cannot increment any more");
    // a0 and a2 give a1, but a0 and a1 leave no integer between them, so the last line extends the
    // lower one to a0V.
    if (*s < hi) return *s;
    return il + fractionBetween(fl, std::nullopt);
}

}  // namespace

std::string keyBetween(std::optional<std::string_view> a, std::optional<std::string_view> b) {
    std::optional<Key> ka, kb;
    if (a) ka = decode(*a);
    if (b) kb = decode(*b);
    return encode(between(ka, kb));
}

}  // namespace FractionalIndex

}  // namespace quillmere::core
