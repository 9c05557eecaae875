// A scripted realtime voice service on 127.0.0.1 over WebSocket, one JSON object per text frame.
// It plays a script (see DeskScript.h) to the first client that connects: events go out as the
// event objects themselves; port answers, run updates and stops as the script line (with "op");
// clock steps wait that long; "late" sends its event after a delay while the script goes on;
// "drop" closes the connection. After each frame but a late one it waits for the harness to report
// the frame handled ({"type":"harness.ack","handled":n}). It records every other frame it receives.
#pragma once

#include <QObject>
#include <QWebSocketServer>

#include <string>
#include <vector>

#include "core/documents/JSONValue.h"

class QWebSocket;

namespace quillmere::testing {

class RealtimeDouble : public QObject {
    Q_OBJECT
public:
    explicit RealtimeDouble(std::vector<core::JSONObject> script, QObject* parent = nullptr);
    ~RealtimeDouble() override;

    quint16 port() const;
    // The script has been played through and every frame was handled (or the connection dropped).
    bool finished() const { return finished_; }
    // Each frame received, as sent, in order (acks left out).
    const std::vector<std::string>& received() const { return received_; }

signals:
    void done();

private:
    void accept();
    void next();
    void sendFrame(const core::JSONObject& frame);
    void onText(const QString& text);
    void finish();

    QWebSocketServer server_;
    QWebSocket* client_ = nullptr;
    std::vector<core::JSONObject> script_;
    std::size_t at_ = 0;
    std::int64_t sent_ = 0;
    std::int64_t handled_ = 0;
    std::int64_t waitingFor_ = -1;
    int lateInFlight_ = 0;
    bool finished_ = false;
    std::vector<std::string> received_;
};

}  // namespace quillmere::testing
