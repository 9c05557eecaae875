#pragma once
// The two pieces around marking a task done: the haptic beats of the done control, and the hold that
// keeps a task open while a follow-up (a pending wake) is still planned on it or an open subtask.
#include "core/documents/DayCalendar.h"
#include "core/documents/TaskDoc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

enum class DoneBeat { down, commit };
std::string_view toString(DoneBeat beat);

// The client's haptic engine.
class DoneHapticPlayer {
public:
    virtual ~DoneHapticPlayer() = default;
    virtual void play(DoneBeat beat) = 0;
    virtual void prepare() = 0;
};

class DoneHaptics {
public:
    using Trace = std::function<void(std::string_view)>;

    DoneHaptics(std::shared_ptr<DoneHapticPlayer> player, Trace trace);

    void touchDown();
    void touchEnded();
    void completed();
    void undone();

private:
    std::shared_ptr<DoneHapticPlayer> player_;
    Trace trace_;
};

namespace DoneHold {

struct Hold {
    std::string until;
    std::vector<std::string> held_by;
    std::int64_t wake_at = 0;

    bool operator==(const Hold&) const = default;
};

std::optional<Hold> hold(const TaskDoc& task, const std::vector<TaskDoc>& descendants, const DayCalendar& tz);
std::optional<std::vector<TaskWake>> anywayWakes(const TaskDoc& task);
std::string followUpIn(std::int64_t ms);
std::string text(const Hold& hold, std::string_view taskId, std::int64_t now);

}  // namespace DoneHold

}  // namespace quillmere::core
