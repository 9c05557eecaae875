/*
 * Converts the two variant types of a send to and from JSON, and works out from a stored
 * PendingSend what a client should do and show. Each variant is written as an object with one key
 * that names its case. The phase is not stored: sendPhase derives it afresh from the delivery
 * time, the attachment states and the abandoned flag. The busy tasks, the status line and the
 * delivery check all go through it, so a change to its order of tests reaches them all. Matching
 * chat messages and listing uploaded files read the send's fields directly.
 */
#include "core/share-delivery/PendingSend.h"

#include <algorithm>

namespace quillmere::core {

namespace wire {

namespace {

// The one key of a case object and its payload.
const std::pair<const std::string, JSONValue>& onlyMember(const JSONValue& v, KeyPath& path) {
    // The reference returned points into v, so v must outlive it.
    const JSONObject* object = v.objectValue();
    if (!object) {
        failType(path, "object", v);
    }
    // The last line relies on fail not returning, since an empty object has no first member to
    // dereference.
    if (object->size() != 1) {
        path.fail(CoreError::Code::typeMismatch, "Invalid number of keys found, expected one.");
    }
    return *object->begin();
}

template <class Case> JSONValue caseObject(std::string_view key, const Case& payload) {
    JSONObject object;
    object.emplace(std::string(key), Coder<Case>::write(payload));
    return object;
}

template <class Case> Case readCase(const std::pair<const std::string, JSONValue>& member, KeyPath& path) {
    // The case key joins the path before the payload is read, so that a failure inside the payload
    // is reported beneath it.
    KeyScope scope(path, std::string_view(member.first));
    return Coder<Case>::read(member.second, path);
}

}  // namespace

SendTarget Coder<SendTarget>::read(const JSONValue& v, KeyPath& path) {
    const auto& member = onlyMember(v, path);
    if (member.first == "live") {
        return {readCase<SendTarget::Live>(member, path)};
    }
    if (member.first == "fresh") {
        return {readCase<SendTarget::Fresh>(member, path)};
    }
    // An unknown case is corrupt data, whereas a wrong number of keys is a type mismatch. Case
    // names are matched exactly, capitals included.
    KeyScope scope(path, std::string_view(member.first));
    path.fail(CoreError::Code::dataCorrupted, "not a send target");
}

JSONValue Coder<SendTarget>::write(const SendTarget& target) {
    if (const auto* live = std::get_if<SendTarget::Live>(&target.value)) {
        return caseObject("live", *live);
    }
    // Whatever is not live must be Fresh here; std::get would throw for a third case, so adding
    // one needs its own branch.
    return caseObject("fresh", std::get<SendTarget::Fresh>(target.value));
}

AttachmentSendState Coder<AttachmentSendState>::read(const JSONValue& v, KeyPath& path) {
    using S = AttachmentSendState;
    const auto& member = onlyMember(v, path);
    if (member.first == "waiting") {
        return {readCase<S::Waiting>(member, path)};
    }
    if (member.first == "uploading") {
        return {readCase<S::Uploading>(member, path)};
    }
    if (member.first == "uploaded") {
        return {readCase<S::Uploaded>(member, path)};
    }
    if (member.first == "failed") {
        return {readCase<S::Failed>(member, path)};
    }
    KeyScope scope(path, std::string_view(member.first));
    path.fail(CoreError::Code::dataCorrupted, "not an attachment state");
}

JSONValue Coder<AttachmentSendState>::write(const AttachmentSendState& state) {
    using S = AttachmentSendState;
    if (const auto* uploaded = std::get_if<S::Uploaded>(&state.value)) {
        return caseObject("uploaded", *uploaded);
    }
    if (const auto* failed = std::get_if<S::Failed>(&state.value)) {
        return caseObject("failed", *failed);
    }
    if (std::holds_alternative<S::Uploading>(state.value)) {
        return caseObject("uploading", S::Uploading{});
    }
    // Waiting is the fallback, so a case newly added to the variant would be written as "waiting"
    // until it gets a branch above.
    return caseObject("waiting", S::Waiting{});
}

}  // namespace wire

namespace {

// True until an upload has ended either way, the opposite of isTerminal. The attempts count plays
// no part.
bool inFlight(const PendingAttachment& a) {
    return std::holds_alternative<AttachmentSendState::Waiting>(a.state.value) ||
        std::holds_alternative<AttachmentSendState::Uploading>(a.state.value);
}

// A send halted by failed attachments does not count as working, so it does not keep its task
// busy.
bool isWorking(const PendingSend& send) {
    const SendPhase phase = sendPhase(send);
    return std::holds_alternative<SendPhase::Uploading>(phase.value) ||
        std::holds_alternative<SendPhase::Ready>(phase.value);
}

std::string attachmentNote(const PendingSend& send) {
    if (send.text.empty()) {
        return "I attached:\n";
    }
    return send.text + "\n\nI attached:\n";
}

}  // namespace

SendPhase sendPhase(const PendingSend& send) {
    // A delivery time settles the phase whatever the attachments say.
    if (send.deliveredAt) {
        return {SendPhase::Delivered{}};
    }
    const int total = static_cast<int>(send.attachments.size());
    const int pending = static_cast<int>(std::count_if(send.attachments.begin(), send.attachments.end(), inFlight));
    // Uploads in progress take precedence over failures, and a failed file counts as done. With
    // one uploaded, one failed and one waiting, the phase is Uploading 2 of 3; if the last one
    // then uploads, it becomes NeedsAttention with 1.
    if (pending > 0) {
        return {SendPhase::Uploading{total - pending, total}};
    }
    const int failed = static_cast<int>(std::count_if(send.attachments.begin(), send.attachments.end(),
        [](const PendingAttachment& a) { return a.state.isFailed(); }));
    // Once the failures are abandoned the send is Ready without those files. A send with no
    // attachments gets there at once.
    if (failed > 0 && !send.abandonedFailures) {
        return {SendPhase::NeedsAttention{failed}};
    }
    return {SendPhase::Ready{}};
}

// False again once deliveredAt is set, so a caller that checks it does not deliver the same send
// twice.
bool canDeliver(const PendingSend& send) { return std::holds_alternative<SendPhase::Ready>(sendPhase(send).value); }

// Skips files that have not uploaded and does not look at the phase, so the list is complete only
// once canDeliver holds.
std::vector<AttachedThing> deliverable(const PendingSend& send) {
    std::vector<AttachedThing> out;
    for (const PendingAttachment& a : send.attachments) {
        if (const auto* up = std::get_if<AttachmentSendState::Uploaded>(&a.state.value)) {
            out.push_back(AttachedThing{up->name, up->url, up->mime, up->kind, up->path});
        }
    }
    return out;
}

bool isThisSend(const PendingSend& send, std::string_view message) {
    if (message == send.text) {
        return true;
    }
    if (send.deliveredText && message == *send.deliveredText) {
        return true;
    }
    // The file list after the note is not compared. Without attachments the prefix is not tried,
    // and only an exact match counts.
    return !send.attachments.empty() && message.starts_with(attachmentNote(send));
}

// The result can pass 1, because equal texts cannot be told apart: a send "ok" against "ok", "ok"
// and "no" gives 2.
int countLike(const PendingSend& send, const std::vector<std::string>& messages) {
    return static_cast<int>(
        std::count_if(messages.begin(), messages.end(), [&](const std::string& m) { return isThisSend(send, m); }));
}

std::optional<std::string> sendStatusLine(const PendingSend& send, bool offline) {
    const SendPhase phase = sendPhase(send);
    // Being offline matters only while uploads are unfinished; a Ready send shows no line, and
    // failures are reported online or offline.
    if (std::holds_alternative<SendPhase::Uploading>(phase.value) && offline) {
        return "Waiting for a connection";
    }
    if (const auto* attention = std::get_if<SendPhase::NeedsAttention>(&phase.value)) {
        if (attention->failed == 1) {
            return "1 attachment didn\u2019t send";
        }
        return std::to_string(attention->failed) + " attachments didn\u2019t send";
    }
    return std::nullopt;
}

std::set<std::string> workingSendTaskIds(const std::vector<PendingSend>& sends) {
    std::set<std::string> out;
    for (const PendingSend& send : sends) {
        if (isWorking(send)) {
            out.insert(send.taskId);
        }
    }
    return out;
}

// Wider than isWorking: a send that needs attention also counts, as it is still undelivered. An
// empty list gives false.
bool queueOutranksRun(const std::vector<PendingSend>& sends) {
    return std::any_of(sends.begin(), sends.end(),
        [](const PendingSend& s) { return !std::holds_alternative<SendPhase::Delivered>(sendPhase(s).value); });
}

// False in just one situation: sends are queued, the run is not live and nothing is folding.
bool runLineAllowed(const std::vector<PendingSend>& sends, bool runIsLive, bool folding) {
    return folding || sends.empty() || runIsLive;
}

std::map<std::string, std::int64_t> workingSendTaskTimes(const std::vector<PendingSend>& sends) {
    std::map<std::string, std::int64_t> out;
    for (const PendingSend& send : sends) {
        if (!isWorking(send)) {
            continue;
        }
        const std::int64_t time = send.intentAt.value_or(send.createdAt);
        // Starting each task at 0 lets max serve as both floor and comparison. Sends at 100 and
        // 250 for one task give 250, and a lone send at -5 gives 0.
        auto [it, inserted] = out.try_emplace(send.taskId, 0);
        it->second = std::max(it->second, time);
    }
    return out;
}

}  // namespace quillmere::core
