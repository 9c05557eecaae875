// The host's desktop openers in a process started the way the program starts (its PATH cleaned
// first thing), for the test that runs it on a virtual X server from a folder holding a planted
// xdg-open: the delegate's opener ("Open in Quillmere"), the file manager's open, and
// Qt's opener with the pages the host opens (the pairing link, a sign-in page, the Google
// settings). Prints "opened" once every opener was asked.
// Arguments: a private folder.
#include "host/shell/AppDelegate.h"

#include "host/core-link/tests/ProbeModel.h"
#include "platform/files/FileManager.h"
#include "platform/process/SearchPath.h"

#include <QApplication>
#include <QDesktopServices>
#include <QTimer>

#include <cstdio>
#include <fstream>

int main(int argc, char* argv[]) {
    namespace host = quillmere::host;
    namespace platform = quillmere::platform;
    platform::keepAbsoluteSearchPath();
    if (argc != 2) return 64;
    const std::string folder = argv[1];
    ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder + "/state").c_str(), 1);
    QApplication app(argc, argv);

    host::testing::ProbeModel probe(folder, host::HostConfig());
    auto& setup = probe.setup;
    host::AppDelegate delegate(std::make_unique<host::AppModel>(std::move(setup)));

    const std::string note = folder + "/note.txt";
    std::ofstream(note) << "a note";
    delegate.openURL(QUrl("https://quillmere.example/open"));
    QDesktopServices::openUrl(QUrl("https://quillmere.example/pair?code=ABCD"));
    QDesktopServices::openUrl(QUrl("https://sign-in.example/login"));
    QDesktopServices::openUrl(QUrl("https://quillmere.example/privacy"));
    platform::FileManager::desktop().open(note);
    // The openers start their programs detached; a moment for them to have run.
    QTimer::singleShot(2000, &app, [] {
        std::printf("opened\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
