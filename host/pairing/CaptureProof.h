#pragma once
// An invisible marker that keeps the window it sits in, and the window that one is attached to,
// out of screen capture while the marker is shown there: it records each window's sharing state,
// sets it to none, and puts the recorded states back when it leaves the window, is hidden or is
// destroyed. On a desktop that cannot keep windows out of capture it records nothing and claims
// nothing.

#include "platform/capture/CaptureGuard.h"

#include <QPointer>
#include <QWidget>

#include <vector>

namespace quillmere::host {

class CaptureProof : public QWidget {
    Q_OBJECT
public:
    struct Guarded {
        QPointer<QWidget> window;
        platform::WindowSharing before;
    };

    explicit CaptureProof(platform::CaptureGuard& guard, QWidget* parent = nullptr);
    ~CaptureProof() override;

    // The windows this marker changed, each with its state before the change.
    const std::vector<Guarded>& guarded() const { return guarded_; }
    // The handle under which a window is known to the capture guard.
    static platform::CaptureGuard::Window handle(const QWidget* window) {
        return reinterpret_cast<platform::CaptureGuard::Window>(window);
    }

protected:
    bool event(QEvent* event) override;

private:
    void guardWindow();
    void guardOne(QWidget* window);
    void restore();

    platform::CaptureGuard& guard_;
    std::vector<Guarded> guarded_;
};

}  // namespace quillmere::host
