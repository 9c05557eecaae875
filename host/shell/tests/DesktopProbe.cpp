// The demo as a real program on an X display, for the tray test: the program's own demo setup,
// the delegate told whether the desktop shows a tray. Prints what shows ("tray=1 icon=1 window=0")
// and saves a picture of the whole screen.
// Arguments: the picture's path, "--expect-tray" or "--no-tray", then the launch arguments.
#include "host/shell/AppDelegate.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/FakePowerInhibitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>

namespace {

template <class Pred> bool waitFor(Pred pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return pred();
}

}  // namespace

int main(int argc, char* argv[]) {
    namespace host = quillmere::host;
    namespace platform = quillmere::platform;
    if (argc < 3) return 64;
    QApplication app(argc, argv);
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const bool expectTray = std::string(argv[2]) == "--expect-tray";
    std::vector<std::string> arguments(argv + 3, argv + argc);
    // The tray host may still be starting.
    if (expectTray) waitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();

    auto setup = host::AppModel::demoSetup(std::move(arguments));
    platform::FakePowerInhibitor power;
    platform::UserDefaults defaults(picture + ".defaults.ini");
    setup.clock = &platform::Clock::system();
    setup.power = &power;
    setup.defaults = &defaults;
    host::AppDelegate delegate(std::make_unique<host::AppModel>(std::move(setup)));
    delegate.terminateApplication = [] {};
    delegate.applicationDidFinishLaunching(tray);
    // Shown means placed on the screen: the tray host gave the icon its place, or the window is exposed.
    auto shown = [&] {
        auto* w = delegate.window();
        const bool windowShown = w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
        if (!tray) return windowShown;
        const bool iconPlaced = delegate.statusItem()->isVisible() && delegate.statusItem()->geometry().isValid();
        return iconPlaced && (windowShown || !delegate.model().windowWanted());
    };
    waitFor(shown, 10000);
    std::printf("tray=%d icon=%d window=%d\n", tray ? 1 : 0, delegate.statusItem()->isVisible() ? 1 : 0,
        delegate.window() && delegate.window()->isVisible() ? 1 : 0);
    std::fflush(stdout);
    if (auto* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(picture);
    return 0;
}
