/*
 * Tests the generic layer that maps structs to wire JSON, using small records made up for the
 * purpose. Each record lists its members in wireFields with a rule for absent, null and mistyped
 * input, and enums get their texts from an EnumTable specialization. The tests read and write
 * through those descriptions and check the bytes, the error codes and the key paths. A change to a
 * rule shows up here before it reaches the real documents.
 */
#include "core/documents/WireCoding.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::ThrowsCode;

namespace {

// The two enums differ in one respect: Shade has a fallback for unfamiliar text and Verb has none.
// The unnamed namespace is closed after them because the specializations have to stand outside it,
// and ahead of the first use of each table.
enum class Shade { light, dark, unknown };
enum class Verb { go, stop };

}  // namespace

template <> struct quillmere::core::wire::EnumTable<Shade> {
    static constexpr std::array entries{std::pair{Shade::light, std::string_view("light")},
        std::pair{Shade::dark, std::string_view("dark")}, std::pair{Shade::unknown, std::string_view("unknown")}};
    // Reading replaces unfamiliar text with this value; fromString does not use it.
    static constexpr std::optional<Shade> fallback = Shade::unknown;
};

// The text "go.now" differs from the enumerator's name, so a result derived from the name would be
// caught.
template <> struct quillmere::core::wire::EnumTable<Verb> {
    static constexpr std::array entries{
        std::pair{Verb::go, std::string_view("go.now")}, std::pair{Verb::stop, std::string_view("stop")}};
    static constexpr std::optional<Verb> fallback = std::nullopt;
};

namespace {

struct Item {
    std::string name;
    std::optional<std::int64_t> count;
    bool operator==(const Item&) const = default;
    // Ties each wire name to a member. A member that is not listed here would be neither read nor
    // written.
    static auto wireFields() {
        using namespace wire;
        return fields(required("name", &Item::name), optional("count", &Item::count));
    }
};

// Carries at least one member for each field rule, along with nested records, a map, free JSON and
// a list with gaps.
struct Sample {
    std::string id;
    std::int64_t at = 0;
    std::optional<std::string> note;
    bool flag = false;
    std::optional<std::string> title;
    std::optional<std::int64_t> target;
    bool subtasks = false;
    Shade shade = Shade::light;
    std::optional<Verb> verb;
    std::vector<Item> items;
    std::optional<std::map<std::string, Item>> byName;
    std::optional<JSONObject> extra;
    std::optional<std::vector<std::optional<std::string>>> slots;
    std::optional<double> ratio;
    bool operator==(const Sample&) const = default;

    static auto wireFields() {
        using namespace wire;
        // A required member fails when absent or null. An optional one may be absent but fails on
        // a wrong type, and is left out when unset. A nullable one is written as null when unset.
        // A lenient one turns a wrong type into its default. The wire name may differ from the
        // member, as by_name does.
        return fields(required("id", &Sample::id), required("at", &Sample::at), optional("note", &Sample::note),
            optional("flag", &Sample::flag, false), nullable("title", &Sample::title),
            lenient("target", &Sample::target), lenient("subtasks", &Sample::subtasks, false),
            required("shade", &Sample::shade), optional("verb", &Sample::verb), required("items", &Sample::items),
            optional("by_name", &Sample::byName), optional("extra", &Sample::extra), optional("slots", &Sample::slots),
            optional("ratio", &Sample::ratio));
    }
};

// A record read leniently as a whole, with a fallback applied after its fields.
struct Loose {
    std::string state;
    std::int64_t at = 0;
    bool operator==(const Loose&) const = default;
    // Lets input that is not even an object, such as 7, be read as a record of defaults instead of
    // throwing.
    static constexpr bool wireAcceptsAnyValue = true;
    static auto wireFields() {
        using namespace wire;
        return fields(
            lenient("state", &Loose::state, std::string("pending")), lenient<RoundedInt64>("at", &Loose::at, 0));
    }
    // Runs after the fields are set and looks at the source, because an at of 0 does not tell a
    // real zero from a missing time. Only the presence of a number counts, so 1e30 leaves the
    // state alone although at falls back to 0.
    static void wireFinish(Loose& loose, const JSONObject& source) {
        auto it = source.find("at");
        if (it == source.end() || !it->second.doubleValue()) loose.state = "unknown";
    }
};

const std::string minimal = R"({"at":5,"id":"a","items":[],"shade":"dark"})";

// Hands back the error so that its code and path can be compared separately. If the text decodes
// after all, the test is marked as failed and the returned code is one that no case expects.
CoreError decodeError(std::string_view bytes) {
    try {
        wire::decode<Sample>(bytes);
    } catch (const CoreError& e) {
        return e;
    }
    ADD_FAILURE() << "decoded: " << bytes;
    return CoreError(CoreError::Code::invalidId, "", "");
}

}  // namespace

