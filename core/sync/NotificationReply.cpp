/*
 * Turns a notification's payload and the person's answer to it into a mutation.
 * Target::fromUserInfo reads the payload, text cleans a typed reply, and mutation or decision
 * joins the target to the answer with the caller's id, time and device. No state is kept between
 * calls, and neither builder looks at sealing, so the caller has to ask shouldSeal itself.
 */
#include "core/sync/NotificationReply.h"

#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"

#include <charconv>

namespace quillmere::core::NotificationReply {

namespace {

const std::string* nonEmptyText(const JSONObject& payload, std::string_view key) {
    const auto it = payload.find(key);
    if (it == payload.end()) return nullptr;
    const auto* text = it->second.stringValue();
    return text && !text->empty() ? text : nullptr;
}

// A decimal 64-bit integer: an optional sign, then digits, nothing else.
std::optional<std::int64_t> decimal(std::string_view text) {
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    // from_chars takes a minus but no plus, hence the plus stripped above. Without this check
    // "+-5" would then pass as -5.
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops quietly at the first non-digit, so "12a" is caught only by the end check;
    // overflow sets error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Target> Target::fromUserInfo(const JSONObject& userInfo) {
    const auto* task = nonEmptyText(userInfo, "task_id");
    if (!task) return std::nullopt;
    const auto* run = nonEmptyText(userInfo, "run_id");
    if (!run) return std::nullopt;
    Target target{*task, *run, std::nullopt, false, std::nullopt};
    if (const auto* uid = nonEmptyText(userInfo, "uid")) target.uid = *uid;
    // An unusable seq doesn't reject the target: a typed reply still works, and only decision
    // refuses it.
    if (const auto it = userInfo.find("seq"); it != userInfo.end()) {
        if (const auto* text = it->second.stringValue())
            target.seq = decimal(*text);
        else if (const auto number = it->second.doubleValue())
            target.seq = toInt64(*number, IntRounding::exact);
    }
    if (const auto it = userInfo.find("enc"); it != userInfo.end()) {
        const auto* text = it->second.stringValue();
        // Only the string "1" counts; a number 1 leaves this false.
        target.sealed = text && *text == "1";
    }
    return target;
}

std::optional<std::string> text(std::string_view reply) {
    auto trimmed = core::text::trimmedWhitespace(reply);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

Mutation mutation(const Target& target, const std::string& text, std::int64_t intentTs, const std::string& deviceId,
    const std::string& id) {
    // Outbox::enqueue takes just verb, arguments and time, and assigns its own id and seq.
    return Mutation{id, MutationVerb::agentMessage,
        JSONObject{{"task_id", JSONValue(target.taskId)}, {"run_id", JSONValue(target.runId)},
            {"text", JSONValue(text)}, {"images", JSONValue(JSONArray{})}, {"files", JSONValue(JSONArray{})}},
        intentTs, deviceId, 0};
}

std::optional<Mutation> decision(
    const Target& target, bool approve, std::int64_t intentTs, const std::string& deviceId, const std::string& id) {
    if (!target.seq || *target.seq <= 0) return std::nullopt;
    return Mutation{id, MutationVerb::approvalDecide,
        JSONObject{{"task_id", JSONValue(target.taskId)}, {"run_id", JSONValue(target.runId)},
            {"seq", JSONValue(*target.seq)}, {"decision", JSONValue(approve ? "approve" : "deny")}},
        intentTs, deviceId, 0};
}

bool shouldSeal(const Target& target, const SealContext& seals) {
    // With no callback set, the payload's flag alone decides.
    return target.sealed || (seals.sealed && seals.sealed());
}

}  // namespace quillmere::core::NotificationReply
