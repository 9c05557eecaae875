/*
 * Drives the window guard from the marker's show, hide and reparent events: guardOne records in
 * guarded_ what it changed, and restore undoes and empties that list.
 */
#include "host/pairing/CaptureProof.h"

#include <QEvent>

namespace quillmere::host {

CaptureProof::CaptureProof(platform::CaptureGuard& guard, QWidget* parent) : QWidget(parent), guard_(guard) {
    setObjectName(QStringLiteral("captureProof"));
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

CaptureProof::~CaptureProof() { restore(); }

bool CaptureProof::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
        // Undone first, or a second guarding would record none as the state to put back.
        restore();
        if (isVisible()) guardWindow();
        break;
    case QEvent::Hide: restore(); break;
    default: break;
    }
    return QWidget::event(event);
}

void CaptureProof::guardWindow() {
    QWidget* own = window();
    // A marker without a parent is its own window and guards nothing.
    if (!own || own == this) return;
    guardOne(own);
    if (QWidget* parent = own->parentWidget()) guardOne(parent->window());
}

void CaptureProof::guardOne(QWidget* window) {
    const auto id = handle(window);
    const auto before = guard_.sharing(id);
    if (!before) return;
    // Recorded only once the change took, so restore touches nothing else.
    if (!guard_.setSharing(id, platform::WindowSharing::none)) return;
    guarded_.push_back(Guarded{window, *before});
}

void CaptureProof::restore() {
    for (const auto& entry : guarded_)
        if (entry.window) guard_.setSharing(handle(entry.window), entry.before);
    guarded_.clear();
}

}  // namespace quillmere::host
