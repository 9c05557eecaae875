/*
 * Maps a task to the tab that shows it, decides whether typed text opens an existing task or
 * creates one, and lists the actions of a home. route checks the id's form, and askRoute and
 * followUp both pass their task through it before using it. New ids come from taskId, so the same
 * input gives the same task again.
 */
#include "core/orvo/OrvoRoutes.h"

#include "core/documents/CoreError.h"

namespace quillmere::core::OrvoModel {
namespace {

[[noreturn]] void refuse() { throw CoreError(CoreError::Code::invalidIdentity, "", "not a valid task id"); }

bool isTaskId(std::string_view id) {
    if (id.size() != 26) return false;
    for (char c : id)
        if (taskIdAlphabet.find(c) == std::string_view::npos) return false;
    return true;
}

}  // namespace

bool onBoard(const std::optional<std::string_view>& home) { return !home || *home == "board"; }

Route route(const TaskRef& ref) {
    if (!isTaskId(ref.taskId)) refuse();
    Tab tab = Tab::tasks;
    switch (ref.home) {
    case Home::chat: tab = Tab::chat; break;
    case Home::board: tab = Tab::tasks; break;
    case Home::email: tab = Tab::email; break;
    case Home::calendar: tab = Tab::calendar; break;
    case Home::discover: tab = Tab::discover; break;
    }
    return Route{tab, ref.taskId};
}

Destination askRoute(std::string_view uid, Tab tab, std::string_view text, const std::optional<TaskRef>& current) {
    if (current) {
        // A selection outranks the text, which is then ignored; route also refuses a malformed id
        // here.
        if (route(*current).tab != tab)
            throw CoreError(CoreError::Code::staleSelection, "", "the selection belongs to another tab");
        return Destination{Destination::Kind::existing, *current};
    }
    if (tab == Tab::chat) return Destination{Destination::Kind::existing, TaskRef{Home::chat, chatTaskId(uid)}};
    // The asking tab is not part of the id, so the same words asked from email or tasks reach one
    // task. Empty text is refused by keyPart.
    return Destination{Destination::Kind::create, TaskRef{Home::board, taskId(uid, "ask", keyPart(text))}};
}

TaskRef followUp(std::string_view uid, const TaskRef& ref, std::string_view text) {
    // Called only for its throw on a malformed id; the route is discarded.
    route(ref);
    return TaskRef{Home::board, taskId(uid, "follow", ref.taskId + ":" + keyPart(text))};
}

std::vector<Action> actions(Home home, Grant grant) {
    using A = Action;
    switch (home) {
    case Home::board: return {A::ask};
    case Home::chat: return {A::ask, A::followUp};
    case Home::discover: return {A::ask, A::save, A::followUp};
    case Home::email:
        if (grant == Grant::connected) return {A::ask, A::draft, A::archive, A::followUp};
        // Any grant but connected, missingScope included, offers nothing except connecting.
        return {A::connect};
    case Home::calendar:
        if (grant == Grant::connected) return {A::ask, A::prep, A::record, A::followUp};
        return {A::connect};
    }
    return {};
}

}  // namespace quillmere::core::OrvoModel
