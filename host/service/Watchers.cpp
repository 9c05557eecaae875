/*
 * Turns the sleep source's signals and the network source's path updates into calls on the model.
 * Both watchers look at their guard before they call it, so a late signal cannot reach a model
 * that is gone. A usable path is announced through the timer in pending_, while an unusable one
 * drops that timer and is reported at once.
 */
#include "host/service/Watchers.h"

#include "platform/clock/Clock.h"

namespace quillmere::host {

SleepWatcher::SleepWatcher(WatcherHost& model, QObject* guard, platform::SleepSource& source)
    : model_(model), guard_(guard), source_(source) {
    connect(&source_, &platform::SleepSource::aboutToSleep, this, [this] {
        if (guard_) model_.willSleep();
        // The drain has been sent (or there was no model to send it): the suspend may go on.
        source_.sleepHandled();
    });
    connect(&source_, &platform::SleepSource::woke, this, [this] {
        if (guard_) model_.didWake();
    });
}

NetworkWatcher::NetworkWatcher(
    WatcherHost& model, QObject* guard, platform::NetworkSource& source, platform::Clock& clock)
    : model_(model), guard_(guard), clock_(clock) {
    connect(&source, &platform::NetworkSource::pathUpdated, this,
        [this](const platform::NetworkPath& path) { handle(path); });
    // Here last_ is still empty, so a path that is already up takes the "started" reason.
    handle(source.current());
}

NetworkWatcher::~NetworkWatcher() = default;

bool NetworkWatcher::notificationPending() const { return pending_ && pending_->active(); }

void NetworkWatcher::handle(const platform::NetworkPath& path) {
    if (!guard_) return;
    const auto previous = std::exchange(last_, path);
    model_.setNetworkAvailable(path.satisfied);
    if (path.satisfied) {
        const char* reason = !previous                ? started
            : !previous->satisfied                    ? back
            : previous->interfaces != path.interfaces ? changedReason
                                                      : nullptr;
        // A repeat of the previous update leaves a notification still waiting in place.
        if (!reason) return;
        QPointer<NetworkWatcher> self(this);
        const std::string why = reason;
        // Assigning drops the earlier timer: a change 1 s after the start leaves one call, at 3 s.
        pending_ = clock_.start(settlingDelay, [self, why] {
            if (self && self->guard_) self->model_.networkChanged(why);
        });
        return;
    }
    pending_.reset();
    // A first path that is down counts as a loss; down after down does not.
    if (!previous || previous->satisfied) model_.networkLost();
}

}  // namespace quillmere::host
