// The voice desk's limits, fixed sentences and pure text rules: the call's opening instructions,
// the canvas as an outline with a change sentence, section reads and searches of the canvas, the
// judges of the voice model's own words, speakable replies and the results of the read tools.
// Texts are UTF-8; every length counts UTF-16 units.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/documents/JSONValue.h"
#include "core/voice/DeskRecords.h"

namespace quillmere::core::DeviceDeskText {

inline constexpr std::int64_t appendMaxChars = 1500;
inline constexpr std::int64_t canvasChars = 60000;
inline constexpr std::int64_t recentMessages = 10;
inline constexpr std::int64_t messageChars = 700;
inline constexpr std::int64_t sectionChars = 3000;
inline constexpr std::int64_t findHits = 6;
inline constexpr double idleCloseMs = 180000;
inline constexpr double idleGoodbyeMs = 8000;

inline constexpr std::array<std::string_view, 8> clientEvents{"session.close", "session.input_audio.mute",
    "session.input_audio.unmute", "session.instructions.append", "session.thinking.append", "session.commentary.append",
    "response.item.create", "response.create"};
inline constexpr std::array<std::string_view, 4> responseEvents{
    "response.output_item.done", "response.completed", "response.incomplete", "response.failed"};
inline constexpr std::array<std::string_view, 3> terminalRunStates{"succeeded", "failed", "stopped"};
inline constexpr std::array<std::string_view, 4> liveRunStates{"queued", "starting", "running", "awaiting_input"};

// The instruction sentences the desk pushes into a call, by key ("recentFollows", "idleGoodbye" ...).
const std::map<std::string_view, std::string_view>& lines();
// Words a canvas search ignores.
const std::unordered_set<std::string_view>& stopWords();

std::string slice(std::string_view text, std::int64_t limit);
std::string clip(std::string_view text, std::int64_t limit);
std::string describeAgentState(const std::optional<std::string>& state);
// The runs of [a-z0-9] in the text lower-cased (any other character separates words).
std::vector<std::string> canvasWords(std::string_view text);
std::string straightQuotes(std::string_view text);
bool claimsDone(std::string_view words);
bool reportsChange(std::string_view words);
bool announcesBackendWork(std::string_view words);

// The two judges of the model's words, for judging a growing text piece by piece. No match of
// either is longer than judgeMatchUnits (the longest, "it has been already finished", is 28).
enum class WordsRule { claimsDone, announcesBackendWork };
inline constexpr std::int64_t judgeMatchUnits = 40;
// A match of the rule starting in region, which follows context; context is read only for the word
// boundary before a match.
bool matchesAfter(WordsRule rule, std::string_view context, std::string_view region);
// A match of the rule at the very start of the words.
bool matchesAtStart(WordsRule rule, std::string_view words);
bool runWorking(
    std::string_view state, std::optional<std::int64_t> pendingSeq, std::optional<std::int64_t> backgroundCount);
std::string speakableReply(std::string_view reply);
std::string toolPhrase(const std::optional<std::string>& title, const std::optional<std::string>& subtype);
// "Voice session · 3m 05s · 2 handoffs". Seconds that are negative or not a number read as 0.
std::string voiceSummaryLine(double seconds, std::int64_t handoffs);
std::string minutesWarning(const std::optional<std::string>& period);

// ---- the canvas --------------------------------------------------------------------------------

// A part of the canvas from one heading to the next; level 0 and an empty heading for the text
// before the first heading.
struct CanvasSection {
    std::string heading;
    std::int64_t level = 0;
    std::vector<std::string> lines;  // the non-blank lines, without trailing white space
    bool operator==(const CanvasSection&) const = default;
};

std::vector<CanvasSection> canvasSections(std::string_view text);
std::string outlineOf(std::string_view text);
// One sentence of what was added, updated and removed, or "" when nothing was.
std::string canvasChangeLine(std::string_view before, std::string_view after);

struct SectionRead {
    std::string heading;
    std::string text;
    std::int64_t part = 1;
    std::int64_t parts = 1;
    bool operator==(const SectionRead&) const = default;
};

struct CanvasHit {
    std::string section;
    std::string text;
    bool operator==(const CanvasHit&) const = default;
};

// The index of the section a spoken or typed name designates, or -1.
std::int64_t sectionIndex(const std::vector<CanvasSection>& sections, std::string_view name);
// A part number that is not a number reads part 1; one too large for 64 bits the last part.
std::optional<SectionRead> sectionOf(std::string_view text, std::string_view name, double part);
std::vector<CanvasHit> findInCanvas(std::string_view text, std::string_view query);
JSONObject canvasReadFields(std::string_view text, const std::optional<std::string>& section,
    const std::optional<std::string>& find, const std::optional<double>& part);

// ---- the call ----------------------------------------------------------------------------------

// The opening instructions of a call: the task's summary, then the recent chat in chunks.
std::vector<std::string> seedAppends(const DeviceSnapshot& snapshot, std::string_view userName);
std::string askInstruction(const PendingAsk& pending);

// ---- the read tools' results -------------------------------------------------------------------

JSONValue readTaskResult(const DeviceSnapshot& snapshot, const std::optional<std::string>& section,
    const std::optional<std::string>& find, const std::optional<double>& part);
JSONValue readOtherTaskResult(const DeviceSnapshot& snapshot);
JSONValue searchResult(const std::vector<BoardTask>& tasks, std::string_view query, bool includeCompleted);

}  // namespace quillmere::core::DeviceDeskText
