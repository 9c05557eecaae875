#pragma once
// The rule book of runnable chat code blocks: which blocks can be run, the command document that
// belongs to a block, what the block shows (phase, button, words, tone), the input row, typed text
// and special keys, refusals, invisible characters, and the result text sent back to the agent. The
// code blocks of a message are found beside the Markdown parser, in core/canvas/CodeBlocks.h. Every function is pure:
// the caller passes the current time (Int64 ms).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/CommandDoc.h"

namespace quillmere::core::CommandBlock {

inline constexpr std::int64_t COMMAND_MAX_CHARS = 8000;  // UTF-16 code units
inline constexpr std::int64_t COMMAND_MAX = 8000;
inline constexpr std::int64_t COMMAND_EXPIRY_MS = 120000;
inline constexpr std::int64_t EXPIRE_AFTER_MS = 130000;  // the expiry plus 10 s of grace
inline constexpr std::int64_t COMMAND_RESTART_EXPIRY_MS = 600000;
inline constexpr std::int64_t INPUT_WAIT_MS = 600000;
inline constexpr std::int64_t RESULT_OUTPUT_MAX = 4000;  // UTF-16 code units
inline constexpr std::string_view COMMAND_BUSY_REASON = "A command is already running on this task";
inline constexpr std::string_view COMMAND_NOT_RUNNING_REASON = "This command is not running";
inline constexpr std::string_view SHELL_LANGS[] = {"bash", "sh", "zsh", "shell", "console"};

struct Key {
    std::string_view name;
    std::string_view data;  // what is sent to the command for the key
};
inline constexpr Key KEYS[] = {
    {"Tab", "\t"},
    {"Ctrl-C", "\x03"},
    {"Ctrl-D", "\x04"},
    {"Esc", "\x1b"},
    {"Space", " "},
    {"↑", "\x1b[A"},
    {"↓", "\x1b[B"},
    {"←", "\x1b[D"},
    {"→", "\x1b[C"},
};

// What the client knows of its latest request for a block before the document shows it.
struct Local {
    std::string command_id;
    std::int64_t at = 0;
    bool stopping = false;
    std::optional<CommandError> refused;  // the request was refused with this error
    Local() = default;
    Local(std::string commandId, std::int64_t at_, bool stopping_, std::optional<CommandError> refused_ = std::nullopt)
        : command_id(std::move(commandId)), at(at_), stopping(stopping_), refused(refused_) { }
    bool operator==(const Local&) const = default;
};

// Raw texts through toString / fromString<E>; none has a catch-all case.
enum class Phase { idle, waiting, running, ended };
enum class Tone { ok, fail, stopped, info, ask };  // colours the status words
enum class Button { play, stop };

}  // namespace quillmere::core::CommandBlock

template <> struct quillmere::core::wire::EnumTable<quillmere::core::CommandBlock::Phase> {
    using E = quillmere::core::CommandBlock::Phase;
    static constexpr std::array entries{std::pair{E::idle, std::string_view("idle")},
        std::pair{E::waiting, std::string_view("waiting")}, std::pair{E::running, std::string_view("running")},
        std::pair{E::ended, std::string_view("ended")}};
    static constexpr std::optional<E> fallback = std::nullopt;
};

template <> struct quillmere::core::wire::EnumTable<quillmere::core::CommandBlock::Tone> {
    using E = quillmere::core::CommandBlock::Tone;
    static constexpr std::array entries{std::pair{E::ok, std::string_view("ok")},
        std::pair{E::fail, std::string_view("fail")}, std::pair{E::stopped, std::string_view("stopped")},
        std::pair{E::info, std::string_view("info")}, std::pair{E::ask, std::string_view("ask")}};
    static constexpr std::optional<E> fallback = std::nullopt;
};

