// A program that takes the single-instance guard: prints "primary" and then "reopen" for each
// request it is handed, until its standard input closes; or prints "secondary" and exits 3
// ("failed": exits 4). Arguments: the lock's folder, the socket's folder and the guard's name, and
// "wait" to wait up to 20 s for a guard another copy holds.
#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string_view>
#include <unistd.h>

int main(int argc, char* argv[]) {
    if (argc != 4 && !(argc == 5 && std::string_view(argv[4]) == "wait")) return 64;
    QCoreApplication app(argc, argv);
    quillmere::platform::SingleInstance guard(argv[1], argv[2], argv[3]);
    auto say = [](const char* line) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    };
    switch (guard.acquire(std::chrono::milliseconds(argc == 5 ? 20000 : 0))) {
    case quillmere::platform::SingleInstance::Role::secondary: say("secondary\n"); return 3;
    case quillmere::platform::SingleInstance::Role::failed: say("failed\n"); return 4;
    case quillmere::platform::SingleInstance::Role::primary: break;
    }
    QObject::connect(&guard, &quillmere::platform::SingleInstance::reopenRequested, [&] { say("reopen\n"); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    say("primary\n");
    return app.exec();
}
