/*
 * Reads the system's wall and steady clocks and gives each armed delay a QTimer of its own, so
 * callbacks run from the event loop of the thread that armed them and need that loop to be
 * running.
 */
#include "platform/clock/SystemClock.h"

#include <QPointer>
#include <QTimer>

namespace quillmere::platform {

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(Millis delay, std::function<void()> callback, bool repeating) : timer_(new QTimer) {
        timer_->setSingleShot(!repeating);
        timer_->setTimerType(Qt::PreciseTimer);
        // QTimer takes an int here, so a longer delay is capped at INT32_MAX milliseconds, a
        // little under 25 days.
        timer_->setInterval(static_cast<int>(std::min<Millis::rep>(delay.count(), INT32_MAX)));
        // The connection owns the callback, so it lives as long as the QTimer. Deleting the timer
        // directly from inside the callback would destroy the function while it runs.
        QObject::connect(timer_, &QTimer::timeout, timer_, [cb = std::move(callback)] { cb(); });
        timer_->start();
    }
    ~QtTimer() override {
        // The callback may be the one destroying this handle, so the QTimer goes later.
        if (timer_) {
            timer_->stop();
            timer_->deleteLater();
        }
    }
    void cancel() override {
        if (timer_) timer_->stop();
    }
    bool active() const override { return timer_ && timer_->isActive(); }

private:
    QPointer<QTimer> timer_;
};

}  // namespace

WallTime SystemClock::now() const { return std::chrono::system_clock::now(); }

SteadyTime SystemClock::steady() const { return std::chrono::steady_clock::now(); }

std::unique_ptr<Timer> SystemClock::arm(Millis delay, std::function<void()> callback, bool repeating) {
    return std::make_unique<QtTimer>(std::max(delay, Millis(0)), std::move(callback), repeating);
}

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace quillmere::platform
