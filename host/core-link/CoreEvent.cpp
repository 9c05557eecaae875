/*
 * Decodes one line from the runtime into a typed event. The envelope is read first for the event's
 * name, and the name decides which payload is then read from the same parsed object. Simple
 * payloads are read straight into the event types, while board moves, phrase changes, managed
 * settings and offline dates pass through private structs and are then reduced to what the host
 * keeps. Nothing is remembered between lines. A CoreError at any step ends as an empty answer,
 * whereas a name that matches no branch still gives an event.
 */
#include "host/core-link/CoreEvent.h"

#include "host/core-link/ChannelLimits.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/documents/WireCoding.h"

#include <cmath>

namespace quillmere::host {

namespace wire = core::wire;
using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

namespace {

// The runtime's Booleans: JSON true or false, and the numbers 1 and 0.
struct LooseBool {
    // Only exactly 1 and 0 count among numbers, so 2 is a type failure. The fields using this
    // reader are lenient with a default of false, so there such a value reads as false.
    static bool read(const core::JSONValue& v, wire::KeyPath& path) {
        if (auto b = v.boolValue()) return *b;
        if (auto n = v.doubleValue()) {
            if (*n == 1) return true;
            if (*n == 0) return false;
        }
        wire::failType(path, "bool", v);
    }
    static core::JSONValue write(bool b) { return core::JSONValue(b); }
};

// Milliseconds since 1970 as a date; a number more than about 228 years away from 1970 is not taken.
struct MillisecondsDate {
    static platform::WallTime read(const core::JSONValue& v, wire::KeyPath& path) {
        constexpr double kLimit = 7.2e12;
        const auto ms = v.doubleValue();
        if (!ms) wire::failType(path, "number", v);
        // Must run before llround, whose result is unspecified for infinities and values out of
        // range. The limit of 7.2e12 milliseconds is 7.2e18 nanoseconds, below the 64-bit maximum
        // of about 9.2e18, so even a clock counting nanoseconds can hold the date.
        if (!std::isfinite(*ms) || std::fabs(*ms) > kLimit)
            path.fail(core::CoreError::Code::dataCorrupted, "the date is out of range");
        // Going through microseconds keeps fractions of a millisecond: 1.5 becomes 1500
        // microseconds.
        const auto micros = static_cast<std::int64_t>(std::llround(*ms * 1000.0));
        return platform::WallTime(duration_cast<platform::WallTime::duration>(microseconds(micros)));
    }
    // Writes whole milliseconds and cuts off the rest, so a date read from 1.5 is written as 1.
    static core::JSONValue write(platform::WallTime t) {
        return core::JSONValue(static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count()));
    }
};

// Every event names itself; a line without a text "event" is not an event.
struct Envelope {
    // The one required key here. When it is missing or not text the read throws, and fromLine
    // answers nothing before any payload is looked at.
    std::string event;
    static auto wireFields() { return wire::fields(wire::required("event", &Envelope::event)); }
};

struct OfflinePayload {
    // Left empty when there is no usable date, so that fromLine can tell this apart and use its
    // own `now`.
    std::optional<platform::WallTime> since;
    static auto wireFields() { return wire::fields(wire::lenient<MillisecondsDate>("since", &OfflinePayload::since)); }
};

struct ManagedPayload {
    // Kept as plain JSON so that a value of the wrong kind can be told from an object later and
    // give default settings.
    std::optional<core::JSONValue> managed;
    static auto wireFields() { return wire::fields(wire::lenient("managed", &ManagedPayload::managed)); }
};

// The raw keys of a board move before boardMove() reduces them to one state. `swapped` becomes the
// state's `fields`, and `flipped` decides whether "done" really counts as done.
struct BoardMovePayload {
    std::optional<std::string> to, confirmation, phase, reason;
    std::int64_t tasks = 0, swapped = 0;
    bool flipped = false;
    static auto wireFields() {
        using P = BoardMovePayload;
        return wire::fields(wire::lenient("to", &P::to), wire::lenient("confirmation", &P::confirmation),
            wire::lenient("phase", &P::phase), wire::lenient("reason", &P::reason),
            wire::lenient("tasks", &P::tasks, std::int64_t(0)), wire::lenient("swapped", &P::swapped, std::int64_t(0)),
            wire::lenient<LooseBool>("flipped", &P::flipped, false));
    }
};

// The raw keys of a phrase change. `retire` plays the part that `flipped` plays for a board move.
struct RekeyPayload {
    std::optional<std::string> phase, reason, rotation;
    std::int64_t tasks = 0;
    bool retire = false;
    static auto wireFields() {
        using P = RekeyPayload;
        return wire::fields(wire::lenient("phase", &P::phase), wire::lenient("reason", &P::reason),
            wire::lenient("rotation", &P::rotation), wire::lenient("tasks", &P::tasks, std::int64_t(0)),
            wire::lenient<LooseBool>("retire", &P::retire, false));
    }
};

// Reduces the payload to one state, and the order of the checks matters: a confirmation wins over
// whatever phase came with it. For example, to "readable", phase "done", flipped true and swapped
// 12 give Done with toSealed false and 12 fields.
BoardMoveState boardMove(const BoardMovePayload& p) {
    // Only the exact text "readable" means the other direction; a missing or unknown `to` counts
    // as sealed.
    const bool toSealed = p.to != std::optional<std::string>("readable");
    if (p.confirmation) return BoardMoveStates::Confirming{toSealed, *p.confirmation == "support"};
    if (p.phase == "running") return BoardMoveStates::Running{toSealed, p.tasks, p.swapped};
    if (p.phase == "paused") return BoardMoveStates::Paused{toSealed};
    if (p.phase == "idle") return BoardMoveStates::Idle{};
    if (p.phase == "done") {
        // "done" without `flipped` means items were left behind, so it is shown as a failure that
        // can be tried again.
        if (p.flipped) return BoardMoveStates::Done{toSealed, p.swapped};
        return BoardMoveStates::Failed{toSealed, "A few items could not be moved yet. Try again to finish."};
    }
    // Any other phase, or none at all, lands here, so an unknown phase word is reported as a
    // failed move.
    return BoardMoveStates::Failed{
        toSealed, p.reason.value_or("The move stopped before it finished. Try again to carry on.")};
}

// Works like boardMove but knows only "running" and "done", so "paused" or "idle" here gives
// Failed.
CoreEvent::PhraseChange phraseChange(const RekeyPayload& p) {
    if (p.phase == "running") return {PhraseChangeStates::Running{p.tasks}, false, std::nullopt};
    if (p.phase == "done") {
        // The only branch that sets retire and passes on the rotation; a rotation sent with any
        // other phase is dropped.
        if (p.retire) return {PhraseChangeStates::Done{}, true, p.rotation};
        return {PhraseChangeStates::Failed{"A few items still need the new key. Try again to finish."}, false,
            std::nullopt};
    }
    return {PhraseChangeStates::Failed{
                p.reason.value_or("Changing the phrase stopped before it finished. Try again to carry on.")},
        false, std::nullopt};
}

}  // namespace

