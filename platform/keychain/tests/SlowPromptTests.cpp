// A Secret Service whose keyring prompt holds its answer for 20 s: a keychain call on the main
// thread keeps the event loop running meanwhile, and one on a worker thread still simply waits.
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

TEST(SlowKeyringPrompt, TheMainThreadsEventLoopRunsWhileThePromptIsUpAndADismissalIsAFailure) {
    app();
    fixtures::SlowSecretService service;
    if (!service.start(20s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    SecretServiceKeychain keychain(60s);
    EXPECT_EQ(keychain.read(item), std::nullopt) << "no keyring holds nothing";

    fixtures::LoopTicks loop;
    const auto status = writeStatus(keychain);
    EXPECT_GE(loop.waited.elapsed(), 19000) << "the prompt's answer was not waited for";
    EXPECT_GE(loop.ticks, 100) << "the event loop stood still while the prompt was up";
    EXPECT_NE(status, KeychainStatus::success) << "a dismissed prompt stored the item";
    EXPECT_NE(status, KeychainStatus::timedOut) << "the service's answer was not the one read";
}

TEST(SlowKeyringPrompt, AWorkerThreadWaitsWithoutAnEventLoopAndIsBoundedAlike) {
    app();
    fixtures::SlowSecretService service;
    if (!service.start(3s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";
    std::int32_t patient = KeychainStatus::success;
    std::int32_t impatient = KeychainStatus::success;
    std::thread worker([&] {
        SecretServiceKeychain keychain(30s);
        patient = writeStatus(keychain);
        SecretServiceKeychain hurried(500ms);
        impatient = writeStatus(hurried);
    });
    worker.join();
    EXPECT_NE(patient, KeychainStatus::success);
    EXPECT_NE(patient, KeychainStatus::timedOut);
    EXPECT_EQ(impatient, KeychainStatus::timedOut);
}

}  // namespace
