// The tray program: one model over the desktop's services, one delegate, the Qt event loop.
#include "host/shell/AppDelegate.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/LogindPowerInhibitor.h"
#include "platform/process/QtChildProcess.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
    namespace platform = quillmere::platform;
    // The process holds the account secret and the sign-in: no core dump may write them out.
    platform::keepOutOfCoreDumps();
    platform::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // The application id: the menu entry and the autostart entry are quillmere-host.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmere-host"));
    // Closing the window leaves the program running in the tray.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    platform::LogindPowerInhibitor power;
    platform::UserDefaults defaults;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    auto setup = quillmere::host::AppModel::processSetup(std::move(arguments));
    setup.clock = &platform::Clock::system();
    setup.launcher = &platform::ProcessLauncher::system();
    setup.power = &power;
    setup.defaults = &defaults;
    {
        quillmere::host::AppDelegate delegate(std::make_unique<quillmere::host::AppModel>(std::move(setup)));
        delegate.applicationDidFinishLaunching(QSystemTrayIcon::isSystemTrayAvailable());
        app.exec();
    }
    return 0;
}
