/*
 * Answers the voice desk's questions about a run and its log: whether it is working or live, what
 * it waits on, and what was said last. The run's state is judged by the shared rules in
 * DeviceDeskText. The two static readers take the whole item list and do not depend on its being
 * sorted by seq.
 */
#include "core/voice/DeskRecords.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "core/documents/JSONNumber.h"
#include "core/text/TextRules.h"
#include "core/voice/DeviceDeskText.h"

namespace quillmere::core {

bool DeviceRun::isWorking() const { return DeviceDeskText::runWorking(state, pending_seq, background_count); }

bool DeviceRun::isLive() const {
    const auto& live = DeviceDeskText::liveRunStates;
    return std::find(live.begin(), live.end(), state) != live.end();
}

std::optional<PendingAsk> DeviceItem::pending(
    const std::optional<DeviceRun>& run, const std::vector<DeviceItem>& items) {
    if (!run || !run->pending_seq) return std::nullopt;
    const auto it =
        std::find_if(items.begin(), items.end(), [&](const DeviceItem& i) { return i.seq == *run->pending_seq; });
    // An ask whose status has moved on from "pending" is over, even if the run still names its
    // seq.
    if (it == items.end() || it->status != "pending") return std::nullopt;
    if (it->kind == "approval")
        return PendingAsk{run->id, *run->pending_seq, "approval", it->approval_tool.value_or("a tool"),
            DeviceDeskText::slice(it->approval_input.value_or(""), 300)};
    if (it->kind == "question")
        return PendingAsk{run->id, *run->pending_seq, "question",
            DeviceDeskText::slice(it->question ? *it->question : it->text.value_or(""), 500), std::nullopt};
    return std::nullopt;
}

std::vector<DeviceSnapshot::Message> DeviceItem::recent(const std::vector<DeviceItem>& items) {
    std::vector<const DeviceItem*> order;
    for (const DeviceItem& i : items) order.push_back(&i);
    // Newest first, so the loop can stop as soon as it has enough messages. Pointers are sorted to
    // avoid copying the items.
    std::stable_sort(
        order.begin(), order.end(), [](const DeviceItem* a, const DeviceItem* b) { return a->seq > b->seq; });
    std::vector<DeviceSnapshot::Message> out;
    for (const DeviceItem* i : order) {
        if (out.size() >= static_cast<std::size_t>(DeviceDeskText::recentMessages)) break;
        // A message still streaming would be quoted half finished, so it is left out and takes no
        // place in the count.
        if (i->kind != "message" || !i->text || i->status == "streaming") continue;
        const std::string text = text::trimmedWhitespace(*i->text);
        if (text.empty()) continue;
        out.push_back(
            {i->role == "user" ? "user" : "assistant", DeviceDeskText::slice(text, DeviceDeskText::messageChars)});
    }
    // Collected newest first, but the snapshot's messages run oldest first.
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace quillmere::core
