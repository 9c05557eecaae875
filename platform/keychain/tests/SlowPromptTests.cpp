// A Secret Service whose keyring prompt holds its answer: the call waits for the prompt past its
// bound (a prompt waits for a person), the asking thread's event loop runs meanwhile, and quitting
// ends the call at once with its own failure.
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/keychain/tests/SlowSecretService.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace quillmere::platform;
using namespace std::chrono_literals;

namespace {

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "platform_keychain_slow_prompt_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

const KeychainItemRef item{"org.quillmere.test.slow", "device-key", std::nullopt, false};
const Bytes value{'k', 'e', 'y'};

// The status a write failed with, or success.
std::int32_t writeStatus(SecretServiceKeychain& keychain) {
    try {
        keychain.write(item, value, "Quillmere: device-key");
        return KeychainStatus::success;
    } catch (const KeychainFailure& e) {
        return e.status;
    }
}

struct Outcome {
    bool done = false;
    std::int32_t status = KeychainStatus::success;
};

QCoro::Task<> awaitWrite(KeychainQueue& queue, Outcome& out) {
    try {
        co_await queue.write(item, value, "Quillmere: device-key");
    } catch (const KeychainFailure& e) {
        out.status = e.status;
    }
    out.done = true;
}

TEST(SlowKeyringPrompt, AnAwaitedCallWaitsForThePromptPastItsBoundWhileTheLoopRuns) {
    app();
    fixtures::SlowSecretService service;
    if (!service.start(4s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    // The bound is a quarter of the time the person takes: only the prompt can carry the call past it.
    KeychainQueue queue(std::make_shared<SecretServiceKeychain>(1s));

    fixtures::LoopTicks loop;
    Outcome out;
    auto task = awaitWrite(queue, out);
    EXPECT_FALSE(out.done) << "the answer came inside the call that asked";
    while (!out.done && loop.waited.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(out.done);
    EXPECT_GE(loop.waited.elapsed(), 3500) << "the prompt's answer was not waited for";
    EXPECT_GE(loop.ticks, 10) << "the event loop stood still while the prompt was up";
    EXPECT_NE(out.status, KeychainStatus::success) << "a dismissed prompt stored the item";
    EXPECT_NE(out.status, KeychainStatus::timedOut) << "the bound cut the prompt short";
}

TEST(SlowKeyringPrompt, AWorkerThreadWaitsForThePromptWithoutAnEventLoop) {
    app();
    fixtures::SlowSecretService service;
    if (!service.start(3s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    std::int32_t hurried = KeychainStatus::success;
    std::thread worker([&] {
        SecretServiceKeychain keychain(500ms);
        hurried = writeStatus(keychain);
    });
    worker.join();
    EXPECT_NE(hurried, KeychainStatus::success) << "a dismissed prompt stored the item";
    EXPECT_NE(hurried, KeychainStatus::timedOut) << "the bound cut the prompt short";
}

TEST(SlowKeyringPrompt, QuittingWhileThePromptIsUpEndsTheCallWithItsOwnFailure) {
    app();
    fixtures::SlowSecretService service;
    // Held far longer than the test may run: only the quit can end the call in time.
    if (!service.start(600s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    auto queue = std::make_unique<KeychainQueue>(std::make_shared<SecretServiceKeychain>(1s));
    Outcome out;
    auto task = awaitWrite(*queue, out);
    // Past the bound, so the call is known to be waiting on the prompt, not on the service.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(out.done) << "the call ended before the prompt was answered (status " << out.status << ")";
    queue->stop();
    while (!out.done && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.status, KeychainStatus::quitting);
    EXPECT_STREQ(KeychainFailure(out.status).what(), "The program quit before the keychain answered. (-26998)");
}

}  // namespace