// The payloads the event reader takes as they are: every key lenient, with its default.
auto CoreEvent::Ready::wireFields() { return wire::fields(wire::lenient("core", &Ready::core)); }
// The header declares these functions with a deduced return type, so they can be called only after
// their bodies have been seen. They must stay above fromLine, which uses them through
// wire::fromJSON.
auto CoreEvent::Running::wireFields() {
    // A missing task becomes an empty text, while a missing run or title stays absent.
    return wire::fields(wire::lenient("taskId", &Running::taskId, std::string()),
        wire::lenient("runId", &Running::runId), wire::lenient("title", &Running::title));
}
auto CoreEvent::NeedsAttention::wireFields() {
    return wire::fields(wire::lenient("reason", &NeedsAttention::reason, std::string("The agent needs attention.")));
}
auto CoreEvent::Policy::wireFields() { return wire::fields(wire::lenient("policy", &Policy::policy, std::string())); }
auto CoreEvent::Clipped::wireFields() {
    return wire::fields(wire::lenient("id", &Clipped::id, std::string()),
        wire::lenient("taskId", &Clipped::taskId, std::string()),
        wire::lenient("title", &Clipped::title, std::string()));
}
auto CoreEvent::ClipFailed::wireFields() {
    return wire::fields(wire::lenient("id", &ClipFailed::id, std::string()),
        wire::lenient("reason", &ClipFailed::reason, std::string("Quillmere could not add that.")));
}
auto CoreEvent::SignInNeeded::wireFields() {
    return wire::fields(wire::lenient("engine", &SignInNeeded::engine, std::string("claude")));
}
auto CoreEvent::Account::wireFields() {
    return wire::fields(wire::lenient("hosting", &Account::hosting),
        wire::lenient<LooseBool>("readable", &Account::readable, false),
        wire::lenient<LooseBool>("googleBeta", &Account::googleBeta, false));
}
auto CoreEvent::PhraseCheck::wireFields() {
    return wire::fields(
        wire::lenient<LooseBool>("ready", &PhraseCheck::ready, false), wire::lenient("reason", &PhraseCheck::reason));
}
auto CoreEvent::DevicesWithoutKey::wireFields() {
    // The JSON key is "missing", although the field is called devices.
    return wire::fields(wire::lenient("missing", &DevicesWithoutKey::devices, std::vector<std::string>()));
}

