#pragma once
// The Orvo clients' tabs, the route from a task to the tab that shows it, where an "ask" typed in a
// tab goes, the deterministic id of a follow-up task and the actions a home offers under a Google
// grant. Pure; any thread. Refusals throw CoreError(invalidIdentity) or CoreError(staleSelection).
#include "core/documents/WireCoding.h"
#include "core/orvo/OrvoModel.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

namespace OrvoModel {

enum class Tab { chat, tasks, email, calendar, discover };
// The state of the user's Google connection as it concerns a tab.
enum class Grant { connected, missingScope, disconnected, revoked };
enum class Action { ask, followUp, draft, archive, prep, record, save, connect };

struct Route {
    Tab tab = Tab::chat;
    std::string itemId;

    bool operator==(const Route&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("tab", &Route::tab), required("itemId", &Route::itemId));
    }
};

struct Destination {
    // existing: open the target task; create: create the target task under the given id.
    enum class Kind { existing, create };
    Kind kind = Kind::existing;
    TaskRef target;

    bool operator==(const Destination&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("kind", &Destination::kind), required("target", &Destination::target));
    }
};

// True when the home text is absent or exactly "board".
bool onBoard(const std::optional<std::string_view>& home);

// The tab showing the task; throws invalidIdentity unless the id is 26 upper-case Crockford digits.
Route route(const TaskRef& ref);

// The selected task when it belongs to the asking tab (another tab's selection throws staleSelection),
// the user's chat from the chat tab, else a new board task keyed by the text.
Destination askRoute(std::string_view uid, Tab tab, std::string_view text, const std::optional<TaskRef>& current);

// The board task that follows up `ref` with `text`.
TaskRef followUp(std::string_view uid, const TaskRef& ref, std::string_view text);

std::vector<Action> actions(Home home, Grant grant);

}  // namespace OrvoModel

namespace wire {
template <> struct EnumTable<OrvoModel::Tab> {
    using T = OrvoModel::Tab;
    static constexpr std::array<std::pair<T, std::string_view>, 5> entries{{
        {T::chat, "chat"},
        {T::tasks, "tasks"},
        {T::email, "email"},
        {T::calendar, "calendar"},
        {T::discover, "discover"},
    }};
    static constexpr std::optional<T> fallback = std::nullopt;
};
template <> struct EnumTable<OrvoModel::Grant> {
    using G = OrvoModel::Grant;
    static constexpr std::array<std::pair<G, std::string_view>, 4> entries{{
        {G::connected, "connected"},
        {G::missingScope, "missing-scope"},
        {G::disconnected, "disconnected"},
        {G::revoked, "revoked"},
    }};
    static constexpr std::optional<G> fallback = std::nullopt;
};
template <> struct EnumTable<OrvoModel::Action> {
    using A = OrvoModel::Action;
    static constexpr std::array<std::pair<A, std::string_view>, 8> entries{{
        {A::ask, "ask"},
        {A::followUp, "follow-up"},
        {A::draft, "draft"},
        {A::archive, "archive"},
        {A::prep, "prep"},
        {A::record, "record"},
        {A::save, "save"},
        {A::connect, "connect"},
    }};
    static constexpr std::optional<A> fallback = std::nullopt;
};
template <> struct EnumTable<OrvoModel::Destination::Kind> {
    using K = OrvoModel::Destination::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 2> entries{
        {{K::existing, "existing"}, {K::create, "create"}}};
    static constexpr std::optional<K> fallback = std::nullopt;
};
}  // namespace wire

namespace OrvoModel {
inline std::string_view toString(Tab v) { return wire::enumToString(v); }
inline std::string_view toString(Grant v) { return wire::enumToString(v); }
inline std::string_view toString(Action v) { return wire::enumToString(v); }
inline std::string_view toString(Destination::Kind v) { return wire::enumToString(v); }
inline std::optional<Tab> tabFromString(std::string_view text) { return wire::enumFromString<Tab>(text); }
inline std::optional<Grant> grantFromString(std::string_view text) { return wire::enumFromString<Grant>(text); }
inline std::optional<Action> actionFromString(std::string_view text) { return wire::enumFromString<Action>(text); }
}  // namespace OrvoModel

}  // namespace quillmere::core
