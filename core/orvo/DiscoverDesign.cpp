/*
 * Rebuilds a page from arbitrary JSON by copying only known node types, members and lengths into
 * new objects, so an unknown member does not reach the result. `Page::read` parses bytes, `decode`
 * picks out the members, and the constructor filters them through `safe`, `safeIcon` and
 * `safeIcons`; `encoded` and `json` write back what was kept. The recursive `node` receives the
 * types its parent allows and hands timelines and charts to their own builders. An invalid part is
 * dropped by returning nothing instead of failing the page, but `decode` throws for a value that
 * is not an object.
 */
#include "core/orvo/DiscoverDesign.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmere::core::DiscoverDesign {
namespace {

using namespace std::string_view_literals;

// Limits on a list count its input entries and not those kept, so dropped entries use up places:
// with four invalid eras in front, a valid fifth is never looked at.
constexpr std::size_t kTopNodes = 80;
constexpr std::size_t kChildren = 60;
constexpr std::size_t kText = 2000;
constexpr std::size_t kEras = 4;
constexpr std::size_t kEvents = 16;
constexpr std::size_t kWhen = 60;
constexpr std::size_t kWhat = 300;
constexpr std::size_t kEraLabel = 80;
constexpr std::size_t kTitle = 140;
constexpr std::size_t kSubtitle = 80;
constexpr std::size_t kSeries = 4;
constexpr std::size_t kSeriesKey = 40;
constexpr std::size_t kSeriesLabel = 60;
constexpr std::size_t kRows = 24;
constexpr std::size_t kXLabel = 40;
// Counts the prefix too: `data:image/png;base64,` takes 22 of the 16000, leaving 15978 for the
// payload.
constexpr std::size_t kIconUnits = 16000;
constexpr std::size_t kIconName = 253;

using Types = std::array<std::string_view, 8>;
// Timelines and charts stand in no row of `kChildTypes`, so they are accepted only at the top
// level, whereas a bare `text` or `listItem` there is dropped.
constexpr Types kDocumentTypes{
    "paragraph", "heading", "bulletList", "orderedList", "blockquote", "table", "timeline", "chart"};
constexpr std::array kMarkTypes{"bold"sv, "italic"sv};
constexpr std::array kChartKinds{"bar"sv, "line"sv, "area"sv, "pie"sv};
constexpr std::array kColours{"indigo"sv, "cyan"sv, "sky"sv, "violet"sv, "teal"sv, "green"sv, "amber"sv, "rose"sv};

struct ChildRow {
    std::string_view parent;
    std::array<std::string_view, 3> children;
};
constexpr std::array<ChildRow, 10> kChildTypes{{
    {"paragraph", {"text", "hardBreak", ""}},
    {"heading", {"text", "hardBreak", ""}},
    {"bulletList", {"listItem", "", ""}},
    {"orderedList", {"listItem", "", ""}},
    {"listItem", {"paragraph", "bulletList", "orderedList"}},
    {"blockquote", {"paragraph", "", ""}},
    {"table", {"tableRow", "", ""}},
    {"tableRow", {"tableCell", "tableHeader", ""}},
    {"tableCell", {"paragraph", "", ""}},
    {"tableHeader", {"paragraph", "", ""}},
}};

// The allowed set of a node's children: the document types at the top, a row of the table below.
struct Allowed {
    const std::string_view* begin;
    const std::string_view* end;
    // The check for an empty type keeps the padding in the rows of `kChildTypes` from matching a
    // node whose type is an empty string.
    bool holds(std::string_view type) const { return !type.empty() && std::find(begin, end, type) != end; }
};

Allowed documentTypes() { return {kDocumentTypes.data(), kDocumentTypes.data() + kDocumentTypes.size()}; }

Allowed childTypes(std::string_view parent) {
    // `row` must stay a reference: the returned pointers lead into the static table, and into a
    // copy they would dangle.
    for (const auto& row : kChildTypes)
        if (row.parent == parent) return {row.children.data(), row.children.data() + row.children.size()};
    return {nullptr, nullptr};
}

template <std::size_t N> bool among(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// An object with at least one key, else nothing.
const JSONObject* filled(const JSONValue* value) {
    if (value == nullptr) return nullptr;
    const JSONObject* object = value->objectValue();
    return object != nullptr && !object->empty() ? object : nullptr;
}

const JSONValue* member(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

const JSONArray* arrayMember(const JSONObject& object, std::string_view key) {
    const JSONValue* v = member(object, key);
    return v == nullptr ? nullptr : v->arrayValue();
}

// The member's string cut to `count` characters; empty when absent or not a string.
std::string cutMember(const JSONObject& object, std::string_view key, std::size_t count) {
    const std::string* s = stringMember(object, key);
    return s == nullptr ? std::string() : text::firstCharacters(*s, count);
}

std::optional<JSONValue> timeline(const JSONObject& spec) {
    const JSONArray* eras = arrayMember(spec, "eras");
    if (eras == nullptr) return std::nullopt;
    JSONArray keptEras;
    for (std::size_t i = 0; i < std::min(eras->size(), kEras); ++i) {
        const JSONObject* era = filled(&(*eras)[i]);
        // A bad era leaves `events` null and `keptEvents` empty, so the loop moves on before `era`
        // is dereferenced for the label.
        const JSONArray* events = era != nullptr ? arrayMember(*era, "events") : nullptr;
        JSONArray keptEvents;
        if (events != nullptr) {
            for (std::size_t k = 0; k < std::min(events->size(), kEvents); ++k) {
                const JSONObject* event = (*events)[k].objectValue();
                if (event == nullptr) continue;
                std::string when = cutMember(*event, "when", kWhen);
                std::string what = cutMember(*event, "what", kWhat);
                if (when.empty() || what.empty()) continue;
                keptEvents.emplace_back(JSONObject{{"when", std::move(when)}, {"what", std::move(what)}});
            }
        }
        if (keptEvents.empty()) continue;
        keptEras.emplace_back(
            JSONObject{{"label", cutMember(*era, "label", kEraLabel)}, {"events", std::move(keptEvents)}});
    }
    if (keptEras.empty()) return std::nullopt;
    JSONObject newSpec{{"eras", std::move(keptEras)}};
    if (std::string title = cutMember(spec, "title", kTitle); !title.empty())
        newSpec.emplace("title", std::move(title));
    return JSONObject{{"type", "timeline"}, {"attrs", JSONObject{{"spec", std::move(newSpec)}}}};
}

std::optional<JSONValue> chart(const JSONObject& spec) {
    const std::string* kind = stringMember(spec, "kind");
    const std::string* xKey = stringMember(spec, "xKey");
    const JSONArray* series = arrayMember(spec, "series");
    const JSONArray* data = arrayMember(spec, "data");
    // Unlike a bad series or row, which is skipped below, a missing or mistyped one of these four
    // members rejects the whole chart.
    if (kind == nullptr || !among(kChartKinds, *kind) || xKey == nullptr || series == nullptr || data == nullptr)
        return std::nullopt;
    JSONArray keptSeries;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < std::min(series->size(), kSeries); ++i) {
        const JSONObject* one = (*series)[i].objectValue();
        if (one == nullptr) continue;
        std::string key = cutMember(*one, "key", kSeriesKey);
        // A series that used the x key would put its number over the row's label in the loop
        // below, so it is dropped.
        if (key.empty() || key == *xKey) continue;
        JSONObject kept{{"key", key}};
        if (std::string label = cutMember(*one, "label", kSeriesLabel); !label.empty())
            kept.emplace("label", std::move(label));
        if (const std::string* colour = stringMember(*one, "color"); colour != nullptr && among(kColours, *colour))
            kept.emplace("color", *colour);
        // Moved from only now, after `kept` has taken its copy. `keys` lists just the accepted
        // series, so rows carry no other columns.
        keys.push_back(std::move(key));
        keptSeries.emplace_back(std::move(kept));
    }
    JSONArray rows;
    for (std::size_t i = 0; i < std::min(data->size(), kRows); ++i) {
        const JSONObject* row = filled(&(*data)[i]);
        const std::string* x = row != nullptr ? stringMember(*row, *xKey) : nullptr;
        if (x == nullptr) continue;
        std::string label = text::firstCharacters(*x, kXLabel);
        if (label.empty()) continue;
        JSONObject kept{{*xKey, std::move(label)}};
        for (const auto& key : keys) {
            const JSONValue* v = member(*row, key);
            const auto number = v != nullptr ? v->doubleValue() : std::nullopt;
            // JSON has no form for infinity or NaN. A missing number leaves a gap and keeps the
            // row: with x key `m` and series `a` and `b`, the row `{"m":"Jan","a":1,"c":2}`
            // becomes `{"m":"Jan","a":1}`.
            if (number && std::isfinite(*number)) kept.insert_or_assign(key, *number);
        }
        rows.emplace_back(std::move(kept));
    }
    // The two rows are counted after filtering, and a row with a label but no numbers counts too.
    if (keptSeries.empty() || rows.size() < 2) return std::nullopt;
    JSONObject newSpec{{"kind", *kind}, {"data", std::move(rows)}, {"xKey", *xKey}, {"series", std::move(keptSeries)}};
    if (std::string title = cutMember(spec, "title", kTitle); !title.empty())
        newSpec.emplace("title", std::move(title));
    if (std::string subtitle = cutMember(spec, "subtitle", kSubtitle); !subtitle.empty())
        newSpec.emplace("subtitle", std::move(subtitle));
    return JSONObject{{"type", "chart"}, {"attrs", JSONObject{{"spec", std::move(newSpec)}}}};
}

// One node under a parent that allows `allowed`; `depth` counts the JSON levels above it.
std::optional<JSONValue> node(const JSONValue& value, const Allowed& allowed, std::size_t depth) {
    // Bounds the recursion, which lists inside list items could otherwise take as deep as the
    // input goes; a node at the limit is dropped with all below it.
    if (depth >= kMaxJSONDepth) return std::nullopt;
    const JSONObject* object = filled(&value);
    if (object == nullptr) return std::nullopt;
    const std::string* type = stringMember(*object, "type");
    if (type == nullptr || !allowed.holds(*type)) return std::nullopt;
    if (*type == "text") {
        const std::string* raw = stringMember(*object, "text");
        if (raw == nullptr) return std::nullopt;
        std::string text = text::firstCharacters(*raw, kText);
        if (text.empty()) return std::nullopt;
        JSONObject out{{"type", "text"}, {"text", std::move(text)}};
        // A mark that is not allowed is dropped and its text stays. From the allowed ones only the
        // type is copied, so extra attributes are lost.
        if (const JSONArray* marks = arrayMember(*object, "marks")) {
            JSONArray kept;
            for (const JSONValue& mark : *marks) {
                const JSONObject* m = filled(&mark);
                const std::string* markType = m != nullptr ? stringMember(*m, "type") : nullptr;
                if (markType != nullptr && among(kMarkTypes, *markType))
                    kept.emplace_back(JSONObject{{"type", *markType}});
            }
            if (!kept.empty()) out.emplace("marks", std::move(kept));
        }
        return out;
    }
    if (*type == "hardBreak") return JSONObject{{"type", "hardBreak"}};
    if (*type == "timeline" || *type == "chart") {
        const JSONObject* attrs = filled(member(*object, "attrs"));
        const JSONObject* spec = attrs != nullptr ? filled(member(*attrs, "spec")) : nullptr;
        if (spec == nullptr) return std::nullopt;
        return *type == "timeline" ? timeline(*spec) : chart(*spec);
    }
    JSONArray children;
    if (const JSONArray* content = arrayMember(*object, "content")) {
        const Allowed inner = childTypes(*type);
        // Each step down passes two JSON levels, the `content` array and the child object. A list
        // at depth 1 has its item at 3, that item's paragraph at 5 and its text at 7.
        for (std::size_t i = 0; i < std::min(content->size(), kChildren); ++i)
            if (auto child = node((*content)[i], inner, depth + 2)) children.push_back(std::move(*child));
    }
    JSONObject out{{"type", *type}};
    // Dropping works upwards: a list item without a valid child returns nothing, and a list left
    // without items then does too. A cell instead gets an empty paragraph, which keeps the columns
    // of its row in place, and an empty paragraph stays as a blank.
    if (children.empty()) {
        if (*type == "tableCell" || *type == "tableHeader")
            children.emplace_back(JSONObject{{"type", "paragraph"}});
        else if (*type != "paragraph")
            return std::nullopt;
    }
    // The incoming attributes are ignored: a heading of level 1 comes out as level 3, and a list
    // starting at 5 starts at 1.
    if (*type == "heading") out.emplace("attrs", JSONObject{{"level", 3}});
    if (*type == "orderedList") out.emplace("attrs", JSONObject{{"start", 1}});
    if (!children.empty()) out.emplace("content", std::move(children));
    return out;
}

bool isIcon(std::string_view text) {
    // Only ASCII can match, where bytes are UTF-16 units.
    if (text.size() > kIconUnits) return false;
    if (!text.starts_with("data:image/")) return false;
    text.remove_prefix(11);
    bool typed = false;
    for (std::string_view kind : {"png;base64,"sv, "jpeg;base64,"sv, "webp;base64,"sv})
        if (text.starts_with(kind)) {
            text.remove_prefix(kind.size());
            typed = true;
            break;
        }
    if (!typed) return false;
    std::size_t i = 0;
    auto base64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    while (i < text.size() && base64(text[i])) ++i;
    // At least one payload character is required before any `=`, so a bare prefix or a prefix
    // followed only by `=` fails.
    if (i == 0) return false;
    while (i < text.size() && text[i] == '=') ++i;
    // Both loops stop at the first character they do not accept, so a space or quote anywhere
    // leaves `i` short of the end and the icon is refused.
    return i == text.size();
}

}  // namespace

JSONArray safe(const JSONArray& doc) {
    JSONArray out;
    const Allowed top = documentTypes();
    for (std::size_t i = 0; i < std::min(doc.size(), kTopNodes); ++i) {
        auto kept = node(doc[i], top, 1);
        if (!kept) continue;
        // `node` keeps an empty paragraph for use inside cells and list items, but at the top
        // level it is dropped here. Each object `node` returns has a string `type`, so the lookup
        // needs no null check.
        if (*kept->find("type")->stringValue() == "paragraph" && kept->find("content") == nullptr) continue;
        out.push_back(std::move(*kept));
    }
    return out;
}

std::optional<std::string> safeIcon(const std::optional<std::string>& icon) {
    if (!icon || !isIcon(*icon)) return std::nullopt;
    return icon;
}

std::optional<std::map<std::string, std::string>> safeIcons(
    const std::optional<std::map<std::string, std::string>>& icons) {
    if (!icons) return std::nullopt;
    std::map<std::string, std::string> kept;
    for (const auto& [name, value] : *icons)
        if (isIcon(value) && text::charactersWithin(name, kIconName)) kept.emplace(name, value);
    // A map with nothing left becomes absent, so a present map holds at least one entry.
    if (kept.empty()) return std::nullopt;
    return kept;
}

// Both `make` and `decode` build through here, so the filters also run on JSON that `encoded`
// wrote earlier.
Page::Page(const JSONArray& doc, const std::optional<std::string>& icon, std::optional<std::int64_t> date,
    const std::optional<std::map<std::string, std::string>>& icons)
    : doc_(safe(doc)), icon_(safeIcon(icon)), icons_(safeIcons(icons)) {
    // Zero and negative dates are left unset, like a missing one.
    if (date && *date > 0) date_ = date;
}

std::optional<Page> Page::make(const JSONArray& doc, const std::optional<std::string>& icon,
    std::optional<std::int64_t> date, const std::optional<std::map<std::string, std::string>>& icons) {
    Page page(doc, icon, date, icons);
    // Icons alone do not make a page. `decode` has no such check and returns an empty page for
    // `{}`.
    if (page.doc_.empty() && !page.icon_ && !page.date_) return std::nullopt;
    return page;
}

Page Page::decode(const JSONValue& value) {
    const JSONObject* object = value.objectValue();
    if (object == nullptr) throw CoreError(CoreError::Code::typeMismatch, "", "a page is an object");
    static const JSONArray kNone;
    const JSONArray* doc = arrayMember(*object, "doc");
    std::optional<std::string> icon;
    if (const std::string* s = stringMember(*object, "icon")) icon = *s;
    std::optional<std::int64_t> date;
    if (const JSONValue* d = member(*object, "date"); d != nullptr && d->doubleValue())
        date = toInt64(*d->doubleValue());
    std::optional<std::map<std::string, std::string>> icons;
    if (const JSONValue* i = member(*object, "icons"); i != nullptr && i->objectValue() != nullptr) {
        std::map<std::string, std::string> map;
        bool strings = true;
        for (const auto& [name, v] : *i->objectValue()) {
            // One value that is not a string discards the whole map, whereas `safeIcons` drops
            // only the failing entry.
            if (v.stringValue() == nullptr) {
                strings = false;
                break;
            }
            map.emplace(name, *v.stringValue());
        }
        if (strings) icons = std::move(map);
    }
    return Page(doc != nullptr ? *doc : kNone, icon, date, icons);
}

Page Page::read(std::string_view bytes) { return decode(readWireJSON(bytes)); }

JSONValue Page::encoded() const {
    // `doc` is written even when empty, while the other members appear only when set.
    JSONObject out{{"doc", doc_}};
    if (icon_) out.emplace("icon", *icon_);
    if (date_) out.emplace("date", *date_);
    if (icons_) {
        JSONObject map;
        for (const auto& [name, value] : *icons_) map.emplace(name, value);
        out.emplace("icons", std::move(map));
    }
    return out;
}

std::string Page::json() const { return writeWireJSON(encoded()); }

}  // namespace quillmere::core::DiscoverDesign