std::optional<CoreEvent> CoreEvent::fromLine(std::string_view line, platform::WallTime now) {
    // Checked before parsing, so an oversized line costs no parse. The reader limits raw bytes,
    // but one invalid byte decodes to three bytes of U+FFFD, so a line it accepted can still be
    // too long here.
    if (line.size() > kMaxChannelLineBytes) return std::nullopt;
    try {
        const core::JSONValue parsed = core::readWireJSON(line);
        const std::string name = wire::fromJSON<Envelope>(parsed).event;
        // T appears in no argument and cannot be deduced, which is why the calls below spell out
        // operator().
        auto as = [&]<class T>() { return CoreEvent(wire::fromJSON<T>(parsed)); };

        if (name == "ready") return as.operator()<Ready>();
        if (name == "idle") return CoreEvent(Idle{});
        if (name == "running") return as.operator()<Running>();
        if (name == "needs-attention") return as.operator()<NeedsAttention>();
        if (name == "drain-complete") return CoreEvent(DrainComplete{});
        if (name == "unpaired") return CoreEvent(Unpaired{});
        if (name == "wiped") return CoreEvent(Wiped{});
        if (name == "offline") return CoreEvent(Offline{wire::fromJSON<OfflinePayload>(parsed).since.value_or(now)});
        if (name == "online") return CoreEvent(Online{});
        if (name == "reconnect-failed") return CoreEvent(ReconnectFailed{});
        if (name == "managed") {
            // Held in a local because `object` points into it and is used on the next line.
            const auto managed = wire::fromJSON<ManagedPayload>(parsed).managed;
            const auto* object = managed ? managed->objectValue() : nullptr;
            return CoreEvent(Managed{object ? ManagedSettings(*object) : ManagedSettings()});
        }
        if (name == "policy") return as.operator()<Policy>();
        if (name == "clipped") return as.operator()<Clipped>();
        if (name == "clip-failed") return as.operator()<ClipFailed>();
        if (name == "sign-in-needed") return as.operator()<SignInNeeded>();
        if (name == "claims-changed") return CoreEvent(ClaimsChanged{});
        if (name == "account") return as.operator()<Account>();
        if (name == "board-move") return CoreEvent(BoardMove{boardMove(wire::fromJSON<BoardMovePayload>(parsed))});
        if (name == "rekey-check") return as.operator()<PhraseCheck>();
        if (name == "devices") return as.operator()<DevicesWithoutKey>();
        if (name == "rekey") return CoreEvent(phraseChange(wire::fromJSON<RekeyPayload>(parsed)));
        // Keeps the name, so a caller can still see which event was not recognised.
        return CoreEvent(Unknown{name});
    } catch (const core::CoreError&) {
        // Not JSON, not an object, or no text "event": not an event.
        return std::nullopt;
    }
}

}  // namespace quillmere::host
