// Reading a designed Discover page of about 1 MB (the wire reader, then the sanitizer) against a
// plain read of the same bytes by the wire reader: the ratio is what sanitizing adds.
#include "bench/RatioReporter.h"
#include "core/documents/JSONValue.h"
#include "core/orvo/DiscoverDesign.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quillmere::core;

// One letter repeated, chosen by i, with spaces at 7, 16, 25 and so on: a first word of seven
// letters, then words of eight. Letters and spaces need no JSON escaping, so the text goes between
// the quotes as it is, and `length` is its exact size in bytes.
std::string paragraph(int i, std::size_t length) {
    std::string text(length, static_cast<char>('a' + i % 26));
    for (std::size_t k = 7; k < text.size(); k += 9) text[k] = ' ';
    return R"({"type":"paragraph","content":[{"type":"text","text":")" + text +
        R"(","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"https://example.com/"}}]},{"type":"hardBreak"}]})";
}

// Lists, tables, a chart, a timeline and long texts, some past their cut; kept under 80 top nodes.
const std::string& page() {
    static const std::string bytes = [] {
        std::string doc;
        // The comma goes in front of a node, and only once doc holds something, so the array has
        // neither a leading nor a trailing comma.
        auto add = [&](const std::string& node) { doc += (doc.empty() ? "" : ",") + node; };
        for (int i = 0; i < 76; ++i) {
            // The 76 steps reach each case 19 times, which mixes the node kinds evenly through the
            // page.
            switch (i % 4) {
            case 0: {
                std::string items;
                for (int k = 0; k < 60; ++k)
                    items += (k ? "," : "") + (R"({"type":"listItem","content":[)" + paragraph(k, 120) + "]}");
                add(R"({"type":"bulletList","content":[)" + items + "]}");
                break;
            }
            case 1: {
                // 20 rows of 4 cells with 60 characters each: 4,800 characters of text per table,
                // wrapped in far more markup than the single long paragraph of case 2.
                std::string rows;
                for (int r = 0; r < 20; ++r) {
                    std::string cells;
                    for (int c = 0; c < 4; ++c)
                        cells += (c ? "," : "") + (R"({"type":"tableCell","content":[)" + paragraph(c, 60) + "]}");
                    rows += (r ? "," : "") + (R"({"type":"tableRow","content":[)" + cells + "]}");
                }
                add(R"({"type":"table","content":[)" + rows + "]}");
                break;
            }
            case 2: add(paragraph(i, 2500)); break;
            default: {
                // Rows read {"x":"r0","a":0,"b":1.5}, so series a climbs from 0 to 29 while b
                // stays flat. The field names must match xKey and the series keys in the spec
                // below.
                std::string data;
                for (int r = 0; r < 30; ++r)
                    data += (r ? "," : "") +
                        (R"({"x":"r)" + std::to_string(r) + R"(","a":)" + std::to_string(r) + R"(,"b":1.5})");
                add(R"({"type":"chart","attrs":{"spec":{"kind":"line","xKey":"x","title":"T","series":[{"key":"a","color":"rose"},{"key":"b"}],"data":[)" +
                    data + "]}}}");
                std::string events;
                for (int e = 0; e < 20; ++e)
                    events += (e ? "," : "") + std::string(R"({"when":"1999","what":"something happened"})");
                add(R"({"type":"timeline","attrs":{"spec":{"eras":[{"label":"E","events":[)" + events + "]}]}}}");
            }
            }
        }
        return R"({"doc":[)" + doc + R"(],"icon":"data:image/png;base64,AAAA","date":17})";
    }();
    return bytes;
}

// The parsed value is destroyed within the iteration, so freeing it is part of the measured time.
void readOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readWireJSON(page()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page().size()));
}

// Takes the raw bytes, not the baseline's parsed value, so the wire read is paid for again here: a
// ratio of 1.40x would mean sanitizing adds 40 % to the read.
void readAndSanitize(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(DiscoverDesign::Page::read(page()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(page().size()));
}

}  // namespace

int main(int argc, char** argv) {
    // This first call to page() builds the text, which keeps that work out of the timed loops;
    // later calls return the same string.
    std::printf("page of %zu bytes\n", page().size());
    benchmark::RegisterBenchmark("design_page_wire_read", readOnly);
    benchmark::RegisterBenchmark("design_page_read_and_sanitize", readAndSanitize);
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("design_page_read_and_sanitize", "design_page_wire_read");
    });
}
