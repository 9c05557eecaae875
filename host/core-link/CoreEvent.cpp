#include "host/core-link/CoreEvent.h"

#include "host/core-link/ChannelLimits.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONNumber.h"
#include "core/documents/JSONValue.h"

#include <cmath>

namespace quillmere::host {
namespace {

using namespace std::chrono;

// The fields of one event object, read forgivingly.
class Fields {
public:
    explicit Fields(const core::JSONValue& object) : object_(object) {}

    std::optional<std::string> text(const char* key) const {
        const auto* v = object_.find(key);
        if (!v || !v->stringValue()) return std::nullopt;
        return *v->stringValue();
    }
    std::string text(const char* key, const char* fallback) const { return text(key).value_or(fallback); }

    // JSON true or false; the numbers 1 and 0 count as true and false.
    std::optional<bool> boolean(const char* key) const {
        const auto* v = object_.find(key);
        if (!v) return std::nullopt;
        if (auto b = v->boolValue()) return *b;
        if (auto n = v->doubleValue()) {
            if (*n == 1) return true;
            if (*n == 0) return false;
        }
        return std::nullopt;
    }
    bool isTrue(const char* key) const { return boolean(key).value_or(false); }

    // A number with a whole value that fits a 64-bit integer.
    std::int64_t integer(const char* key) const {
        const auto* v = object_.find(key);
        if (!v) return 0;
        auto n = v->doubleValue();
        if (!n) return 0;
        return core::toInt64(*n, core::IntRounding::exact).value_or(0);
    }

    std::optional<double> number(const char* key) const {
        const auto* v = object_.find(key);
        return v ? v->doubleValue() : std::nullopt;
    }

    const core::JSONObject* object(const char* key) const {
        const auto* v = object_.find(key);
        return v ? v->objectValue() : nullptr;
    }

    std::vector<std::string> texts(const char* key) const {
        const auto* v = object_.find(key);
        const auto* array = v ? v->arrayValue() : nullptr;
        if (!array) return {};
        std::vector<std::string> out;
        out.reserve(array->size());
        for (const auto& element : *array) {
            if (!element.stringValue()) return {};
            out.push_back(*element.stringValue());
        }
        return out;
    }

private:
    const core::JSONValue& object_;
};

// Milliseconds since 1970 as a date; a number more than about 228 years away from 1970 is not taken.
std::optional<platform::WallTime> dateFromMilliseconds(std::optional<double> ms) {
    constexpr double kLimit = 7.2e12;
    if (!ms || !std::isfinite(*ms) || std::fabs(*ms) > kLimit) return std::nullopt;
    const auto micros = static_cast<std::int64_t>(std::llround(*ms * 1000.0));
    return platform::WallTime(duration_cast<platform::WallTime::duration>(microseconds(micros)));
}

BoardMoveState boardMove(const Fields& f) {
    const bool toSealed = f.text("to") != std::optional<std::string>("readable");
    if (auto confirmation = f.text("confirmation")) {
        return BoardMoveStates::Confirming{toSealed, *confirmation == "support"};
    }
    const auto phase = f.text("phase");
    if (phase == "running") return BoardMoveStates::Running{toSealed, f.integer("tasks"), f.integer("swapped")};
    if (phase == "paused") return BoardMoveStates::Paused{toSealed};
    if (phase == "idle") return BoardMoveStates::Idle{};
    if (phase == "done") {
        if (f.isTrue("flipped")) return BoardMoveStates::Done{toSealed, f.integer("swapped")};
        return BoardMoveStates::Failed{toSealed, "A few items could not be moved yet. Try again to finish."};
    }
    return BoardMoveStates::Failed{toSealed,
                                   f.text("reason", "The move stopped before it finished. Try again to carry on.")};
}

CoreEvent::PhraseChange phraseChange(const Fields& f) {
    const auto phase = f.text("phase");
    if (phase == "running") return {PhraseChangeStates::Running{f.integer("tasks")}, false, std::nullopt};
    if (phase == "done") {
        if (f.isTrue("retire")) return {PhraseChangeStates::Done{}, true, f.text("rotation")};
        return {PhraseChangeStates::Failed{"A few items still need the new key. Try again to finish."}, false,
                std::nullopt};
    }
    return {PhraseChangeStates::Failed{
                f.text("reason", "Changing the phrase stopped before it finished. Try again to carry on.")},
            false, std::nullopt};
}

}  // namespace

std::optional<CoreEvent> CoreEvent::fromLine(std::string_view line) {
    return fromLine(line, system_clock::now());
}

std::optional<CoreEvent> CoreEvent::fromLine(std::string_view line, platform::WallTime now) {
    if (line.size() > kMaxChannelLineBytes) return std::nullopt;
    core::JSONValue parsed;
    try {
        parsed = core::readWireJSON(line);
    } catch (const core::CoreError&) {
        return std::nullopt;
    }
    if (!parsed.objectValue()) return std::nullopt;
    const auto* eventValue = parsed.find("event");
    if (!eventValue || !eventValue->stringValue()) return std::nullopt;
    const std::string& name = *eventValue->stringValue();
    const Fields f(parsed);

    if (name == "ready") return CoreEvent(Ready{f.text("core")});
    if (name == "idle") return CoreEvent(Idle{});
    if (name == "running") return CoreEvent(Running{f.text("taskId", ""), f.text("runId"), f.text("title")});
    if (name == "needs-attention") return CoreEvent(NeedsAttention{f.text("reason", "The agent needs attention.")});
    if (name == "drain-complete") return CoreEvent(DrainComplete{});
    if (name == "unpaired") return CoreEvent(Unpaired{});
    if (name == "wiped") return CoreEvent(Wiped{});
    if (name == "offline") return CoreEvent(Offline{dateFromMilliseconds(f.number("since")).value_or(now)});
    if (name == "online") return CoreEvent(Online{});
    if (name == "reconnect-failed") return CoreEvent(ReconnectFailed{});
    if (name == "managed") {
        const auto* managed = f.object("managed");
        return CoreEvent(Managed{managed ? ManagedSettings(*managed) : ManagedSettings()});
    }
    if (name == "policy") return CoreEvent(Policy{f.text("policy", "")});
    if (name == "clipped") return CoreEvent(Clipped{f.text("id", ""), f.text("taskId", ""), f.text("title", "")});
    if (name == "clip-failed") return CoreEvent(ClipFailed{f.text("id", ""), f.text("reason", "Quillmere could not add that.")});
    if (name == "sign-in-needed") return CoreEvent(SignInNeeded{f.text("engine", "claude")});
    if (name == "claims-changed") return CoreEvent(ClaimsChanged{});
    if (name == "account") return CoreEvent(Account{f.text("hosting"), f.isTrue("readable"), f.isTrue("googleBeta")});
    if (name == "board-move") return CoreEvent(BoardMove{boardMove(f)});
    if (name == "rekey-check") return CoreEvent(PhraseCheck{f.isTrue("ready"), f.text("reason")});
    if (name == "devices") return CoreEvent(DevicesWithoutKey{f.texts("missing")});
    if (name == "rekey") return CoreEvent(phraseChange(f));
    return CoreEvent(Unknown{name});
}

}  // namespace quillmere::host
