#pragma once

// Shared set-up of the cloud client tests: the Qt application, running a coroutine to its end with a
// watchdog, a configuration that points at a loopback cloud, and a host log in a private folder.

#include "testing/cloud/LoopbackCloud.h"
#include "platform/clock/ManualClock.h"
#include "host/cloud/FirebaseSession.h"
#include "host/cloud/HostAPI.h"
#include "host/HostError.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quillmere::host::testsupport {

void ensureApplication();

// Runs the task on a nested event loop until it ends; rethrows what it threw. A task that does not end
// within the watchdog aborts the test program rather than hanging it.
template <typename T> T run(QCoro::Task<T> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20)) {
    ensureApplication();
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result.emplace(true);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        QTimer::singleShot(watchdog, &loop, [&loop] { loop.quit(); });
        loop.exec();
    }
    if (!done) {
        std::fputs("cloud test: an operation did not finish before the watchdog\n", stderr);
        std::abort();
    }
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Runs the event loop for a while (lets queued work and replies arrive).
void spin(std::chrono::milliseconds duration);
// Runs the event loop until the condition holds; false when it still does not after the limit.
bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10));

// One line describing how an operation ended: "ok", or the error's code and text, such as
// "failed: Reading x failed (500): boom", "revoked: TOKEN_EXPIRED", "transport: timedOut",
// "apiRefused 503: Pairing stopped. Try again.", "badRecord: ...".
std::string outcome(const std::function<void()>& operation);

// Everything the log has written so far.
std::string logText(HostLog& log);

// A strict configuration built from a loopback test profile that points every service at the cloud.
HostConfig loopbackConfig(const testing::LoopbackCloud& cloud);

class CloudTest : public ::testing::Test {
protected:
    CloudTest();
    ~CloudTest() override;

    FirebaseSession::Options sessionOptions(platform::Clock* clock = nullptr);
    std::string logText();  // everything logged so far

    static testing::LoopbackCloud::Options cloudOptions();

    testing::LoopbackCloud cloud;
    HostConfig config;
    QTemporaryDir logFolder;
    std::unique_ptr<HostLog> log;
};

}  // namespace quillmere::host::testsupport

// Names every cloud test uses.
using namespace std::chrono_literals;
using nlohmann::json;

namespace quillmere::host {
using testsupport::outcome;
using testsupport::run;
using Cloud = quillmere::testing::LoopbackCloud;
}  // namespace quillmere::host