TEST(WireCoding, MinimalRecordReadsDefaultsAndWritesBack) {
    Sample s = wire::decode<Sample>(minimal);
    EXPECT_EQ(s.id, "a");
    EXPECT_EQ(s.at, 5);
    EXPECT_EQ(s.shade, Shade::dark);
    EXPECT_FALSE(s.note);
    EXPECT_FALSE(s.flag);
    EXPECT_FALSE(s.target);
    // Plain members with a default are always written, a nullable one is written as null.
    EXPECT_EQ(
        wire::encode(s), R"({"at":5,"flag":false,"id":"a","items":[],"shade":"dark","subtasks":false,"title":null})");
}

// Sets every member away from its default, then checks the exact bytes, the value read back and
// the bytes written again.
TEST(WireCoding, FullRecordRoundTrips) {
    Sample s;
    s.id = "x/y";
    s.at = -12;
    s.note = "n";
    s.flag = true;
    s.title = "t";
    s.target = 3;
    s.subtasks = true;
    // The fallback value has a text of its own, so it can be written and read back like any other
    // shade.
    s.shade = Shade::unknown;
    s.verb = Verb::go;
    // The second item has no count and its key is left out. In slots, by contrast, the gap is
    // written as null, since dropping it would shift the elements after it.
    s.items = {{"a", 1}, {"b", std::nullopt}};
    s.byName = std::map<std::string, Item>{{"k", {"c", 2}}};
    s.extra = JSONObject{{"free", JSONArray{1, "two", nullptr}}};
    s.slots = std::vector<std::optional<std::string>>{"a", std::nullopt};
    s.ratio = 0.25;
    const std::string bytes = wire::encode(s);
    EXPECT_EQ(bytes,
        R"({"at":-12,"by_name":{"k":{"count":2,"name":"c"}},"extra":{"free":[1,"two",null]},)"
        R"("flag":true,"id":"x/y","items":[{"count":1,"name":"a"},{"name":"b"}],"note":"n",)"
        R"("ratio":0.25,"shade":"unknown","slots":["a",null],"subtasks":true,"target":3,"title":"t",)"
        R"("verb":"go.now"})");
    EXPECT_EQ(wire::decode<Sample>(bytes), s);
    EXPECT_EQ(wire::encode(wire::decode<Sample>(bytes)), bytes);
}

