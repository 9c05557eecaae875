// A short program run through the host's runner (own process group, pipes, the waiting thread and
// the resume on the caller's thread) against a bare posix_spawn and waitpid of the same /bin/true.
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <spawn.h>
#include <sys/wait.h>

#include "bench/RatioReporter.h"
#include "host/providers/Shell.h"

extern char** environ;

namespace {

void BM_ShellRun(benchmark::State& state) {
    static int argc = 0;
    if (!QCoreApplication::instance()) new QCoreApplication(argc, nullptr);
    const quillmere::host::Shell shell;
    for (auto _ : state) {
        const auto result = QCoro::waitFor(shell.run("/bin/true", {}, std::nullopt, std::nullopt, 10));
        benchmark::DoNotOptimize(result.status);
    }
}
BENCHMARK(BM_ShellRun)->Unit(benchmark::kMicrosecond);

void BM_PosixSpawn(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) state.SkipWithError("spawn failed");
        int status = 0;
        waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return quillmere::bench::runWithRatios(
        argc, argv, [](const quillmere::bench::RatioReporter& r) { r.printRatio("BM_ShellRun", "BM_PosixSpawn"); });
}
