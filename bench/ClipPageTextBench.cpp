// The page-text walk of a clip over the desktop's accessibility bus against the same walk over the
// test double of the same tree, in the same run: a fixture window of 5,000 labels in a throwaway X11
// desktop with its own accessibility bus (Xvfb, openbox, at-spi-bus-launcher), read through the
// AT-SPI layer, then copied element by element into the double. The ratio is the price of the bus
// (the round trips to the fixture) per walk.
#include "bench/RatioReporter.h"
#include "host/clip/AXReader.h"
#include "platform/accessibility/FakeAccessibility.h"
#include "platform/clock/ManualClock.h"
#include "testing/clip-fixture/PrivateDesktop.h"

#include <QCoreApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace quillmere;

constexpr int kLabels = 5000;

testing::PrivateDesktop* session = nullptr;
std::unique_ptr<platform::Accessibility> bus;
std::int64_t fixturePid = 0;
platform::FakeAccessibility twin;

// The double of one element and everything under it, as deep as the walk reads.
std::shared_ptr<platform::FakeAccessibleElement> copy(
    const platform::AccessibleElement& element, int depth, std::size_t& visits) {
    auto out = std::make_shared<platform::FakeAccessibleElement>();
    out->roleValue = element.role();
    out->valueText = element.value();
    out->nameText = element.name();
    if (depth < host::AXReader::kTextDepth && ++visits <= host::AXReader::kMostVisits) {
        for (const auto& child : element.children())
            if (child) out->kids.push_back(copy(*child, depth + 1, visits));
    }
    return out;
}

std::size_t walk(platform::Accessibility& accessibility, std::int64_t pid) {
    platform::ManualClock clock;
    host::AXReader reader(accessibility, pid, clock, [&](platform::Millis d) { clock.advance(d); });
    const auto text = reader.pageText(200000);
    return text ? text->size() : 0;
}

void overTheBus(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = walk(*bus, fixturePid));
    state.counters["bytes"] = static_cast<double>(bytes);
}

void overTheDouble(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bytes = walk(twin, 1));
    state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

int main(int argc, char** argv) {
    session = new testing::PrivateDesktop;
    std::string problem;
    if (!session->start(problem)) {
        std::printf("bench_clip_page_text: no private X11 desktop with an accessibility bus: %s\n", problem.c_str());
        delete session;
        return 0;
    }
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    bus = platform::Accessibility::desktop();
    fixturePid = session->spawn({QUILLMERE_CLIP_FIXTURE, "--labels", std::to_string(kLabels)});
    std::shared_ptr<platform::AccessibleApplication> tree;
    const bool ready = QTest::qWaitFor(
        [&] {
            tree = bus->application(fixturePid);
            return tree && tree->focusedWindow();
        },
        60000);
    if (!ready) {
        std::printf("bench_clip_page_text: the fixture window did not reach the accessibility bus\n");
        delete session;
        return 1;
    }
    std::size_t visits = 0;
    auto twinApp = std::make_shared<platform::FakeAccessibleApplication>();
    twinApp->window = copy(*tree->focusedWindow(), 0, visits);
    twin.applications[1] = twinApp;
    tree.reset();
    std::printf("bench_clip_page_text: %zu elements in the fixture's tree\n", visits);

    benchmark::RegisterBenchmark("page_text_over_atspi", overTheBus)->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark("page_text_over_double", overTheDouble)->Unit(benchmark::kMillisecond);
    const int status = quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        r.printRatio("page_text_over_atspi", "page_text_over_double");
    });
    bus.reset();
    delete session;
    return status;
}
