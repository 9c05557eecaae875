/*
 * Checks the bit layout and ordering of generated ids, the two UUID spellings and the stored
 * device id. The layout is compared with a slow second construction made from a string of bits,
 * which shares no shifting logic with the code it checks. The device id runs against an in-memory
 * store that counts writes.
 */
#include "core/documents/SecureRandom.h"
#include "core/documents/Ulid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>

using namespace quillmere::core;

namespace {

// The id spelled from a plain bit string: 50 time bits then 80 random bits, 5 bits a character.
std::string fromBits(std::uint64_t ms, const std::array<unsigned char, 10>& bytes) {
    // The 130 bits make 26 groups of five. The time goes first with its highest bit leading, and
    // for that reason ids sort by time as plain text.
    std::string bits;
    for (int i = 49; i >= 0; --i) bits += ((ms >> i) & 1) ? '1' : '0';
    for (unsigned char b : bytes)
        for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
    std::string id;
    for (std::size_t i = 0; i < bits.size(); i += 5) id += Ulid::alphabet[std::stoi(bits.substr(i, 5), nullptr, 2)];
    return id;
}

// The transparent comparator lets find take a string_view without building a string. Tests may
// fill values directly, which does not count as a write.
class MemoryDefaults : public DefaultsStore {
public:
    std::map<std::string, std::string, std::less<>> values;
    int writes = 0;
    std::optional<std::string> stringForKey(std::string_view key) const override {
        auto it = values.find(key);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view key, const std::string& value) override {
        ++writes;
        values[std::string(key)] = value;
    }
};

std::chrono::system_clock::time_point at(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

TEST(Ulid, BitLayout) {
    struct Case {
        std::uint64_t ms;
        std::array<unsigned char, 10> bytes;
        std::string expected;
    };
    const std::array<unsigned char, 10> zeros{};
    std::array<unsigned char, 10> ones;
    ones.fill(0xFF);
    // An empty expectation means that the result is taken from fromBits. In the last row, 31 fills
    // the tenth time character, giving Z; the top bit of 0x80 makes the first random group 10000,
    // which is 16 or G; and the final 0x01 gives the closing 1.
    const std::vector<Case> cases = {
        {0, zeros, std::string(26, '0')},
        {1, zeros, "0000000001" + std::string(16, '0')},
        {0, ones, std::string(10, '0') + std::string(16, 'Z')},
        {(1ull << 50) - 1, zeros, std::string(10, 'Z') + std::string(16, '0')},
        {1ull << 50, zeros, std::string(26, '0')},  // only the low 50 bits are kept
        {1767225600123, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32}, ""},
        {31, {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x01},
            "000000000Z"
            "G00000000000000"
            "1"},
    };
    for (const Case& c : cases) {
        std::string expected = c.expected.empty() ? fromBits(c.ms, c.bytes) : c.expected;
        EXPECT_EQ(Ulid::compose(c.ms, c.bytes), expected) << c.ms;
        // The literal rows also test fromBits itself, so the row that relies on it has a proven
        // helper behind it.
        if (!c.expected.empty() && c.ms < (1ull << 50)) {
            EXPECT_EQ(fromBits(c.ms, c.bytes), c.expected);
        }
    }
}

TEST(Ulid, GeneratedIdsSortByTimeAndUseTheAlphabet) {
    const std::regex shape("[0-9A-HJKMNP-TV-Z]{26}");
    std::string previous;
    std::set<std::string> seen;
    for (std::int64_t ms = 1767225600000; ms < 1767225600000 + 200; ++ms) {
        std::string id = Ulid::generate(at(ms));
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_EQ(id.substr(0, 10), Ulid::compose(static_cast<std::uint64_t>(ms), {}).substr(0, 10));
        // Each step is one millisecond later, so the first ten characters alone decide the order,
        // whatever the random part is.
        EXPECT_GT(id, previous);
        previous = id;
        seen.insert(id.substr(10));
    }
    EXPECT_GT(seen.size(), 190u);  // the random parts differ
    EXPECT_EQ(Ulid::generate(at(0)).substr(0, 10), "0000000000");
}

TEST(UUID, Forms) {
    // The fixed 4 is the version digit, and the first digit of the fourth group is limited to 8,
    // 9, A or B by the variant bits.
    const std::regex upper("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::regex lower("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(randomUUID(), upper));
    EXPECT_TRUE(std::regex_match(randomLowercaseUUID(), lower));
    EXPECT_NE(randomUUID(), randomUUID());
}

TEST(DeviceIdentity, CreatedOnceThenStable) {
    MemoryDefaults fresh;
    // The first call creates the id and stores it; the second has to find it there, so there is a
    // single write.
    std::string id = DeviceIdentity::deviceId(fresh);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(fresh.values.at("qm-device-id"), id);
    EXPECT_EQ(DeviceIdentity::deviceId(fresh), id);
    EXPECT_EQ(fresh.writes, 1);

    MemoryDefaults stored;
    // A stored value is returned as it is, without a check of its form and without being replaced.
    stored.values["qm-device-id"] = "not a uuid";
    EXPECT_EQ(DeviceIdentity::deviceId(stored), "not a uuid");
    EXPECT_EQ(stored.writes, 0);
}
