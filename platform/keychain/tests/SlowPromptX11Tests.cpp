// An awaited keychain call from the main thread of a program on a real X11 server (a throwaway
// Xvfb with openbox), against a Secret Service whose prompt holds its answer: the window keeps
// painting and answers a key pressed while the prompt is up, and the call's answer comes after.
#include "platform/keychain/KeychainQueue.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/keychain/tests/SlowSecretService.h"
#include "testing/clip-fixture/PrivateDesktop.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

using namespace quillmere::platform;
using namespace std::chrono_literals;

namespace {

const KeychainItemRef item{"org.quillmere.test.slow", "device-key", std::nullopt, false};

// Counts Return presses, apart for those that came while `inCall` was set, and paints.
class KeyWindow final : public QRasterWindow {
public:
    bool inCall = false;
    int pressesDuringCall = 0;
    int pressesAfterCall = 0;
    int paints = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_Return) return;
        ++(inCall ? pressesDuringCall : pressesAfterCall);
    }
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkCyan);
    }
};

QCoro::Task<> writeThrough(KeychainQueue& queue, std::optional<std::int32_t>& status) {
    // A named value: g++ 12 mishandles a braced temporary in a co_await argument.
    const Bytes value{'k'};
    try {
        co_await queue.write(item, value, "Quillmere: device-key");
        status = KeychainStatus::success;
    } catch (const KeychainFailure& e) {
        status = e.status;
    }
}

TEST(SlowKeyringPromptX11, TheWindowPaintsAndAnswersAKeyWhileThePromptIsUp) {
    std::string problem;
    bool missing = false;
    const auto started = quillmere::testing::PrivateDesktop::launch(problem, &missing);
    if (missing) GTEST_SKIP() << problem;
    ASSERT_TRUE(started) << problem;
    quillmere::testing::PrivateDesktop& desktop = *started;
    // The desktop's session bus serves the window; the keychain's is the slow service's own.
    fixtures::SlowSecretService service;
    if (!service.start(6s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";

    static int argc = 1;
    static char name[] = "platform_keychain_slow_prompt_x11_tests";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    KeyWindow window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isExposed() && window.paints > 0; }, 10000)) << "never shown";
    ASSERT_EQ(desktop.run({"xdotool", "windowactivate", "--sync", std::to_string(window.winId())}, 5s), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isActive(); }, 5000)) << "never given the keyboard";

    KeychainQueue queue(std::make_shared<SecretServiceKeychain>(60s));
    const int paintsBefore = window.paints;
    std::optional<std::int32_t> status;
    window.inCall = true;
    auto task = writeThrough(queue, status);
    // A second into the call, while the prompt is up, Return is typed and the window asked to paint.
    int typed = -1;
    QTimer::singleShot(1s, [&] {
        typed = desktop.run({"xdotool", "key", "Return"}, 5s);
        window.update();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.pressesDuringCall == 1 || status; }, 20000));
    EXPECT_FALSE(status.has_value()) << "the prompt's answer came before the key was handled";
    EXPECT_EQ(typed, 0) << "xdotool did not type while the prompt was up";
    EXPECT_EQ(window.pressesDuringCall, 1) << "the key typed while the prompt was up was not handled then";
    EXPECT_GT(window.paints, paintsBefore) << "the window did not paint while the prompt was up";
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.has_value(); }, 20000)) << "the call never answered";
    window.inCall = false;
    EXPECT_NE(*status, KeychainStatus::success) << "a dismissed prompt stored the item";
    EXPECT_NE(*status, KeychainStatus::timedOut);
}

}  // namespace
