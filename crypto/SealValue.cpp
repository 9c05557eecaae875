/*
 * Turns plain setting values into the SealJSON trees that get sealed. Lists whose order carries no
 * meaning are sorted first, because array order is part of the canonical text and two orders would
 * give two different texts. cadence is the shared building block that repeatRule and wake nest
 * inside their own objects.
 */
#include "crypto/SealValue.h"

#include "crypto/Utf8.h"

#include <algorithm>

namespace quillmere::crypto::SealValue {
namespace {

SealJSON optionalText(const std::optional<std::string>& text) { return text ? SealJSON(*text) : SealJSON(nullptr); }

}  // namespace

SealJSON cadence(const Cadence& c) {
    SealJSON::Object o;
    o.emplace("kind", c.kind);
    // Days {5, 1, 1} become [1, 1, 5]. A list that is present but empty still writes "days" as [],
    // which differs from leaving the key out.
    if (c.days) {
        std::vector<std::int64_t> days = *c.days;
        std::sort(days.begin(), days.end());
        SealJSON::Array a(days.begin(), days.end());
        o.emplace("days", std::move(a));
    }
    if (c.n) o.emplace("n", *c.n);
    if (c.anchorOn) o.emplace("anchor_on", *c.anchorOn);
    if (c.chance) o.emplace("chance", *c.chance);
    return SealJSON(std::move(o));
}

SealJSON permissionPolicy(const std::string& policy) { return SealJSON(policy); }

SealJSON hostedTool(bool on) { return SealJSON(on); }

SealJSON macToolsOff(const std::optional<std::vector<std::string>>& tools) {
    std::vector<std::pair<std::u16string, std::string>> names;
    if (tools)
        for (const auto& t : *tools) names.emplace_back(toUtf16(t), t);
    // Pairs compare by their UTF-16 text first, so U+1F600 (first unit 0xD83D) comes before
    // U+FF01, the reverse of byte order. The sort must precede unique, which drops only
    // neighbouring equals.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    SealJSON::Array a;
    a.reserve(names.size());
    for (auto& [units, name] : names) a.emplace_back(std::move(name));
    return SealJSON(std::move(a));
}

SealJSON repeatRule(const std::optional<Cadence>& c, bool autoRun) {
    if (!c) return SealJSON(nullptr);
    return SealJSON::object({{"cadence", cadence(*c)}, {"auto_run", autoRun}});
}

SealJSON wake(std::int64_t at, const std::optional<std::string>& day, const std::optional<Cadence>& repeatCadence,
    const std::optional<std::string>& until, std::optional<bool> agent) {
    const SealJSON repeat = repeatCadence
        ? SealJSON::object({{"cadence", cadence(*repeatCadence)}, {"until", optionalText(until)}})
        : SealJSON(nullptr);
    // Unlike the optional fields of a cadence, a missing day is written as null and its key stays.
    // A missing agent and an explicit true give the same value.
    return SealJSON::object(
        {{"at", at}, {"day", optionalText(day)}, {"repeat", repeat}, {"agent", agent.value_or(true)}});
}

}  // namespace quillmere::crypto::SealValue
