/*
 * Plays the script as a small state machine that next() moves along: it runs when the client is
 * accepted, when an ack catches up and when a clock timer fires. sent_ counts the frames sent and
 * handled_ holds the count last reported by the client. waitingFor_ is the count that lets the
 * script go on, or -1 while no ack is awaited. finish() ends the play after a drop or once
 * handled_ has caught up with sent_.
 */
#include "testing/realtime/RealtimeDouble.h"

#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>

#include "core/documents/CoreError.h"

namespace quillmere::testing {

using namespace quillmere::core;

namespace {

std::string opOf(const JSONObject& line) {
    const auto it = line.find("op");
    return it != line.end() && it->second.stringValue() ? *it->second.stringValue() : std::string();
}

JSONObject eventOf(const JSONObject& line) {
    const auto it = line.find("event");
    return it != line.end() && it->second.objectValue() ? *it->second.objectValue() : JSONObject{};
}

}  // namespace

RealtimeDouble::RealtimeDouble(std::vector<JSONObject> script, QObject* parent)
    : QObject(parent), server_(QStringLiteral("realtime double"), QWebSocketServer::NonSecureMode),
      script_(std::move(script)) {
    // Port 0 lets the system pick a free port, which port() then reports.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QWebSocketServer::newConnection, this, &RealtimeDouble::accept);
}

RealtimeDouble::~RealtimeDouble() { server_.close(); }

quint16 RealtimeDouble::port() const { return server_.serverPort(); }

void RealtimeDouble::accept() {
    QWebSocket* socket = server_.nextPendingConnection();
    // client_ is never cleared, so a second connection is turned away even after the first has
    // dropped.
    if (client_) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    client_ = socket;
    client_->setParent(this);
    connect(client_, &QWebSocket::textMessageReceived, this, &RealtimeDouble::onText);
    next();
}

void RealtimeDouble::sendFrame(const JSONObject& frame) {
    if (!client_) return;
    client_->sendTextMessage(QString::fromStdString(writeWireJSON(frame)));
    ++sent_;
}

void RealtimeDouble::onText(const QString& text) {
    const std::string bytes = text.toStdString();
    try {
        const JSONValue value = readWireJSON(bytes);
        const JSONValue* type = value.find("type");
        if (type && type->stringValue() && *type->stringValue() == "harness.ack") {
            if (const JSONValue* handled = value.find("handled")) handled_ = handled->intValue().value_or(handled_);
            // The count is cumulative: a report of 3 also ends a wait for 2. The wait is cleared
            // before next() runs, because next() may set a new one.
            if (waitingFor_ >= 0 && handled_ >= waitingFor_) {
                waitingFor_ = -1;
                next();
            }
            return;
        }
    } catch (const CoreError&) { }
    // Text that cannot be read as JSON ends up here too, kept byte for byte.
    received_.push_back(bytes);
}

void RealtimeDouble::next() {
    while (at_ < script_.size()) {
        const JSONObject line = script_[at_++];
        const std::string op = opOf(line);
        if (op == "drop") {
            client_->abort();
            finish();
            return;
        }
        if (op == "clock") {
            const auto it = line.find("ms");
            const int ms = it == line.end() ? 0 : static_cast<int>(it->second.intValue().value_or(0));
            QTimer::singleShot(ms, this, [this] { next(); });
            return;
        }
        if (op == "late") {
            const auto it = line.find("after_ms");
            const int ms = it == line.end() ? 0 : static_cast<int>(it->second.intValue().value_or(0));
            ++lateInFlight_;
            // The event is copied into the timer, since the line is gone by the time it fires.
            QTimer::singleShot(ms, this, [this, event = eventOf(line)] {
                --lateInFlight_;
                sendFrame(event);
                // When the script has already run out, no ack is awaited and nothing else would
                // call next(); waiting for this frame's ack brings it back to finish.
                if (at_ >= script_.size() && waitingFor_ < 0) waitingFor_ = sent_;
            });
            continue;
        }
        sendFrame(op == "event" ? eventOf(line) : line);
        waitingFor_ = sent_;
        return;
    }
    // The end: wait for late frames and for every frame to be handled.
    if (lateInFlight_ > 0) return;
    // A late frame can still be unreported here: with 3 sent and 2 handled, the ack for 3 calls
    // next() again and then finishes.
    if (handled_ < sent_) {
        waitingFor_ = sent_;
        return;
    }
    finish();
}

void RealtimeDouble::finish() {
    if (finished_) return;
    finished_ = true;
    emit done();
}

}  // namespace quillmere::testing
