#include "host/clip/ClipController.h"

#include "host/core-link/CoreEvent.h"
#include "host/shell/AppModel.h"

namespace quillmere::host {

ClipController::ClipController(AppModel& model, QObject* parent) : QObject(parent), model_(model) { }

void ClipController::capture(bool) {
    if (!model_.identity()) model_.setWindowWanted(true);
}

void ClipController::handle(const CoreEvent& event) {
    if (std::holds_alternative<CoreEvent::Clipped>(event.value) ||
        std::holds_alternative<CoreEvent::ClipFailed>(event.value))
        ++answers_;
}

void ClipController::demoCapture(const QString&) { }

}  // namespace quillmere::host
