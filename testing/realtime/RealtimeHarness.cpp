/*
 * Turns each incoming frame into work for the desk and reports it to the service once that work
 * has drained. onText() hands the frame over and marks an ack as due; acknowledge() sends it at
 * once if the executor is idle, or later from the executor's onIdle. A lost connection sets
 * disconnected_, which stops acks and turns the desk's messages into a count.
 */
#include "testing/realtime/RealtimeHarness.h"

#include <QUrl>

#include "core/documents/CoreError.h"

namespace quillmere::testing {

using namespace quillmere::core;

// The count drops after the work has run, so work that posts more work never looks idle in
// between: it goes 1, 2, back to 1, and reaches 0 after the second piece.
void QtMainExecutor::post(std::function<void()> work) {
    ++queued_;
    QMetaObject::invokeMethod(
        context_,
        [this, work = std::move(work)] {
            work();
            if (--queued_ == 0 && onIdle) onIdle();
        },
        Qt::QueuedConnection);
}

QtDeskLoop::~QtDeskLoop() {
    for (auto& [id, timer] : timers_) delete timer;
}

QtDeskLoop::Timer QtDeskLoop::runAfter(std::int64_t milliseconds, std::function<void()> action) {
    const Timer id = next_++;
    auto* timer = new QTimer(context_);
    timer->setSingleShot(true);
    // The entry is removed before the action runs, so an action that cancels its own id finds
    // nothing. The timer is deleted later because its own signal is still being delivered.
    QObject::connect(timer, &QTimer::timeout, context_, [this, id, action = std::move(action)] {
        if (const auto it = timers_.find(id); it != timers_.end()) {
            it->second->deleteLater();
            timers_.erase(it);
        }
        action();
    });
    timers_[id] = timer;
    // A QTimer takes an int of milliseconds; a longer wait than that is longer than any test.
    timer->start(static_cast<int>(std::min<std::int64_t>(milliseconds, std::numeric_limits<int>::max())));
    return id;
}

void QtDeskLoop::cancel(Timer timer) {
    if (const auto it = timers_.find(timer); it != timers_.end()) {
        it->second->stop();
        it->second->deleteLater();
        timers_.erase(it);
    }
}

RealtimeHarness::RealtimeHarness(std::string taskId, QObject* parent) : QObject(parent), taskId_(std::move(taskId)) {
    desk_ = DeviceDesk::create(
        port_, taskId_, "Robin",
        [this](const JSONObject& message) {
            if (disconnected_) {
                ++sentAfterDrop_;
                return;
            }
            socket_.sendTextMessage(QString::fromStdString(writeWireJSON(message)));
        },
        DeviceDesk::Clock::system(loop_), executor_);
    executor_.onIdle = [this] { acknowledge(); };
    connect(&socket_, &QWebSocket::textMessageReceived, this, &RealtimeHarness::onText);
    // The flag goes up first, so a message sent while stopping is counted, not written to the
    // socket. The desk stops before the port releases what it holds, so released answers meet a
    // stopped desk.
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        disconnected_ = true;
        desk_->stop();
        port_->release();
        emit dropped();
    });
}

RealtimeHarness::~RealtimeHarness() {
    // The socket closes after the desk is gone; its signals must not reach the desk then.
    QObject::disconnect(&socket_, nullptr, this, nullptr);
    desk_->stop();
    port_->release();
}

void RealtimeHarness::open(const QUrl& url) { socket_.open(url); }

void RealtimeHarness::onText(const QString& text) {
    JSONObject frame;
    try {
        // An unreadable frame stays empty and goes to the desk as an empty event; it still counts
        // as handled, or the service would wait forever.
        JSONValue value = readWireJSON(text.toStdString());
        if (JSONObject* object = value.objectValue()) frame = std::move(*object);
    } catch (const CoreError&) { }
    if (frame.contains("op")) {
        JSONObject line = frame;
        const auto id = line.find("task_id");
        if (line.at("op") == JSONValue("snapshot") && (id == line.end() || id->second == JSONValue("")))
            line["task_id"] = taskId_;
        applyClientLine(line, *port_, *desk_);
    } else {
        spawn(desk_->onEvent(std::move(frame)));
    }
    ++handled_;
    ackDue_ = true;
    if (executor_.idle()) acknowledge();
}

void RealtimeHarness::acknowledge() {
    // Work from desk timers can also make the executor idle; without a new frame there is nothing
    // to report. Two frames handled before it idles give one ack with the higher count.
    if (!ackDue_ || disconnected_) return;
    ackDue_ = false;
    socket_.sendTextMessage(
        QString::fromStdString(writeWireJSON(JSONObject{{"type", "harness.ack"}, {"handled", handled_}})));
}

}  // namespace quillmere::testing
