// Decoding from the parser's events must give exactly what decoding the JSONValue tree of the same
// bytes gives: the same record, or the same error (code, key path and description). Checked on
// documents of every field kind, run transcripts and task documents, each damaged at random in its
// values, its keys and its syntax.
#include "core/documents/ItemDoc.h"
#include "core/documents/TaskDoc.h"
#include "core/documents/WireCoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

enum class Tone { warm, cold, other };
enum class Strict { on, off };

}  // namespace

// The unnamed namespace is closed around these two specializations because a template may be
// specialized only from a scope that encloses it. Each must also come before the first use that
// would instantiate the table for its enum.
template <> struct quillmere::core::wire::EnumTable<Tone> {
    static constexpr std::array entries{std::pair{Tone::warm, std::string_view("warm")},
        std::pair{Tone::cold, std::string_view("cold")}, std::pair{Tone::other, std::string_view("other")}};
    static constexpr std::optional<Tone> fallback = Tone::other;
};

template <> struct quillmere::core::wire::EnumTable<Strict> {
    static constexpr std::array entries{
        std::pair{Strict::on, std::string_view("on")}, std::pair{Strict::off, std::string_view("off")}};
    static constexpr std::optional<Strict> fallback = std::nullopt;
};

namespace {

struct Leaf {
    std::string name;
    std::optional<std::int64_t> count;
    bool operator==(const Leaf&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("name", &Leaf::name), optional("count", &Leaf::count));
    }
};

// Read as a whole even from a non-object, with a step after its fields that reads the source.
struct Finished {
    std::string state;
    std::int64_t at = 0;
    bool operator==(const Finished&) const = default;
    static constexpr bool wireAcceptsAnyValue = true;
    static auto wireFields() {
        using namespace wire;
        return fields(
            lenient("state", &Finished::state, std::string("pending")), lenient<RoundedInt64>("at", &Finished::at, 0));
    }
    // Tests for the key and not its value, so a wrongly typed `at` leaves `state` alone. In
    // `kEvery` the second `finished` element is `{}`, which lacks the key and ends with the state
    // `no time`. A decoder working from events must still supply the source object here.
    static void wireFinish(Finished& f, const JSONObject& source) {
        if (!source.contains("at")) f.state = "no time";
    }
};

// Accepts any value, without a finishing step.
struct Loose {
    std::optional<std::string> label;
    std::int64_t size = 3;
    bool operator==(const Loose&) const = default;
    static constexpr bool wireAcceptsAnyValue = true;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("label", &Loose::label), lenient("size", &Loose::size, 3));
    }
};

// One key read by two fields.
struct Twice {
    std::string text;
    std::optional<std::string> again;
    bool operator==(const Twice&) const = default;
    static auto wireFields() {
        using namespace wire;
        // A single `t` member has to fill both fields. A decoder that handed it to the first
        // matching field only would leave `again` empty and differ from the tree.
        return fields(required("t", &Twice::text), optional("t", &Twice::again));
    }
};

struct Every {
    std::string id;
    std::int64_t at = 0;
    std::uint8_t small = 0;
    std::optional<std::string> note;
    bool flag = false;
    std::optional<std::string> title;
    std::optional<std::int64_t> target;
    bool subtasks = false;
    Tone tone = Tone::warm;
    std::optional<Strict> strict;
    std::vector<Leaf> leaves;
    std::optional<std::map<std::string, Leaf>> byName;
    std::optional<JSONObject> extra;
    std::optional<JSONValue> any;
    std::optional<std::vector<std::optional<std::string>>> slots;
    std::optional<double> ratio;
    std::optional<std::vector<Finished>> finished;
    std::optional<Loose> loose;
    std::optional<Twice> twice;
    std::optional<std::vector<std::vector<std::int64_t>>> grid;
    bool operator==(const Every&) const = default;

