// A keychain call on the main thread of a program on a real X11 server (a throwaway Xvfb with
// openbox), against a Secret Service whose prompt holds its answer: the window keeps painting while
// the prompt is up, and a key pressed meanwhile reaches it only once the call has returned.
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

TEST(SlowKeyringPromptX11, AKeyPressedWhileThePromptIsUpArrivesOnceTheCallHasReturned) {
    std::string problem;
    bool missing = false;
    const auto started = quillmere::testing::PrivateDesktop::launch(problem, &missing);
    if (missing) GTEST_SKIP() << problem;
    ASSERT_TRUE(started) << problem;
    quillmere::testing::PrivateDesktop& desktop = *started;
    // The desktop's session bus serves the window; the keychain's is the slow service's own.
    fixtures::SlowSecretService service;
    if (!service.start(4s)) GTEST_SKIP() << "python3 with GLib's bindings or dbus-daemon is missing";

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

    // A second into the call, while the prompt is up, Return is typed; xdotool has handed the
    // press to the server when it exits, so it is at the window's door long before the answer.
    int typed = -1;
    QTimer::singleShot(1s, [&] {
        typed = desktop.run({"xdotool", "key", "Return"}, 5s);
        window.update();
    });
    const int paintsBefore = window.paints;
    SecretServiceKeychain keychain(60s);
    window.inCall = true;
    EXPECT_THROW(keychain.write(item, {'k'}, "Quillmere: device-key"), KeychainFailure) << "a dismissed prompt";
    window.inCall = false;

    EXPECT_EQ(typed, 0) << "xdotool did not type while the prompt was up";
    EXPECT_GT(window.paints, paintsBefore) << "the window did not paint while the prompt was up";
    EXPECT_EQ(window.pressesDuringCall, 0) << "a key reached the window inside the keychain call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.pressesAfterCall == 1; }, 5000))
        << "the key typed during the call was lost (" << window.pressesAfterCall << " presses after it)";
}

}  // namespace
