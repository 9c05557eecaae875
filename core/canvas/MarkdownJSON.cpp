// The one definition of the block and span objects handed to other layers; nothing reads them back.
#include "core/canvas/MarkdownBlocks.h"

#include "core/documents/Overloaded.h"

#include <type_traits>

namespace quillmere::core {

namespace {

// Turns parsed Markdown into JSON values by walking its tree from the top down. Each span or block
// becomes an object whose "t" names its kind and decides which other keys follow, while list items
// and table cells carry no "t" because their place already tells what they are. Spans recurse
// through spansJSON and MDSpan::json calling each other, and quotes recurse through MDBlock::json,
// so the output nests as deeply as the input. Arrays keep the order of the source lists, and an
// empty list gives an empty array.
JSONValue spansJSON(const MDSpans& spans) {
    JSONArray out;
    out.reserve(spans.size());
    for (const auto& s : spans) out.push_back(s.json());
    return out;
}

// The base of every tagged object; callers add their own keys to the result. A break needs nothing
// more and ends as {"t": "br"}.
JSONObject tagged(const char* tag) { return JSONObject{{"t", JSONValue(tag)}}; }

JSONObject withSpans(const char* tag, const MDSpans& spans) {
    JSONObject o = tagged(tag);
    o["spans"] = spansJSON(spans);
    return o;
}

// A cell is a bare array of its spans, not an object. An empty cell still adds an empty array, so
// later cells keep their column positions.
JSONValue cellsJSON(const MDArray<MDSpans>& cells) {
    JSONArray out;
    out.reserve(cells.size());
    for (const auto& c : cells) out.push_back(spansJSON(c));
    return out;
}

}  // namespace

JSONValue MDSpan::json() const {
    // Each lambda spells out JSONValue as its return type because std::visit needs one common
    // type, while the bodies return JSONObject.
    return std::visit(Overloaded{
                          [](const MDText& s) -> JSONValue {
                              JSONObject o = tagged("text");
                              o["text"] = JSONValue(s.text.view());
                              return o;
                          },
                          [](const MDCode& s) -> JSONValue {
                              JSONObject o = tagged("code");
                              o["text"] = JSONValue(s.text.view());
                              return o;
                          },
                          [](const MDBold& s) -> JSONValue { return withSpans("bold", s.spans); },
                          [](const MDItalic& s) -> JSONValue { return withSpans("italic", s.spans); },
                          [](const MDStrike& s) -> JSONValue { return withSpans("strike", s.spans); },
                          [](const MDLink& s) -> JSONValue {
                              // The link's label is a list of spans, so it can hold styled text;
                              // only the address is plain text.
                              JSONObject o = withSpans("link", s.spans);
                              o["href"] = JSONValue(s.href.view());
                              return o;
                          },
                          [](const MDBreak&) -> JSONValue { return tagged("br"); },
                      },
        value);
}

JSONValue MDListItem::json() const {
    // The "num" key is present even without a number, as null. Nesting shows only in "depth": an
    // item's object holds no child items.
    return JSONObject{{"depth", JSONValue(depth)}, {"ordered", JSONValue(ordered)},
        {"num", num ? JSONValue(*num) : JSONValue::null()}, {"spans", spansJSON(spans)}};
}

JSONValue MDBlock::json() const {
    return std::visit(Overloaded{
                          [](const MDParagraph& b) -> JSONValue { return withSpans("p", b.spans); },
                          [](const MDHeading& b) -> JSONValue {
                              JSONObject o = withSpans("h", b.spans);
                              o["level"] = b.level;
                              return o;
                          },
                          [](const MDQuote& b) -> JSONValue {
                              JSONArray blocks;
                              blocks.reserve(b.blocks.size());
                              // A quote holds whole blocks, so this calls back into the same
                              // function, one level of recursion per nested quote.
                              for (const auto& inner : b.blocks) blocks.push_back(inner.json());
                              JSONObject o = tagged("quote");
                              o["blocks"] = std::move(blocks);
                              return o;
                          },
                          [](const MDCodeBlock& b) -> JSONValue {
                              JSONObject o = tagged("codeblock");
                              // No language gives null, which stays distinct from a language that
                              // is present but empty, written as "".
                              o["lang"] = b.lang ? JSONValue(b.lang->view()) : JSONValue::null();
                              o["text"] = JSONValue(b.text.view());
                              return o;
                          },
                          [](const MDList& b) -> JSONValue {
                              JSONArray items;
                              items.reserve(b.items.size());
                              for (const auto& item : b.items) items.push_back(item.json());
                              JSONObject o = tagged("list");
                              o["items"] = std::move(items);
                              return o;
                          },
                          [](const MDTable& b) -> JSONValue {
                              JSONArray rows;
                              rows.reserve(b.rows.size());
                              // Rows are written with the cells they have, neither padded nor cut
                              // to the header: a one-cell row under a two-cell header stays an
                              // array of one.
                              for (const auto& row : b.rows) rows.push_back(cellsJSON(row));
                              JSONObject o = tagged("table");
                              o["header"] = cellsJSON(b.header);
                              o["rows"] = std::move(rows);
                              return o;
                          },
                          [](const MDRule&) -> JSONValue { return tagged("hr"); },
                      },
        value);
}

}  // namespace quillmere::core
