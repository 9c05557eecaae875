#pragma once
// A Secret Service without a keyring on a private session bus (slow-secret-service.py): a store
// asks to create the default keyring and the prompt holds its answer for `hold` before it is
// dismissed. Start it before the first keychain call of the process: libsecret keeps the first bus
// it reached. Skips the test where python3 with GLib's bindings or dbus-daemon is missing.
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace quillmere::platform::fixtures {

class SlowSecretService {
public:
    // True once the service runs and this process's session bus is its own.
    bool start(std::chrono::seconds hold) {
        const QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
        if (python.isEmpty() || ::access("/usr/bin/dbus-daemon", X_OK) != 0) return false;
        if (QProcess::execute(python, {"-c", "from gi.repository import Gio"}) != 0) return false;
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(python, {QStringLiteral(QUILLMERE_SLOW_SECRET_SERVICE), QString::number(hold.count())});
        if (!process_->waitForStarted(10000) || !process_->waitForReadyRead(20000)) return false;
        const std::string address = process_->readLine().trimmed().toStdString();
        if (!address.starts_with("unix:")) return false;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        return true;
    }
    ~SlowSecretService() {
        if (!process_) return;
        process_->closeWriteChannel();
        if (!process_->waitForFinished(10000)) process_->kill();
        process_->waitForFinished(5000);
    }

private:
    std::unique_ptr<QProcess> process_;
};

// Counts turns of the calling thread's event loop as ticks of a 100 ms timer, and the time waited,
// from its making on: 20 s of a running loop tick about 200 times, a blocked one at most once.
struct LoopTicks {
    LoopTicks() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(100);
        waited.start();
    }
    int ticks = 0;
    QTimer timer;
    QElapsedTimer waited;
};

}  // namespace quillmere::platform::fixtures
