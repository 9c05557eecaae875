// The host as a real process under a flood of runtime events: whatever the kind, the work the
// events start stays bounded (one heartbeat in flight, one more pending; one confirmation of the
// host record; one sign-in check), so the host's peak memory stays under a fixed bound and an
// ending signal still ends it at once.
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackGate.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>

namespace {

using Cloud = quillmere::testing::LoopbackCloud;
using namespace std::chrono_literals;

constexpr int kFlood = 300'000;
// The probe's peak resident memory once it has read the whole flood. It is near 200 MB under the
// sanitizers at rest, and every event that queued work of its own would add to it.
constexpr long kPeakBoundKiB = 600L * 1024;

QByteArray nextLine(QProcess& p, int ms) {
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(ms)) return "<nothing: " + p.readAll() + ">";
    }
    return p.readLine().trimmed();
}

// VmHWM of a running process, in KiB; -1 when it cannot be read.
long peakResidentKiB(qint64 pid) {
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const auto& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

struct Flood {
    const char* kind;
    const char* line;  // what the runtime writes, kFlood times
};

void PrintTo(const Flood& flood, std::ostream* os) { *os << flood.kind; }

class EventFloodTest : public ::testing::TestWithParam<Flood> { };

TEST_P(EventFloodTest, KeepsTheHostsWorkAndMemoryBoundedAndItStillQuitsAtOnce) {
    const Flood& flood = GetParam();
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        Cloud cloud;
        cloud.putDocument("users/uid-1/hosts/host-1", {{"name", {{"stringValue", "flood"}}}});
        const auto tokens = cloud.issueTokens("uid-1");
        // The host document takes no write until the test is done: the first heartbeat stays in
        // flight through the whole flood, and every one asked for meanwhile can only wait.
        auto held = cloud.gate("document.patch");
        // Likewise every read after the start's pairing check: a confirmation that the host record
        // is gone stays in flight.
        auto reads = std::make_shared<std::atomic<int>>(0);
        auto heldReads = cloud.gate("document.get", [reads](const Cloud::Request&) { return ++*reads > 1; });

        const QString script = dir.filePath("runtime.script");
        {
            std::ofstream out(script.toStdString());
            out << "emit {\"event\":\"ready\",\"core\":\"test-runtime\"}\n";
            for (int i = 0; i < kFlood; ++i) out << "emit " << flood.line << "\n";
            out << "emit {\"event\":\"ready\",\"core\":\"flood-done\"}\n"
                << "serve\n";
        }
        QProcess host;
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The sanitizer keeps freed blocks aside (256 MB by default) before reusing them; a small
        // quarantine keeps the resident size close to the memory the host holds. The heartbeat the
        // cloud holds is still in flight when the host quits, and its frames never resume: the
        // leak check at exit would report them.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=16:detect_leaks=0");
        host.setProcessEnvironment(env);
        host.start(QUILLMERE_FLOOD_PROBE,
            {dir.path(), QUILLMERE_TEST_RUNTIME, script, QString::fromStdString(cloud.hostPort()),
                QString::fromStdString(cloud.options().apiKey), QString::fromStdString(cloud.options().projectId),
                QString::fromStdString(tokens.refreshToken)});
        ASSERT_TRUE(host.waitForStarted(10000));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(nextLine(host, 300000), "flooded");

        const long peak = peakResidentKiB(host.processId());
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, kPeakBoundKiB) << "peak resident memory " << peak / 1024 << " MiB";
        // The cloud holds what reaches it until the client's own time-out (30 s at least) gives
        // up, and only then may the next heartbeat or confirmation go: one at a time, each held
        // request costs that long.
        const auto held30s = static_cast<std::size_t>((std::chrono::steady_clock::now() - started) / 30s);
        const auto patches = cloud.requests("document.patch").size();
        EXPECT_LE(patches, held30s + 2) << "heartbeats that reached the cloud";
        EXPECT_LE(cloud.requests("document.get").size(), held30s + 3)
            << "the pairing check, then confirmations of the host record";

        const auto signalled = std::chrono::steady_clock::now();
        ::kill(static_cast<pid_t>(host.processId()), SIGTERM);
        ASSERT_TRUE(host.waitForFinished(30000));
        const auto took = std::chrono::steady_clock::now() - signalled;
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0);
        EXPECT_LT(took, std::chrono::seconds(2))
            << "quit took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        // A held heartbeat ends when its request times out, and the one asked for meanwhile runs
        // next: every run sent its write, and at most one more began as the host quit.
        const auto runs = nextLine(host, 1000);
        ASSERT_TRUE(runs.startsWith("runs ")) << runs.toStdString();
        EXPECT_LE(runs.mid(5).toULongLong(), patches + 1) << "heartbeat runs against writes that reached the cloud";
        held->open();
        heldReads->open();
    }
}

INSTANTIATE_TEST_SUITE_P(EachKind, EventFloodTest,
    ::testing::Values(Flood{"idle", R"({"event":"idle"})"},
        Flood{"log", "the runtime writes a line that is not an event"},
        Flood{"state", R"({"event":"running","taskId":"task-1"})"},
        Flood{"drainComplete", R"({"event":"drain-complete"})"}, Flood{"unpaired", R"({"event":"unpaired"})"},
        Flood{"signInNeeded", R"({"event":"sign-in-needed","engine":"claude"})"}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.kind); });

}  // namespace
