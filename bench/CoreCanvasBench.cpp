// Block operations after a one-line edit of a 10,000-block canvas against reading the same canvas's
// wire bytes. The Markdown parser and its JSON against a plain line scan of the same text (split at line feeds,
// trim each line), over seeded chat-like Markdown, over the repository's own Markdown and over hostile
// shapes; the parser against libcmark on both realistic documents; and each hostile shape's time at 1 MB
// over its time at 100 KB (about 10 when the work is linear). Ratio lines close the run.
#include "bench/RatioReporter.h"
#include "core/canvas/CanvasEdit.h"
#include "core/canvas/MarkdownBlocks.h"

#include <cmark.h>
#include "core/canvas/tests/CanvasDocuments.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere::core;

namespace {

constexpr size_t kLarge = 1'000'000, kSmall = 100'000;
// A realistic document's size: long, and parsed in full by both, so it measures all of the work libcmark
// does.
constexpr size_t kDocument = 128'000;

// About 1 MB of chat-like Markdown: paragraphs with emphasis, code, links and bare addresses, lists,
// quotes, code fences and tables. Deterministic, so every run measures the same bytes.
std::string chatLike(size_t bytes) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&](std::uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (state >> 33) % n;
    };
    const std::vector<std::string> words = {"the", "task", "runs", "**now**", "*soon*", "`code`", "~~old~~", "with",
        "[docs](https://example.com/docs)", "https://example.com/a?b=1.", "caf\xC3\xA9", "and",
        "\xE4\xB8\xAD\xE6\x96\x87"};
    auto sentence = [&] {
        std::string s;
        for (std::uint64_t i = 0, n = 4 + next(12); i < n; ++i) s += (i ? " " : "") + words[next(words.size())];
        return s;
    };
    std::string out;
    while (out.size() < bytes) {
        switch (next(6)) {
        case 0: out += sentence() + "\n" + sentence() + "\n\n"; break;
        case 1:
            for (std::uint64_t i = 0, n = 2 + next(4); i < n; ++i)
                out += std::string(2 * next(3), ' ') + (next(2) ? "- " : "1. ") + sentence() + "\n";
            out += "\n";
            break;
        case 2: out += "> " + sentence() + "\n> > " + sentence() + "\n\n"; break;
        case 3: out += "```sh\nls -la\necho " + sentence() + "\n```\n"; break;
        case 4: out += "| a | b |\n|---|:-:|\n| " + sentence() + " | " + sentence() + " |\n\n"; break;
        default: out += "## " + sentence() + "\n"; break;
        }
    }
    return out;
}

std::string repeated(std::string_view unit, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += unit;
    return out;
}

// The repository's own Markdown, its README files end to end, repeated to the size asked: a real
// document's headings, tables with code in their cells, lists and paragraphs.
std::string repositoryMarkdown(size_t bytes) {
    std::string one;
    for (const char* path : {"/README.md", "/testing/agents/README.md", "/testing/canvas/README.md"}) {
        std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + path, std::ios::binary);
        one.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        one += "\n";
    }
    if (one.size() < 1000) std::abort();  // the files were not found
    return repeated(one, bytes);
}

struct Shape {
    const char* name;
    std::string (*make)(size_t);
    bool realistic = false;  // measured at kDocument against libcmark; a hostile shape at kSmall and kLarge
};

const Shape kShapes[] = {
    {"chat", chatLike, true},
    {"repository Markdown", repositoryMarkdown, true},
    {"quotes", [](size_t n) { return std::string(n, '>'); }},
    {"brackets", [](size_t n) { return std::string(n, '['); }},
    {"bold_openers", [](size_t n) { return repeated("**a", n); }},
    {"backticks", [](size_t n) { return std::string(n, '`') + "\nx"; }},
    {"separator", [](size_t n) { return "| a |\n|" + std::string(n, '-') + "x"; }},
    {"indentation", [](size_t n) { return std::string(n, ' ') + "- x"; }},
};

const std::string& text(size_t shape, size_t bytes) {
    static std::map<std::pair<size_t, size_t>, std::string> cache;
    auto& t = cache[{shape, bytes}];
    if (t.empty()) t = kShapes[shape].make(bytes);
    return t;
}

