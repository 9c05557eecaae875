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

// Cancelled as soon as either of two cancellations is (either may be null): an operation that its
// caller can stop and its owner ends at quit. Lives in the frame of the operation it guards.
class JoinedCancellation {
public:
    JoinedCancellation(const Cancellation* first, const Cancellation* second) {
        for (const Cancellation* source : {first, second}) {
            if (!source) continue;
            if (source->isCancelled()) joined_.cancel();
            QObject::connect(source, &Cancellation::cancelled, &joined_, &Cancellation::cancel);
        }
    }
    JoinedCancellation(const JoinedCancellation&) = delete;
    JoinedCancellation& operator=(const JoinedCancellation&) = delete;
    const Cancellation* get() const { return &joined_; }

private:
    Cancellation joined_;
};

}  // namespace quillmere::host
