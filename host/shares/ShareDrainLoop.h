#pragma once

// The timing of the host's share drain: one coroutine that serves the sheet's refresh requests, keeps
// "active" and "tasks" current and replays the spooled records, backing off while passes fail. The
// work of each step is handed in, so the loop itself only decides when each runs. Waits are on the
// clock's timers and the back-off on its steady reading, so a wall clock set back never stalls it.
//
// Runs on the main thread. Cancellation is a flag the loop reads after each wait, before each record
// and before each publication; a cancelled loop starts no further wait and ends at its next check.

#include "core/share-delivery/ShareDestinations.h"
#include "platform/clock/Clock.h"
#include "work/ShareSpool.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillmere::host {

struct ShareDrainSteps {
    using Record = work::ShareSpool::Record;
    // The account check: the board generation text, or a throw while the account is not ready.
    std::function<QCoro::Task<std::string>()> checkAccount;
    std::function<void()> writeActive;  // throws on failure
    std::function<QCoro::Task<std::vector<core::ShareDestination>>()> readTasks;
    std::function<void(const std::vector<core::ShareDestination>&)> writeTasks;
    std::function<QCoro::Task<std::vector<Record>>()> listRecords;
    // Opens one pass's item store for the generation (false: the drain cannot go on) ...
    std::function<bool(const std::string& generation)> openPass;
    std::function<QCoro::Task<void>(const Record&)> replay;
    // ... and closes it.
    std::function<void()> closePass;
    // Whether a record can be delivered on this copy now (a pictures record needs the canvas script);
    // one that cannot stays in the spool, is not counted as a failure and is said once. None: all can.
    std::function<bool(const Record&)> ready;
    // One line per failed record and pass, per waiting record, and per odd "refresh".
    std::function<void(const std::string&)> log;
};

class ShareDrainLoop {
public:
    static constexpr std::chrono::seconds tick{3};
    static constexpr std::chrono::seconds firstBackoff{10};
    static constexpr std::chrono::seconds longestBackoff{300};
    static constexpr std::chrono::seconds accountRetry{30};

    // Main thread. cancel() also ends the wait in progress (at the next turn of the event loop), so a
    // stopped drain lets go of what it holds without waiting out its timer.
    struct Cancel {
        std::atomic<bool> cancelled{false};
        std::function<void()> wake;  // set only while the loop waits
        void cancel() {
            cancelled = true;
            if (auto w = std::exchange(wake, nullptr)) w();
        }
    };

    // Runs until the flag is set (or the pass's item store cannot be made). `refresh` is the box's
    // "refresh" file.
    static QCoro::Task<void> run(
        ShareDrainSteps steps, std::filesystem::path refresh, platform::Clock& clock, std::shared_ptr<Cancel> cancel);

    // The log line of a record whose replay failed: its id and the error's code, nothing else.
    static std::string failureLine(const std::string& id, const std::exception_ptr& error);
};

}  // namespace quillmere::host
