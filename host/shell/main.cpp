// The tray program: one model, one delegate, the Qt event loop.
#include "host/shell/AppDelegate.h"

#include "platform/process/QtChildProcess.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char* argv[])
{
    quillmere::platform::ignoreBrokenPipes();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QApplication::setApplicationName(QStringLiteral("Quillmere"));
    // Closing the window leaves the program running in the tray.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    quillmere::host::AppModel::Setup setup;
    for (int i = 1; i < argc; ++i) setup.arguments.emplace_back(argv[i]);
    quillmere::host::AppDelegate delegate(std::make_unique<quillmere::host::AppModel>(std::move(setup)));
    delegate.applicationDidFinishLaunching(QSystemTrayIcon::isSystemTrayAvailable());
    app.exec();
    return 0;
}