    static auto wireFields() {
        using namespace wire;
        // An optional or lenient field with a default as its third argument is bound to a plain
        // member, and one without a default to a `std::optional`.
        return fields(required("id", &Every::id), required("at", &Every::at), optional("small", &Every::small, 0),
            optional("note", &Every::note), optional("flag", &Every::flag, false), nullable("title", &Every::title),
            lenient("target", &Every::target), lenient("subtasks", &Every::subtasks, false),
            required("tone", &Every::tone), optional("strict", &Every::strict), required("leaves", &Every::leaves),
            optional("by_name", &Every::byName), optional("extra", &Every::extra), optional("any", &Every::any),
            optional("slots", &Every::slots), optional("ratio", &Every::ratio), optional("finished", &Every::finished),
            optional("loose", &Every::loose), optional("twice", &Every::twice), optional("grid", &Every::grid));
    }
};

const char* const kEvery = R"({"id":"e1","at":17,"small":200,"note":"caf\u00e9 \"n\"","flag":true,"title":null,)"
                           R"("target":4,"subtasks":true,"tone":"cold","strict":"on",)"
                           R"("leaves":[{"name":"a","count":1},{"name":"b"}],)"
                           R"("by_name":{"k":{"name":"c","count":2},"j":{"name":"d"}},)"
                           R"("extra":{"free":[1,"two",null,{"x":false}]},"any":[{"deep":[[]]},-0.5],)"
                           R"("slots":["s",null],"ratio":0.25,"finished":[{"state":"done","at":2.5},{}, 7],)"
                           R"("loose":{"label":"l","size":"big"},"twice":{"t":"same"},"grid":[[1,2],[],[3]]})";

// A value of each kind, including texts and numbers that some coders refuse.
JSONValue replacement(std::mt19937& random) {
    // 300 and -3 do not fit the `std::uint8_t` of `small`, and 1e19 is above the signed 64-bit
    // limit of about 9.22e18. `warm` and `on` are valid enum texts, so a replacement can also
    // leave the document decodable.
    static const std::vector<JSONValue> values = {JSONValue("x"), JSONValue("warm"), JSONValue("on"), JSONValue(2.5),
        JSONValue(1e19), JSONValue(-3), JSONValue(300), JSONValue(true), JSONValue(), JSONValue(JSONArray{}),
        JSONValue(JSONObject{}), JSONValue(JSONArray{JSONValue(1), JSONValue("a")}),
        JSONValue(JSONObject{{"name", JSONValue("n")}})};
    return values[random() % values.size()];
}

// Visits a value before its children, so the root is in `out` too and can itself be replaced. The
// pointers lead straight into the tree and hold only until it is edited, which is why `damaged`
// collects anew for each step.
void collect(JSONValue& v, std::vector<JSONValue*>& out) {
    out.push_back(&v);
    if (JSONArray* a = v.arrayValue())
        for (JSONValue& e : *a) collect(e, out);
    if (JSONObject* o = v.objectValue())
        for (auto& [k, e] : *o) collect(e, out);
}

// Empty objects are left out so that callers can take a remainder by `size()` without dividing by
// zero and then pick a member that exists.
std::vector<JSONObject*> objects(JSONValue& root) {
    std::vector<JSONValue*> all;
    collect(root, all);
    std::vector<JSONObject*> out;
    for (JSONValue* v : all)
        if (JSONObject* o = v->objectValue(); o && !o->empty()) out.push_back(o);
    return out;
}

