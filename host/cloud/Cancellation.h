#pragma once

// A caller's way to stop a cloud operation: cancelling aborts the request in flight and ends any
// pause, and the operation ends with HostError::Code::cancelled. Lives on the main thread with the
// operations it is given to; cancelling twice is the same as once.

#include <QObject>

namespace quillmere::host {

class Cancellation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        emit cancelled();
    }
    bool isCancelled() const { return cancelled_; }

signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

}  // namespace quillmere::host