TEST(WireCoding, ErrorsNameTheKeyPath) {
    struct Case {
        std::string bytes;
        CoreError::Code code;
        std::string path;
    };
    // The codes divide by cause. Absent and null both give missingKey; the wrong kind of JSON
    // gives typeMismatch; the right kind with an unusable value gives dataCorrupted, as for 5.5,
    // for 1e19 (above 2^63, about 9.22e18) or for a verb in the wrong case. Text that cannot be
    // parsed gives invalidJSON with an empty path, as no member has been reached.
    const std::vector<Case> cases = {
        {R"({"at":5,"items":[],"shade":"dark"})", CoreError::Code::missingKey, "id"},
        {R"({"id":null,"at":5,"items":[],"shade":"dark"})", CoreError::Code::missingKey, "id"},
        {R"({"id":1,"at":5,"items":[],"shade":"dark"})", CoreError::Code::typeMismatch, "id"},
        {R"({"id":"a","at":5.5,"items":[],"shade":"dark"})", CoreError::Code::dataCorrupted, "at"},
        {R"({"id":"a","at":1e19,"items":[],"shade":"dark"})", CoreError::Code::dataCorrupted, "at"},
        {R"({"id":"a","at":"5","items":[],"shade":"dark"})", CoreError::Code::typeMismatch, "at"},
        {R"({"id":"a","at":5,"items":[{"name":"a"},{"count":1}],"shade":"dark"})", CoreError::Code::missingKey,
            "items[1].name"},
        {R"({"id":"a","at":5,"items":[],"shade":"dark","by_name":{"k":{"name":"c","count":"2"}}})",
            CoreError::Code::typeMismatch, "by_name.k.count"},
        {R"({"id":"a","at":5,"items":[],"shade":7})", CoreError::Code::typeMismatch, "shade"},
        {R"({"id":"a","at":5,"items":[],"shade":"dark","verb":"GO.NOW"})", CoreError::Code::dataCorrupted, "verb"},
        {R"({"id":"a","at":5,"items":[],"shade":"dark","note":false})", CoreError::Code::typeMismatch, "note"},
        {R"({"id":"a","at":5,"items":[],"shade":"dark","flag":"yes"})", CoreError::Code::typeMismatch, "flag"},
        {R"({"id":"a","at":5,"items":{},"shade":"dark"})", CoreError::Code::typeMismatch, "items"},
        {R"({"id":"a","at":5,"items":[],"shade":"dark","slots":[1]})", CoreError::Code::typeMismatch, "slots[0]"},
        {R"([])", CoreError::Code::typeMismatch, ""},
        {R"({"id":"a",)", CoreError::Code::invalidJSON, ""},
    };
    for (const Case& c : cases) {
        CoreError e = decodeError(c.bytes);
        EXPECT_EQ(e.code(), c.code) << c.bytes;
        EXPECT_EQ(e.keyPath(), c.path) << c.bytes;
    }
    // The message carries the path and never the refused value.
    CoreError e = decodeError(R"({"id":"secret-value","at":"secret-time","items":[],"shade":"dark"})");
    // Both input values contain "secret", so one search covers the member that was refused and the
    // one read before it.
    EXPECT_NE(std::string(e.what()).find("at"), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
}

TEST(WireCoding, LenientFieldsAndFallbackEnums) {
    struct Case {
        std::string extra;
        std::optional<std::int64_t> target;
        bool subtasks;
        Shade shade;
    };
    // A plain lenient integer does not round, so 2.5 is dropped, and 1 is not taken as true. The
    // shade is a required member, yet unfamiliar text such as "DARK" still reads, through the
    // enum's fallback; a number there is refused, as the error table shows.
    const std::vector<Case> cases = {
        {R"("target":"3","subtasks":"yes","shade":"DARK")", std::nullopt, false, Shade::unknown},
        {R"("target":2.5,"subtasks":1,"shade":"sepia")", std::nullopt, false, Shade::unknown},
        {R"("target":4,"subtasks":true,"shade":"light")", 4, true, Shade::light},
        {R"("target":null,"subtasks":null,"shade":"unknown")", std::nullopt, false, Shade::unknown},
    };
    for (const Case& c : cases) {
        Sample s = wire::decode<Sample>(R"({"id":"a","at":1,"items":[],)" + c.extra + "}");
        EXPECT_EQ(s.target, c.target) << c.extra;
        EXPECT_EQ(s.subtasks, c.subtasks) << c.extra;
        EXPECT_EQ(s.shade, c.shade) << c.extra;
    }
}

TEST(WireCoding, WholeRecordLenientWithFinish) {
    struct Case {
        std::string bytes;
        Loose expected;
    };
    // The first four rows have no usable number in at, which sets the state to "unknown" even
    // where "pending" was given. With 1e30 the number is there but out of range, so at becomes 0
    // and the state stays. A mistyped state takes its default, "pending".
    const std::vector<Case> cases = {
        {"null", {"unknown", 0}},
        {"7", {"unknown", 0}},
        {"{}", {"unknown", 0}},
        {R"({"at":"1000","state":"pending"})", {"unknown", 0}},
        {R"({"at":1000.5})", {"pending", 1001}},
        {R"({"at":-1000.5,"state":"failed"})", {"failed", -1001}},
        {R"({"at":1e30,"state":"pending"})", {"pending", 0}},
        {R"({"at":1000.4,"state":3})", {"pending", 1000}},
    };
    for (const Case& c : cases) EXPECT_EQ(wire::decode<Loose>(c.bytes), c.expected) << c.bytes;
    // Such records sit inside strict arrays: the array must still be an array.
    EXPECT_EQ(wire::decode<std::vector<Loose>>("[1,{}]").size(), 2u);
    EXPECT_THROW(wire::decode<std::vector<Loose>>("{}"), CoreError);
}

TEST(WireCoding, IntegerMembersAreRangeChecked) {
    // The largest 32-bit value is accepted and the next one refused, so nothing wraps around or is
    // cut off.
    EXPECT_EQ(wire::decode<std::int32_t>("2147483647"), 2147483647);
    EXPECT_THROW(wire::decode<std::int32_t>("2147483648"), CoreError);
    EXPECT_THROW(wire::decode<std::uint8_t>("-1"), CoreError);
    // The lowest 64-bit value is -2^63, a power of two that a double holds exactly, so it survives
    // where the highest does not.
    EXPECT_EQ(wire::decode<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(wire::decode<std::int64_t>("9223372036854775807"), CoreError);  // rounds to 2^63
}

TEST(WireCoding, EnumTextsAndWriterRefusal) {
    EXPECT_EQ(toString(Verb::go), "go.now");
    EXPECT_EQ(fromString<Verb>("go.now"), Verb::go);
    // Matching is case-sensitive.
    EXPECT_EQ(fromString<Verb>("Go.now"), std::nullopt);
    EXPECT_EQ(fromString<Shade>("sepia"), std::nullopt);  // no fallback outside reading

    Sample s = wire::decode<Sample>(minimal);
    // JSON has no form for NaN, so writing has to fail and name the member. Building a JSON value
    // from the record is refused too, even though no text is produced.
    s.ratio = std::nan("");
    EXPECT_THAT([&] { wire::encode(s); }, ThrowsCode(CoreError::Code::encodingFailed, atKeyPath("ratio")))
        << "NaN written";
    EXPECT_THROW(wire::jsonFrom(s), CoreError);
}

// The free functions, the JSONValue methods and the encoder and decoder pair are three ways into
// the same mapping, and they must agree on the same item.
TEST(WireCoding, JsonFromAndDecoded) {
    Item item{"n", 4};
    JSONValue v = wire::jsonFrom(item);
    EXPECT_EQ(v, JSONValue(JSONObject{{"count", 4}, {"name", "n"}}));
    EXPECT_EQ(wire::decoded<Item>(v), item);
    EXPECT_THAT(
        [] {
            wire::decoded<Item>(JSONObject{{"count", 4}});
        },
        ThrowsCode(CoreError::Code::missingKey, atKeyPath("name")))
        << "decoded without name";
    EXPECT_EQ(JSONValue::from(item), v);
    EXPECT_EQ(v.decoded<Item>(), item);
    EXPECT_EQ(JSONDecoder::wire().decode<Item>(JSONEncoder::wire().encode(item)), item);
    // Comparing addresses shows that wire() hands out one shared encoder and does not build a new
    // one for each call.
    EXPECT_EQ(&JSONEncoder::wire(), &JSONEncoder::wire());
}