// The document damaged in one to three ways.
std::string damaged(const std::string& bytes, std::mt19937& random) {
    JSONValue root = readWireJSON(bytes);
    const int steps = 1 + static_cast<int>(random() % 3);
    std::string text;
    bool textual = false;
    for (int s = 0; s < steps; ++s) {
        // Two of six draws replace a value, one removes a member and three set the flag for damage
        // to the text. Several textual draws in one call still cause a single textual change after
        // the loop.
        switch (random() % 6) {
        case 0:
        case 1: {  // a value of another kind
            std::vector<JSONValue*> all;
            collect(root, all);
            *all[random() % all.size()] = replacement(random);
            break;
        }
        case 2: {  // a member left out
            auto list = objects(root);
            if (list.empty()) break;
            JSONObject* o = list[random() % list.size()];
            auto it = o->begin();
            std::advance(it, static_cast<long>(random() % o->size()));
            o->erase(it);
            break;
        }
        default: textual = true;
        }
    }
    // Written only after the loop, so that tree edits drawn after a textual step are included.
    // Repeated keys and broken syntax have to be made in the text, as the tree cannot hold them.
    text = writeWireJSON(root);
    if (!textual) return text;
    switch (random() % 3) {
    case 0: {  // a member written twice: the earlier, other value must lose to the later one
        auto list = objects(root);
        if (list.empty()) break;
        JSONObject* o = list[random() % list.size()];
        auto it = o->begin();
        std::advance(it, static_cast<long>(random() % o->size()));
        std::string member = writeWireJSON(JSONValue(it->first)) + ":" + writeWireJSON(replacement(random)) + ",";
        const std::string at = writeWireJSON(JSONValue(it->first)) + ":";
        // The search covers the whole text, so the extra member lands before the first one with
        // that key, which may be in another object than the one drawn.
        const auto p = text.find(at);
        if (p != std::string::npos) text.insert(p, member);
        break;
    }
    case 1:  // cut short
        text.resize(random() % (text.size() + 1));
        break;
    default:  // one byte changed
        // The literal has 13 characters and its terminating zero makes index 13 valid, so the 14
        // choices include a NUL byte beside a control character and the byte 0xff, which never
        // occurs in valid UTF-8.
        if (!text.empty()) text[random() % text.size()] = "{}[],:\"x1 \\\x01\xff"[random() % 14];
    }
    return text;
}

template <class T> struct Outcome {
    std::optional<T> value;
    std::optional<CoreError> error;
};

// `T` must be named at the call, since it cannot be deduced from a lambda through `std::function`.
// Only `CoreError` becomes a result to compare; another exception leaves the function and fails
// the test.
template <class T> Outcome<T> run(const std::function<T()>& f) {
    Outcome<T> out;
    try {
        out.value = f();
    } catch (const CoreError& e) {
        out.error = e;
    }
    return out;
}

// A wake read without an id is given a fresh random one, which differs between any two reads.
template <class T> T comparable(T value) { return value; }
// Overload resolution prefers this function to the template for a `TaskDoc`. Any 36-character id
// is replaced, generated or not, while a shorter one such as `W1` is still compared as read.
TaskDoc comparable(TaskDoc task) {
    if (task.wakes)
        for (TaskWake& w : *task.wakes)
            if (w.id.size() == 36) w.id = "fresh";
    return task;
}

template <class T> void expectSameAsTree(const std::string& bytes) {
    const auto ours = run<T>([&] { return comparable(wire::decode<T>(bytes)); });
    const auto tree = run<T>([&] { return comparable(wire::fromJSON<T>(readWireJSON(bytes))); });
    // Fatal, because the lines below dereference the optionals of both sides according to `tree`
    // alone. It ends only this function and not the test, so `expectSameUnderDamage` checks for
    // it.
    ASSERT_EQ(ours.error.has_value(), tree.error.has_value()) << bytes;
    if (tree.error) {
        EXPECT_EQ(ours.error->code(), tree.error->code()) << bytes;
        EXPECT_EQ(ours.error->keyPath(), tree.error->keyPath()) << bytes;
        EXPECT_EQ(ours.error->description(), tree.error->description()) << bytes;
    } else {
        EXPECT_TRUE(*ours.value == *tree.value) << bytes;
    }
}

