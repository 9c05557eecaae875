// The client side of a call over the realtime double: joins it with QWebSocket and runs a voice desk
// on a scripted port, with the desk's loop and clock on QTimer. Event frames go to the desk, script
// lines (with "op") to the port and the desk; once a frame's work is all done, the harness reports
// it handled. A dropped connection stops the desk, as a client ends the call.
#pragma once

#include <QObject>
#include <QTimer>
#include <QWebSocket>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/sync/Task.h"
#include "core/voice/DeviceDesk.h"
#include "testing/realtime/DeskScript.h"

namespace quillmere::testing {

// Work posted to the Qt event loop of the thread that owns the context.
class QtMainExecutor final : public core::SerialExecutor {
public:
    explicit QtMainExecutor(QObject* context) : context_(context) { }
    void post(std::function<void()> work) override;
    bool idle() const { return queued_ == 0; }
    std::function<void()> onIdle;

private:
    QObject* context_;
    int queued_ = 0;
};

// Single-shot QTimers of the main thread.
class QtDeskLoop final : public core::DeskMainLoop {
public:
    explicit QtDeskLoop(QObject* context) : context_(context) { }
    ~QtDeskLoop() override;
    Timer runAfter(std::int64_t milliseconds, std::function<void()> action) override;
    void cancel(Timer timer) override;

private:
    QObject* context_;
    Timer next_ = 1;
    std::map<Timer, QTimer*> timers_;
};

class RealtimeHarness : public QObject {
    Q_OBJECT
public:
    explicit RealtimeHarness(std::string taskId, QObject* parent = nullptr);
    ~RealtimeHarness() override;

    void open(const QUrl& url);
    ScriptedDeskPort& port() { return *port_; }
    core::DeviceDesk& desk() { return *desk_; }
    bool disconnected() const { return disconnected_; }
    // Messages the desk passed to send after the connection dropped.
    int sentAfterDrop() const { return sentAfterDrop_; }

signals:
    void dropped();

private:
    void onText(const QString& text);
    void acknowledge();

    QWebSocket socket_;
    QtMainExecutor executor_{this};
    QtDeskLoop loop_{this};
    std::string taskId_;
    std::shared_ptr<ScriptedDeskPort> port_ = std::make_shared<ScriptedDeskPort>();
    std::shared_ptr<core::DeviceDesk> desk_;
    std::int64_t handled_ = 0;
    bool ackDue_ = false;
    bool disconnected_ = false;
    int sentAfterDrop_ = 0;
};

}  // namespace quillmere::testing