void BM_ParseJSON(benchmark::State& state) {
    const std::string& t = text(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        JSONArray out;
        for (const auto& b : MarkdownBlocks::parse(t)) out.push_back(b.json());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

// The blocks alone, without their JSON: the same work as libcmark's, which builds its own tree.
void BM_Parse(benchmark::State& state) {
    const std::string& t = text(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) benchmark::DoNotOptimize(MarkdownBlocks::parse(t));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
void documents(benchmark::internal::Benchmark* b) {
    for (std::int64_t s = 0; s < static_cast<std::int64_t>(std::size(kShapes)); ++s)
        if (kShapes[s].realistic) b->Args({s, static_cast<std::int64_t>(kDocument)});
}
BENCHMARK(BM_Parse)->Apply(documents)->Unit(benchmark::kMillisecond);

// The baseline for a realistic document: libcmark parsing the same bytes into its own tree.
void BM_Cmark(benchmark::State& state) {
    const std::string& t = text(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        cmark_node* document = cmark_parse_document(t.data(), t.size(), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(document);
        cmark_node_free(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_Cmark)->Apply(documents)->Unit(benchmark::kMillisecond);

bool isBlank(char c) { return c == ' ' || c == '\t'; }

void BM_LineScan(benchmark::State& state) {
    const std::string& t = text(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        std::vector<std::string_view> lines;
        size_t start = 0;
        while (true) {
            const size_t lf = t.find('\n', start);
            std::string_view line(t.data() + start, (lf == std::string::npos ? t.size() : lf) - start);
            while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
            while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
            lines.push_back(line);
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void shapes(benchmark::internal::Benchmark* b) {
    for (std::int64_t s = 0; s < static_cast<std::int64_t>(std::size(kShapes)); ++s) {
        if (kShapes[s].realistic) {
            b->Args({s, static_cast<std::int64_t>(kDocument)});
            continue;
        }
        b->Args({s, static_cast<std::int64_t>(kLarge)});
        b->Args({s, static_cast<std::int64_t>(kSmall)});
    }
}
BENCHMARK(BM_ParseJSON)->Apply(shapes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineScan)->Apply(shapes)->Unit(benchmark::kMillisecond);

// A 10,000-block canvas of every block type, as wire bytes.
const std::string& canvasBytes() {
    static const std::string bytes = [] {
        canvastest::Documents docs(42);
        JSONArray d;
        while (d.size() < 10000) d.push_back(docs.block());
        return writeWireJSON(JSONValue(std::move(d)));
    }();
    return bytes;
}

// Operations after one line of a block near the middle changed; the lines are made before timing.
void BM_OpsAfterOneLineEdit(benchmark::State& state) {
    const JSONArray original = *readWireJSON(canvasBytes()).arrayValue();
    std::vector<CanvasEdit::Line> lines = CanvasEdit::flatten(original);
    CanvasEdit::Line& edited = lines[lines.size() / 2];
    edited.inlines = JSONArray{JSONObject{{"type", "text"}, {"text", "edited"}}};
    const std::set<std::int64_t> dirty{edited.group};
    for (auto _ : state) benchmark::DoNotOptimize(CanvasEdit::ops(original, lines, dirty));
}
BENCHMARK(BM_OpsAfterOneLineEdit)->Unit(benchmark::kMillisecond);

void BM_ReadCanvasWireJSON(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readWireJSON(canvasBytes()));
}
BENCHMARK(BM_ReadCanvasWireJSON)->Unit(benchmark::kMillisecond);

std::string name(const char* bench, size_t shape, size_t bytes) {
    return std::string(bench) + "/" + std::to_string(shape) + "/" + std::to_string(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("BM_OpsAfterOneLineEdit", "BM_ReadCanvasWireJSON");
        for (size_t s = 0; s < std::size(kShapes); ++s) {
            if (!kShapes[s].realistic) continue;
            std::printf("%s against libcmark:\n", kShapes[s].name);
            r.printRatio(name("BM_Parse", s, kDocument), name("BM_Cmark", s, kDocument));
            r.printRatio(name("BM_ParseJSON", s, kDocument), name("BM_Cmark", s, kDocument));
        }
        for (size_t s = 0; s < std::size(kShapes); ++s) {
            std::printf("%s:\n", kShapes[s].name);
            const size_t size = kShapes[s].realistic ? kDocument : kLarge;
            r.printRatio(name("BM_ParseJSON", s, size), name("BM_LineScan", s, size));
            if (!kShapes[s].realistic) r.printRatio(name("BM_ParseJSON", s, kLarge), name("BM_ParseJSON", s, kSmall));
        }
    });
}