template <class T> void expectSameUnderDamage(const std::string& bytes, std::uint32_t seed, int rounds) {
    // The fixed seed makes the same damaged documents come up on each run, so a failure can be
    // repeated.
    std::mt19937 random(seed);
    expectSameAsTree<T>(bytes);
    // Each round damages the original bytes again, so damage does not add up over rounds. A fatal
    // mismatch ends the loop, while failed `EXPECT` checks let it continue.
    for (int i = 0; i < rounds && !testing::Test::HasFatalFailure(); ++i) expectSameAsTree<T>(damaged(bytes, random));
}

std::string transcript() {
    std::vector<ItemDoc> items;
    for (int seq = 0; seq < 6; ++seq) {
        ItemDoc item(seq, seq / 3, seq % 2 ? ItemKind::tool_call : ItemKind::message, "done", 1000 + seq);
        item.text = "text " + std::to_string(seq);
        if (seq % 2) {
            item.tool = "Bash";
            item.output = "out";
            item.exit_error = seq == 3;
        }
        if (seq == 4)
            item.receipt = ItemDoc::Receipt{"snooze", "task-1", "w1", ItemDoc::WakeWhen{5, std::nullopt},
                ItemDoc::WakeWhen{std::nullopt, "2026-03-09"}, std::nullopt, std::vector<std::string>{"a"}, true,
                std::nullopt};
        if (seq == 5)
            item.agent_stats = wire::decode<ItemDoc::AgentStats>(R"({"tokens":5,"tool_uses":1,"duration_ms":60})");
        items.push_back(std::move(item));
    }
    return wire::encode(items);
}

std::string taskDocument() {
    TaskDoc t;
    t.id = "01JGZ100001QK8P4XW2M7";
    t.parent_id = "01JGZ100000QK8P4XW2M7";
    t.position = "a5";
    t.title = "Plan";
    t.labels = {"work", "q1"};
    t.schedule.due = WallTime{"2026-01-10T09:00:00", "Europe/Berlin", false};
    t.links = {Link{"l1", "https://example.org/doc", "Plan document", LinkKind::reference}};
    t.wakes = std::vector<TaskWake>{TaskWake{.id = "W1",
        .at = 86400000,
        .reason = "Check",
        .note = "",
        .created_at = 5,
        .set_by_run = "run-1",
        .state = "pending"}};
    t.share = ShareRef{"0123456789ABCDEFGHJKMNPQRS", 7, false, std::nullopt, true, false};
    t._fm = std::map<std::string, FieldMeta, std::less<>>{{"title", {3, "dev-1"}}, {"labels", {4, "dev-2"}}};
    t.created_at = 1;
    t.updated_at = 2;
    return wire::encode(t);
}

TEST(WireTape, RecordsOfEveryFieldKindDecodeAsFromTheTree) { expectSameUnderDamage<Every>(kEvery, 1, 600); }

TEST(WireTape, ListsDecodeElementByElementAsFromTheTree) {
    // An outermost array is decoded while it is parsed: a bad element must not hide a later syntax error.
    const std::string list = std::string("[") + kEvery + "," + kEvery + "," + kEvery + "]";
    expectSameUnderDamage<std::vector<Every>>(list, 2, 300);
    // The short texts after this need no random damage: in `[1,` a bad element comes before the
    // point where the syntax breaks, and `[{"id":"a"}] x` has an incomplete record followed by
    // stray text.
    expectSameUnderDamage<std::vector<ItemDoc>>(transcript(), 3, 300);
    for (const char* bytes : {"[]", "{}", "7", "[1,", "[{\"id\":\"a\"}] x", "[null]", "[[]]"})
        expectSameAsTree<std::vector<Every>>(bytes);
}

// `TaskDoc` goes through its own `comparable` overload, without which a wake whose `id` was
// removed by the damage would never compare equal.
TEST(WireTape, TaskDocumentsDecodeAsFromTheTree) { expectSameUnderDamage<TaskDoc>(taskDocument(), 4, 300); }

}  // namespace
