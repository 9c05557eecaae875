// The tray program: one copy per user session and profile, one model over the desktop's services
// (or, in demo mode, over none), one delegate, the Qt event loop.
#include "host/shell/AppDelegate.h"
#include "host/shell/CommandLine.h"

#include "platform/clock/Clock.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/files/PrivateFiles.h"
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"
#include "platform/power/LogindPowerInhibitor.h"
#include "platform/power/LogindSleepSource.h"
#include "platform/power/NetworkSource.h"
#include "platform/process/QtChildProcess.h"
#include "platform/process/SearchPath.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

// An ending signal that comes before the delegate listens (while the keyring is read at start)
// is kept here and taken up once it does, so the host never dies mid-step from the default action.
volatile std::sig_atomic_t earlyEnding = 0;

void keepEarlyEnding(int) { earlyEnding = 1; }

void holdEarlyEndings() {
    struct sigaction action = {};
    action.sa_handler = keepEarlyEnding;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
}

}  // namespace

int main(int argc, char* argv[]) {
    holdEarlyEndings();
    namespace platform = quillmere::platform;
    using quillmere::host::AppModel;
    // Before anything can search PATH: Qt's desktop opener and every child take the clean one.
    platform::keepAbsoluteSearchPath();
    // The process holds the account secret and the sign-in: no core dump may write them out.
    platform::keepOutOfCoreDumps();
    platform::ignoreBrokenPipes();
    // The usage, the version, an unknown option and a pane name that names none answer before
    // anything starts (and before Qt takes its own arguments out of the list).
    if (const auto answer =
            quillmere::host::CommandLine::answer(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc))) {
        std::fputs(answer->text.c_str(), answer->error ? stderr : stdout);
        return answer->exitCode();
    }
    QApplication app(argc, argv);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const bool demo = std::find(arguments.begin(), arguments.end(), "-DemoState") != arguments.end();
    QApplication::setOrganizationName(QStringLiteral("Quillmere"));
    // The demo keeps settings of its own: what it selects and switches never reaches the program's.
    QApplication::setApplicationName(demo ? QStringLiteral("Quillmere Demo") : QStringLiteral("Quillmere"));
    // The application id: the menu entry and the autostart entry are quillmere-host.desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("quillmere-host"));
    // Closing the window leaves the program running in the tray.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    auto setup = demo ? AppModel::demoSetup(std::move(arguments)) : AppModel::processSetup(std::move(arguments));

    // A second copy over the same keyring and work folder would run a second runtime on the same
    // board: it hands the first copy its reopen request and leaves. The lock lives in the data
    // folder it protects, so copies started with different runtime folders (a desktop session and
    // a su shell) still find each other. Demo copies share nothing.
    platform::SingleInstance guard(setup.config.dataFolder(), platform::SingleInstance::runtimeFolder(),
        setup.config.keychainService() + ".instance");
    if (!demo) {
        platform::PrivateFiles::makeFolder(setup.config.dataFolder());
        // A copy started by an update's relaunch replaces one that is quitting: it waits for that one.
        const bool successor = std::getenv(platform::SingleInstance::successorVariable) != nullptr;
        ::unsetenv(platform::SingleInstance::successorVariable);
        switch (guard.acquire(std::chrono::milliseconds(successor ? 60000 : 0))) {
        case platform::SingleInstance::Role::secondary:
            if (!guard.reopenDelivered())
                std::fprintf(stderr,
                    "quillmere-host: another copy is already running for this profile; it could not "
                    "be asked to show its window\n");
            return 0;
        case platform::SingleInstance::Role::failed:
            // Without the guard nothing keeps a second runtime off the same board: do not start.
            std::fprintf(stderr, "quillmere-host: not starting: %s\n", guard.failure().c_str());
            return 1;
        case platform::SingleInstance::Role::primary: break;
        }
    }

    platform::LogindPowerInhibitor power;
    // What the sleep and network sources report goes to the host log once the model has made it.
    std::vector<std::string> early;
    std::function<void(const std::string&)> logLine = [&](const std::string& line) { early.push_back(line); };
    auto relay = [&](const std::string& line) { logLine(line); };
    platform::LogindSleepSource sleep(relay);
    platform::QtNetworkSource network(relay);
    platform::UserDefaults defaults;
    setup.clock = &platform::Clock::system();
    if (!setup.launcher) setup.launcher = &platform::ProcessLauncher::system();
    setup.power = &power;
    setup.sleep = &sleep;
    setup.network = &network;
    setup.defaults = &defaults;
    {
        quillmere::host::AppDelegate delegate(std::make_unique<AppModel>(std::move(setup)));
        for (const auto& line : early) delegate.model().log().write(line);
        logLine = [&](const std::string& line) { delegate.model().log().write(line); };
        platform::TerminationSignals endings;
        delegate.listen(endings, demo ? nullptr : &guard);
        delegate.applicationDidFinishLaunching(QSystemTrayIcon::isSystemTrayAvailable());
        if (earlyEnding) delegate.quit();
        app.exec();
        logLine = [](const std::string&) {};
    }
    return 0;
}
