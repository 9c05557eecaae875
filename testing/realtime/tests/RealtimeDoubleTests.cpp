// The voice desk over the realtime double: each scenario's messages equal its golden, the same
// goldens the desk's own tests check without a connection.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>

#include "testing/realtime/DeskScript.h"
#include "testing/realtime/RealtimeDouble.h"
#include "testing/realtime/RealtimeHarness.h"

namespace quillmere::testing {
namespace {

const std::string kTask = "01J0000000000000000000TASK";

class RealtimeDoubleTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "realtime_double_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // Runs the event loop until the condition holds; false when it did not within the limit.
    static bool waitFor(const std::function<bool()>& condition) {
        QEventLoop loop;
        QTimer poll;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (condition()) loop.quit();
        });
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        poll.start(1);
        limit.start(20000);
        if (!condition()) loop.exec();
        return condition();
    }
};

TEST_P(RealtimeDoubleTest, MessagesOverTheSocketEqualTheGolden) {
    const std::string base = std::string(QUILLMERE_REALTIME_SCRIPTS) + "/" + GetParam();
    RealtimeDouble service(readScript(base + ".jsonl"));
    ASSERT_NE(service.port(), 0);
    RealtimeHarness client(kTask);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.port())));
    ASSERT_TRUE(waitFor([&] { return service.finished(); }));
    EXPECT_EQ(service.received(), readLines(base + ".golden.jsonl"));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RealtimeDoubleTest,
    ::testing::Values(
        "two_calls_in_order", "failed_response", "empty_response_id", "second_session_started", "late_call"));

TEST_F(RealtimeDoubleTest, ADroppedConnectionStopsTheDeskBeforeTheToolAnswers) {
    const std::string base = std::string(QUILLMERE_REALTIME_SCRIPTS) + "/dropped_connection";
    RealtimeDouble service(readScript(base + ".jsonl"));
    RealtimeHarness client(kTask);
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.port())));
    ASSERT_TRUE(waitFor([&] { return service.finished() && client.disconnected(); }));
    // The held snapshot was released by the drop; let the tool run to its end.
    ASSERT_TRUE(waitFor([&] { return client.port().waiting() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(client.desk().closed());
    EXPECT_EQ(client.sentAfterDrop(), 0);
    EXPECT_TRUE(service.received().empty());
    EXPECT_EQ(client.port().calls.size(), 1u);  // the one snapshot read
}

}  // namespace
}  // namespace quillmere::testing
