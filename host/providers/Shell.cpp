#include "host/providers/Shell.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <qcoro/qcoroprocess.h>

namespace quillmere::host {

QCoro::Task<std::string> LoginShell::loginPATH()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    const std::string fallback = env.value("PATH").toStdString();
    QString shell = env.value("SHELL");
    if (shell.isEmpty() || !shell.startsWith('/')) shell = "/bin/sh";
    QProcess process;
    process.setProgram(shell);
    // printf keeps the answer on one line whatever the shell's startup files print around it.
    process.setArguments({"-l", "-c", "printf '\\036%s\\036' \"$PATH\""});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    auto coro = qCoro(process);
    if (!co_await coro.start()) co_return fallback;
    if (!co_await coro.waitForFinished(std::chrono::seconds(10))) {
        process.kill();
        process.waitForFinished(1000);
        co_return fallback;
    }
    const QByteArray out = process.readAllStandardOutput();
    const qsizetype first = out.indexOf('\x1e');
    const qsizetype last = out.lastIndexOf('\x1e');
    if (first < 0 || last <= first) co_return fallback;
    const std::string path = out.mid(first + 1, last - first - 1).toStdString();
    co_return path.empty() ? fallback : path;
}

} // namespace quillmere::host