template <> struct quillmere::core::wire::EnumTable<quillmere::core::CommandBlock::Button> {
    using E = quillmere::core::CommandBlock::Button;
    static constexpr std::array entries{
        std::pair{E::play, std::string_view("play")}, std::pair{E::stop, std::string_view("stop")}};
    static constexpr std::optional<E> fallback = std::nullopt;
};

namespace quillmere::core::CommandBlock {

struct View {
    Phase phase = Phase::idle;
    Button button = Button::play;
    bool disabled = false;
    std::optional<std::string> words;
    std::optional<Tone> tone;
    bool canSend = false;
    bool operator==(const View&) const = default;
};

struct Typing {
    bool show = false;
    bool waiting = false;
    bool hidden = false;
    std::string placeholder;
    std::vector<std::string> keys;
    std::optional<std::string> hint;
    bool operator==(const Typing&) const = default;
};

struct SentInput {
    std::string id;  // a time-ordered id
    bool hidden = false;
    std::string shown;
    bool operator==(const SentInput&) const = default;
};

namespace Words {
inline constexpr std::string_view play = "Run on your Mac";
inline constexpr std::string_view stop = "Stop";
inline constexpr std::string_view copy = "Copy";
inline constexpr std::string_view copied = "Copied";
inline constexpr std::string_view waiting = "Waiting for your Mac…";
inline constexpr std::string_view running = "Running…";
inline constexpr std::string_view waitingForYou = "Waiting for you";
inline constexpr std::string_view restarting = "Your Mac is restarting. This starts in a moment.";
inline constexpr std::string_view done = "Done";
inline constexpr std::string_view stopped = "Stopped";
inline constexpr std::string_view truncated = "Earlier output is not shown.";
inline constexpr std::string_view sendResult = "Send result";
inline constexpr std::string_view sent = "Sent";
inline constexpr std::string_view output = "Output";
inline constexpr std::string_view typeHere = "Type into this command";
inline constexpr std::string_view answerHere = "Type your answer";
inline constexpr std::string_view passwordHere = "Password, hidden";
inline constexpr std::string_view keysHere = "Type, or use the keys below";
inline constexpr std::string_view enter = "Enter";
inline constexpr std::string_view sending = "Sending…";
inline constexpr std::string_view hiddenNote = "Hidden. Your Mac does not show it, and the agent never sees it.";
inline constexpr std::string_view showTyped = "Show what I type";
inline constexpr std::string_view hideTyped = "Hide what I type";
inline constexpr std::string_view ended = "This command has ended.";

std::string_view error(CommandError e);
std::string exitCode(std::int64_t code);
std::string stopsAt(std::string_view clock);
}  // namespace Words

bool isShellLang(const std::optional<std::string>& lang);
bool canPlay(const std::optional<std::string>& lang, const std::string& text, const std::optional<std::string>& role);

std::optional<CommandDoc> newestFor(const std::vector<CommandDoc>& docs, const CommandSource& source);
std::int64_t expireAfterMs(const CommandDoc& doc);

View view(const std::optional<CommandDoc>& doc, const std::optional<Local>& local, std::int64_t now);
Typing typing(const std::optional<CommandDoc>& doc, const std::function<std::string(std::int64_t)>& clock);
std::vector<SentInput> inFlight(const std::vector<SentInput>& sent, const std::optional<std::string>& applied);
std::optional<CommandError> refusal(const std::optional<std::string>& reason, const std::optional<std::string>& toast);

std::optional<std::string> keyData(std::string_view name);
std::string lineData(std::string_view line);
std::string revealInvisible(std::string_view text);
std::optional<std::string> typedWords(const std::optional<CommandInputs>& inputs);

std::string sendResultText(const std::string& command, CommandState state, std::optional<std::int64_t> exitCode,
    std::optional<CommandError> error, const std::string& output, bool outputTruncated,
    const std::optional<CommandInputs>& inputs);
std::string sendResultText(const std::string& command, const CommandDoc& doc);

}  // namespace quillmere::core::CommandBlock
