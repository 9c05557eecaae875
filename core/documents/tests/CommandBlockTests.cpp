/*
 * Checks the rules behind a command block in a chat message: what the block shows, what may be
 * typed into it, the text that reports a result, and which code blocks can be run. Tests mostly
 * feed a table of named cases to one free function and compare the whole returned value, so an
 * unexpected change in a single field fails the case. Documents start from doc() and are varied
 * through with(), which works on copies. Time comes in as plain numbers or a fake clock, so
 * results do not depend on when or where the tests run.
 */
#include "core/documents/CommandBlock.h"

#include "core/canvas/CodeBlocks.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

using namespace CommandBlock;
// The two ends of the 64-bit range drive the overflow cases: kMax minus kMin does not fit in an
// int64, so an age or a deadline has to be worked out without a plain signed subtraction or
// addition.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Sets just the three fields that most cases depend on. Everything else keeps its CommandDoc
// default, so a case that needs an exit code, an input state or a stop request adds it through
// with().
CommandDoc doc(std::string id, CommandState state, std::int64_t createdAt) {
    CommandDoc d;
    d.id = std::move(id);
    d.state = state;
    d.created_at = createdAt;
    return d;
}

// Takes the document by value, so shared ones such as run and queued stay unchanged between cases.
// The change must accept a reference, or its edits are lost.
template <class F> CommandDoc with(CommandDoc d, F change) {
    change(d);
    return d;
}

// Ends in the single ellipsis character, not three dots. The comparison is exact, so the two
// spellings would not match.
const std::string kWaiting = "Waiting for your Mac…";
const std::string kRunning = "Running…";

// Fills a View in the order phase, button, disabled, words, tone, canSend. The two bools are far
// apart and easy to swap without a compile error, so check their positions when adding a case.
View v(Phase p, Button b, bool disabled, std::optional<std::string> words, std::optional<Tone> tone, bool canSend) {
    View out;
    out.phase = p;
    out.button = b;
    out.disabled = disabled;
    out.words = std::move(words);
    out.tone = tone;
    out.canSend = canSend;
    return out;
}

// Pins the order of the decisions. A refusal held in the local request wins over everything, then
// a local request with no document or a newer one than the document decides, and after that the
// document's own state does.
TEST(CommandBlockView, Decision) {
    // Against this clock a document created at 5 is 999,995 ms old, far past the expiry age, yet a
    // running one must still show as running. Expiry applies to queued documents.
    const std::int64_t now = 1'000'000;
    const View idle = v(Phase::idle, Button::play, false, std::nullopt, std::nullopt, false);
    // The look of a stop asked for before the command has started: back to the play button, but
    // disabled, and without words.
    const View idleDisabled = v(Phase::idle, Button::play, true, std::nullopt, std::nullopt, false);
    const View waiting = v(Phase::waiting, Button::stop, false, kWaiting, Tone::info, false);
    const View running = v(Phase::running, Button::stop, false, kRunning, Tone::info, false);
    // Once a running command is asked to stop, the words stay but the stop button gives way to a
    // disabled play button, so the stop cannot be asked for twice.
    const View runningStopping = v(Phase::running, Button::play, true, kRunning, Tone::info, false);
    // The words come from Words::error rather than a literal, so this checks that the expired
    // error was chosen and not how it is phrased.
    const View expired =
        v(Phase::ended, Button::play, false, std::string(Words::error(CommandError::expired)), Tone::fail, false);
    const View restarting =
        v(Phase::waiting, Button::stop, false, "Your Mac is restarting. This starts in a moment.", Tone::info, false);
    // Created at 5, so a local request made at 10 is newer than this document and one made at 1 is
    // older.
    const CommandDoc run = doc("c1", CommandState::running, 5);
    // Only 50 ms old, well inside the expiry age, so the cases built on it test something other
    // than expiry.
    const CommandDoc queued = doc("c1", CommandState::queued, now - 50);
    // The waiting_for text changes two things at once: the words shown, and the expiry age, which
    // grows from 130000 to 610000 ms.
    auto restart = [](CommandDoc d) { return with(d, [](CommandDoc& x) { x.waiting_for = "restart"; }); };
    // Creation time 0 makes these documents very old, which must not matter once a command has
    // ended.
    auto ended = [](CommandState s, std::optional<std::int64_t> exit, std::optional<CommandError> e) {
        return with(doc("c1", s, 0), [&](CommandDoc& x) {
            x.exit_code = exit;
            x.error = e;
        });
    };

    // In Local the second value is the time of the request, compared with the document's
    // created_at, and the third says that a stop was asked for. A request for another id at 10
    // beats a document created at 10, but loses to one created at 20, and then its stop flag is
    // ignored too.
    struct Case {
        const char* name;
        std::optional<CommandDoc> doc;
        std::optional<Local> local;
        std::int64_t now;
        View want;
    };
    // canSend is true just for ended documents whose command can have run. Busy and expired mean
    // it never started, so there is no result to send, while timeout and no_input still leave one.
    const std::vector<Case> cases = {
        {"refused ends at once", run, Local{"c1", 10, false, CommandError::busy}, now,
            v(Phase::ended, Button::play, false, "Another command is running on this task.", Tone::fail, false)},
        {"refused without document", std::nullopt, Local{"c2", 10, true, CommandError::expired}, now,
            v(Phase::ended, Button::play, false, std::string(Words::error(CommandError::expired)), Tone::fail, false)},
        {"asked, no document yet", std::nullopt, Local{"c1", 10, false}, now, waiting},
        {"stop asked, no document yet", std::nullopt, Local{"c1", 10, true}, now, idleDisabled},
        {"newer request than the document shown", run, Local{"c2", 10, false}, now, waiting},
        {"request at the document's creation time counts as newer", doc("c1", CommandState::running, 10),
            Local{"c2", 10, false}, now, waiting},
        {"newer request being stopped", run, Local{"c2", 10, true}, now, idleDisabled},
        {"older request than the document shown", doc("c1", CommandState::running, 20), Local{"c2", 10, true}, now,
            running},
        {"stopping this command", run, Local{"c1", 10, true}, now, runningStopping},
        {"document asks to stop", with(run, [](CommandDoc& d) { d.stop_requested = true; }), Local{"c1", 1, false}, now,
            runningStopping},
        {"nothing at all", std::nullopt, std::nullopt, now, idle},
        {"running", run, std::nullopt, now, running},
        {"running and waiting for input",
            with(run,
                [](CommandDoc& d) {
                    // The values are waiting, since, hidden and keys. Waiting changes the words
                    // and the tone, while the phase stays running and the stop button stays
                    // usable.
                    d.input = CommandInputState{true, 3, false, false};
                }),
            std::nullopt, now, v(Phase::running, Button::stop, false, "Waiting for you", Tone::ask, false)},
        {"input present but not waiting",
            with(run,
                [](CommandDoc& d) {
                    // Reading single keys without waiting for an answer leaves the view as it is
                    // for a plain running command.
                    d.input = CommandInputState{false, 3, false, true};
                }),
            std::nullopt, now, running},
        {"waiting for input with a stop requested",
            with(run,
                [](CommandDoc& d) {
                    d.input = CommandInputState{true, 3, false, false};
                    // A stop request outranks the wait for input: the block goes back to the
                    // running words with a disabled button and no longer asks for an answer.
                    d.stop_requested = true;
                }),
            std::nullopt, now, runningStopping},
        {"succeeded", ended(CommandState::succeeded, 0, std::nullopt), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Done", Tone::ok, true)},
        {"stopped", ended(CommandState::stopped, 143, std::nullopt), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Stopped", Tone::stopped, true)},
        {"failed with exit code", ended(CommandState::failed, 2, std::nullopt), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Exit code 2", Tone::fail, true)},
        {"failed without exit code", ended(CommandState::failed, std::nullopt, std::nullopt), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Your Mac stopped before this finished.", Tone::fail, true)},
        {"timeout", ended(CommandState::failed, std::nullopt, CommandError::timeout), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Stopped after 30 minutes.", Tone::stopped, true)},
        {"busy cannot be sent", ended(CommandState::failed, std::nullopt, CommandError::busy), std::nullopt, now,
            v(Phase::ended, Button::play, false, "Another command is running on this task.", Tone::fail, false)},
        {"expired cannot be sent", ended(CommandState::failed, std::nullopt, CommandError::expired), std::nullopt, now,
            v(Phase::ended, Button::play, false, std::string(Words::error(CommandError::expired)), Tone::fail, false)},
        {"no input, error wins over success", ended(CommandState::succeeded, 0, CommandError::no_input), std::nullopt,
            now, v(Phase::ended, Button::play, false, "Nobody answered for 10 minutes.", Tone::fail, true)},
        {"queued", queued, std::nullopt, now, waiting},
        {"queued at exactly the expiry age", doc("c1", CommandState::queued, now - 130000), std::nullopt, now, waiting},
        {"queued one millisecond past the expiry age", doc("c1", CommandState::queued, now - 130001), std::nullopt, now,
            expired},
        {"restarting", restart(queued), std::nullopt, now, restarting},
        {"restarting at exactly its expiry age", restart(doc("c1", CommandState::queued, now - 610000)), std::nullopt,
            now, restarting},
        {"restarting one millisecond past", restart(doc("c1", CommandState::queued, now - 610001)), std::nullopt, now,
            expired},
        {"queued with a stop requested", with(queued, [](CommandDoc& d) { d.stop_requested = true; }), std::nullopt,
            now, idleDisabled},
        {"expiry comes before the stop",
            with(doc("c1", CommandState::queued, 0), [](CommandDoc& d) { d.stop_requested = true; }), std::nullopt, now,
            expired},
        {"queued and stopping through the local request", queued, Local{"c1", 1, true}, now, idleDisabled},
        {"created in the future", doc("c1", CommandState::queued, now + 5000), std::nullopt, now, waiting},
        {"age beyond the 64-bit range is expired", doc("c1", CommandState::queued, kMin), std::nullopt, kMax, expired},
        {"negative age beyond the 64-bit range waits", doc("c1", CommandState::queued, kMax), std::nullopt, kMin,
            waiting},
    };
    for (const auto& c : cases) {
        // Compares the complete View and goes on after a failure, so one run lists every broken
        // case by name.
        EXPECT_EQ(view(c.doc, c.local, c.now), c.want) << c.name;
    }
}

// The limits are inclusive: with now at 1,000,000, a document queued at 870,000 is exactly 130000
// ms old and still waits, while one queued at 869,999 has expired.
TEST(CommandBlockView, ExpiryLimits) {
    EXPECT_EQ(expireAfterMs(CommandDoc{}), 130000);
    EXPECT_EQ(expireAfterMs(with(CommandDoc{}, [](CommandDoc& d) { d.waiting_for = "restart"; })), 610000);
    // The match on waiting_for is case-sensitive, so any other spelling gets the short limit.
    EXPECT_EQ(expireAfterMs(with(CommandDoc{}, [](CommandDoc& d) { d.waiting_for = "Restart"; })), 130000);
}

// The first flag of Typing is true for a running command with no stop requested, the second while
// it waits for an answer, and the third when the answer is hidden. The texts and the key list
// follow from the same input state.
TEST(CommandBlockTyping, InputRow) {
    // The short list is also what a block without a document or a running command gets, so the key
    // list is never empty.
    const std::vector<std::string> three = {"Tab", "Ctrl-C", "Ctrl-D"};
    // Offered when the command reads single keys. The order is the display order and differs from
    // the order of KEYS.
    const std::vector<std::string> nine = {"↑", "↓", "←", "→", "Tab", "Esc", "Space", "Ctrl-C", "Ctrl-D"};
    // Records the times the formatter is asked for, so the test can also prove when it is not
    // called.
    std::vector<std::int64_t> asked;
    // Stands in for the local time format. It returns the number itself, which keeps the expected
    // texts free of time zones and locales.
    auto clock = [&asked](std::int64_t at) {
        asked.push_back(at);
        return "t" + std::to_string(at);
    };
    const CommandDoc run = doc("c1", CommandState::running, 0);
    // Puts an input state on a copy of the running document, in the order waiting, since, hidden,
    // keys.
    auto input = [&](CommandInputState in) { return with(run, [&](CommandDoc& d) { d.input = in; }); };
    struct Case {
        const char* name;
        std::optional<CommandDoc> doc;
        Typing want;
    };
    // The deadline is since plus 600000 ms, so 1000 gives 601000. Starting from kMax - 5 the sum
    // would overflow and is held at kMax instead. A hidden answer takes over both the placeholder
    // and the note, even though keys and a start time are present.
    const std::vector<Case> cases = {
        {"no document", std::nullopt, {false, false, false, "Type into this command", three, std::nullopt}},
        {"queued", doc("c1", CommandState::queued, 0),
            {false, false, false, "Type into this command", three, std::nullopt}},
        {"stop requested", with(run, [](CommandDoc& d) { d.stop_requested = true; }),
            {false, false, false, "Type into this command", three, std::nullopt}},
        {"running", run, {true, false, false, "Type into this command", three, std::nullopt}},
        {"reads keys, not waiting", input({false, std::nullopt, false, true}),
            {true, false, false, "Type into this command", nine, std::nullopt}},
        {"waiting for an answer", input({true, 1000, false, false}),
            {true, true, false, "Type your answer", three, "Stops at t601000 if nobody answers."}},
        {"waiting with keys, no since", input({true, std::nullopt, false, true}),
            {true, true, false, "Type, or use the keys below", nine, std::nullopt}},
        {"password with keys", input({true, 1000, true, true}),
            {true, true, true, "Password, hidden", nine,
                "Hidden. Your Mac does not show it, and the agent never sees it."}},
        {"wait end beyond the 64-bit range", input({true, kMax - 5, false, false}),
            {true, true, false, "Type your answer", three,
                "Stops at t" + std::to_string(kMax) + " if nobody answers."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typing(c.doc, clock), c.want) << c.name;
    }
    // Exactly two cases need a formatted time. A wait without a start time and a password both
    // leave the clock alone, so an extra entry here means a deadline was formatted and thrown
    // away.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{601000, kMax}));
}

// The message is built in a fixed order: the lead, the command in a bash fence, the outcome, a
// sentence about typed input if there was any, then the output in a plain fence if something is
// left of it. The texts are compared to the last line feed.
TEST(CommandBlockResult, GoldenTexts) {
    const std::string fence3 = "```";
    struct Case {
        const char* name;
        std::string command;
        CommandState state;
        std::optional<std::int64_t> exit;
        std::optional<CommandError> error;
        std::string output;
        bool truncated;
        std::optional<CommandInputs> inputs;
        std::string want;
    };
    // The limit keeps the last 4000 units, so the cut drops the first half of the emoji's
    // surrogate pair. The half left over cannot be encoded and becomes U+FFFD.
    const std::string cut = "\U0001F600" + std::string(3999, 'x');  // 4001 UTF-16 code units
    // A stopped command reports its error if it has one and otherwise says it was stopped,
    // ignoring exit code 143. For other states an exit code beats the error. A fence is one longer
    // than the longest backquote run inside it and at least three, so a run of four gives five.
    // Final line feeds are dropped, but a final carriage return and line feed stay. The lead about
    // earlier output appears for the truncated flag as well as for a cut made here.
    const std::vector<Case> cases = {
        {"stopped with an exit code", "sleep 100", CommandState::stopped, 143, std::nullopt, "", false, std::nullopt,
            "I ran this myself:\n```bash\nsleep 100\n```\nI stopped it."},
        {"stopped by timeout", "sleep 9999", CommandState::stopped, 143, CommandError::timeout, "  \n", false,
            std::nullopt, "I ran this myself:\n```bash\nsleep 9999\n```\nStopped after 30 minutes."},
        {"failed with exit code, typed once, final line feeds dropped", "ls x", CommandState::failed, 2, std::nullopt,
            "ls: x: No such file\n\n", false, CommandInputs{1, 0},
            "I ran this myself:\n```bash\nls x\n```\nExit code 2.\nI typed into it once.\n```\nls: x: No such "
            "file\n```"},
        {"exit code wins over an error", "make", CommandState::failed, 1, CommandError::lost, "", false, std::nullopt,
            "I ran this myself:\n```bash\nmake\n```\nExit code 1."},
        {"no exit code", "true", CommandState::succeeded, std::nullopt, std::nullopt, "", false, CommandInputs{0, 0},
            "I ran this myself:\n```bash\ntrue\n```\nDone"},
        {"lost without exit code", "x", CommandState::failed, std::nullopt, std::nullopt, "", false, std::nullopt,
            "I ran this myself:\n```bash\nx\n```\nYour Mac stopped before this finished."},
        {"fences longer than any backquote run", "echo ````x````", CommandState::succeeded, 0, std::nullopt,
            "a ``` b\n", false, CommandInputs{3, 3},
            "I ran this myself:\n`````bash\necho ````x````\n`````\nExit code 0.\nI typed into it 3 times, all "
            "hidden.\n````\na ``` b\n````"},
        {"final carriage return and line feed stay", "printf", CommandState::succeeded, 0, std::nullopt, "done\r\n",
            false, std::nullopt, "I ran this myself:\n```bash\nprintf\n```\nExit code 0.\n```\ndone\r\n\n```"},
        {"truncated flag gives the lead", "tail", CommandState::succeeded, 0, std::nullopt, "last\n", true,
            std::nullopt,
            "I ran this myself:\n```bash\ntail\n```\nExit code 0.\n```\n(earlier output left out)\nlast\n```"},
        {"cut inside a surrogate pair", "yes", CommandState::succeeded, 0, std::nullopt, cut, false, std::nullopt,
            "I ran this myself:\n```bash\nyes\n```\nExit code 0.\n```\n(earlier output left out)\n\uFFFD" +
                std::string(3999, 'x') + "\n```"},
        {"exactly at the output limit nothing is cut", "yes", CommandState::succeeded, 0, std::nullopt,
            std::string(4000, 'y'), false, std::nullopt,
            "I ran this myself:\n```bash\nyes\n```\nExit code 0.\n```\n" + std::string(4000, 'y') + "\n```"},
        {"kept tail of white space only gives no block", "yes", CommandState::succeeded, 0, std::nullopt,
            "z" + std::string(4000, ' '), false, std::nullopt, "I ran this myself:\n```bash\nyes\n```\nExit code 0."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sendResultText(c.command, c.state, c.exit, c.error, c.output, c.truncated, c.inputs), c.want)
            << c.name;
    }

    // The overload that takes a document must give the same text as passing its fields one by one.
    // The error stays unset here, which matches the nullopt in the second call.
    CommandDoc d = doc("c1", CommandState::failed, 0);
    // Differs from the "ls" passed in, so the comparison fails if the document's own command is
    // used instead of the argument.
    d.command = "ignored: the caller gives the command";
    d.exit_code = 2;
    d.output = "out";
    d.output_truncated = true;
    d.inputs = CommandInputs{2, 1};
    EXPECT_EQ(sendResultText("ls", d),
        sendResultText("ls", CommandState::failed, 2, std::nullopt, "out", true, CommandInputs{2, 1}));
}

// Zero, negative and absent counts all give no sentence. Once and twice are words, higher counts
// are digits.
TEST(CommandBlockText, TypedWords) {
    struct Case {
        std::optional<CommandInputs> in;
        std::optional<std::string> want;
    };
    // "All hidden" needs the two counts to be equal and more than one. A hidden count above the
    // total, as in 4 and 9, is printed as it stands and not capped.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {CommandInputs{0, 0}, std::nullopt},
        {CommandInputs{-1, 0}, std::nullopt},
        {CommandInputs{1, 0}, "I typed into it once."},
        {CommandInputs{1, 1}, "I typed into it once, hidden."},
        {CommandInputs{2, 2}, "I typed into it twice, all hidden."},
        {CommandInputs{2, 0}, "I typed into it twice."},
        {CommandInputs{3, 1}, "I typed into it 3 times, 1 hidden."},
        {CommandInputs{4, 9}, "I typed into it 4 times, 9 hidden."},
    };
    for (const auto& c : cases) {
        // An absent value prints as -99, which cannot be confused with the -1 used in one of the
        // cases.
        EXPECT_EQ(typedWords(c.in), c.want) << (c.in ? c.in->count : -99);
    }
}

// Characters that would not be seen are replaced by their code point in brackets, with four hex
// digits. Tab and line feed stay because they lay out the text, but a carriage return is shown.
TEST(CommandBlockText, RevealInvisible) {
    struct Case {
        std::string in, want;
    };
    // Many rows sit at the edges of a range: U+2064 and U+2066 are replaced while U+2065 between
    // them is not, and U+009F is replaced while U+00A0 stays. The row with the zero byte passes
    // its length, since a plain literal would end at that byte. A byte that is not valid UTF-8
    // turns into U+FFFD.
    const std::vector<Case> cases = {
        {"", ""},
        {"a\u200Bb", "a⟨U+200B⟩b"},
        {"\a", "⟨U+0007⟩"},
        {std::string("x\0y", 3), "x⟨U+0000⟩y"},
        {"tab\there\nline", "tab\there\nline"},
        {"crlf\r\n", "crlf⟨U+000D⟩\n"},
        {"\x1b[31m", "⟨U+001B⟩[31m"},
        {"\x7f\u0085\u009f\u00a0", "⟨U+007F⟩⟨U+0085⟩⟨U+009F⟩\u00a0"},
        {"\u061C\u200F\u200A", "⟨U+061C⟩⟨U+200F⟩\u200A"},
        {"\u202A\u202E\u202F", "⟨U+202A⟩⟨U+202E⟩\u202F"},
        {"\u2060\u2064\u2065\u2066\u2069\u206A", "⟨U+2060⟩⟨U+2064⟩\u2065⟨U+2066⟩⟨U+2069⟩\u206A"},
        {"\uFEFFé😀", "⟨U+FEFF⟩é😀"},
        {"bad \xff byte", "bad \uFFFD byte"},
        {"\b\v\x1f ~\u00A0", "⟨U+0008⟩⟨U+000B⟩⟨U+001F⟩ ~\u00A0"},
        {"\u061B\u061D\u200A\u2028\u2029", "\u061B\u061D\u200A\u2028\u2029"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(revealInvisible(c.in), c.want) << c.in;
    }
}

// A line is sent as a terminal expects it: line ends become a carriage return, and one more is
// added at the end to submit it.
TEST(CommandBlockText, LineAndKeyData) {
    EXPECT_EQ(lineData("a\r\nb\nc"), "a\rb\rc\r");
    EXPECT_EQ(lineData(""), "\r");
    EXPECT_EQ(lineData("\r"), "\r\r");
    // The pair in the middle counts as one line end, so this reads as three line ends, plus the
    // final carriage return: four in all. Replacing the two characters separately would give five.
    EXPECT_EQ(lineData("\n\r\n\n"), "\r\r\r\r");
    EXPECT_EQ(lineData("p\u200Bw"), "p\u200Bw\r");
    // Control, zero-width and bidirectional characters are sent as typed.
    EXPECT_EQ(lineData("\u202Eab\x03\t\u2066\uFEFF"), "\u202Eab\x03\t\u2066\uFEFF\r");

    // Listed in the order of KEYS, because the loop compares by index. The arrows are the usual
    // terminal escape sequences, with D for left and C for right.
    const std::vector<std::pair<std::string, std::string>> keys = {{"Tab", "\t"}, {"Ctrl-C", "\x03"},
        {"Ctrl-D", "\x04"}, {"Esc", "\x1b"}, {"Space", " "}, {"↑", "\x1b[A"}, {"↓", "\x1b[B"}, {"←", "\x1b[D"},
        {"→", "\x1b[C"}};
    // Must stop the test on a mismatch, as the loop below uses the same index for both lists and
    // could read past the end of KEYS.
    ASSERT_EQ(std::size(KEYS), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(KEYS[i].name, keys[i].first) << i;
        EXPECT_EQ(keyData(keys[i].first), keys[i].second) << keys[i].first;
    }
    // Names are matched exactly. An unknown one gives no value rather than an empty text.
    EXPECT_EQ(keyData("tab"), std::nullopt);
}

// Three conditions must hold together: a shell language, a role of exactly "assistant", and text
// that is not blank and not over 8000 UTF-16 units. The language is trimmed and compared without
// case, the role is not.
TEST(CommandBlockRules, CanPlay) {
    const std::optional<std::string> assistant = "assistant";
    struct Case {
        const char* name;
        std::optional<std::string> lang;
        std::string text;
        std::optional<std::string> role;
        bool want;
    };
    const std::vector<Case> cases = {
        {"capitalised language with white space", " Bash\n", "ls", assistant, true},
        {"every shell word", "console", "ls", assistant, true},
        {"zsh", "ZSH", "ls", assistant, true},
        {"user role", "bash", "ls", "user", false},
        {"role in capitals", "bash", "ls", "Assistant", false},
        {"no role", "bash", "ls", std::nullopt, false},
        {"no language", std::nullopt, "ls", assistant, false},
        {"other language", "python", "print(1)", assistant, false},
        {"spaces only", "sh", "  \n\t ", assistant, false},
        {"at the limit", "sh", std::string(8000, 'a'), assistant, true},
        {"one unit over", "sh", std::string(8001, 'a'), assistant, false},
        {"astral characters count twice", "sh",
            [] {
                std::string s;
                // Each emoji is two UTF-16 units, so 4000 of them make exactly 8000. Counting
                // UTF-8 bytes would give 16000 and wrongly refuse the text.
                for (int i = 0; i < 4000; ++i) s += "😀";
                return s;
            }(),
            assistant, true},
        {"astral characters one unit over", "sh",
            [] {
                // The extra letter brings the total to 8001 units, one over the limit, though it
                // is just 4001 characters.
                std::string s = "a";
                for (int i = 0; i < 4000; ++i) s += "😀";
                return s;
            }(),
            assistant, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canPlay(c.lang, c.text, c.role), c.want) << c.name;
    }
    EXPECT_FALSE(isShellLang(std::nullopt));
    // Trimming affects the ends alone, so a space inside the name keeps it from matching.
    EXPECT_FALSE(isShellLang("ba sh"));
}

// Blocks are numbered from 0 in reading order, including those inside quotes at any depth shown
// here. A fence that opens on a list item's line is not counted and uses up no number.
TEST(CommandBlockRules, CodeBlocksOfAMessage) {
    EXPECT_TRUE(codeBlocks("- ```bash\n  ls\n").empty());
    auto nested = codeBlocks("> > ```sh\n> > ls\n> > ```");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].index(), 0);
    EXPECT_EQ(nested[0].lang(), "sh");
    EXPECT_EQ(nested[0].text(), "ls");

    // The zsh fence sits in a list item and is skipped, so the python fence after it opens a block
    // of its own with index 2. That block is never closed and runs to the end of the message.
    auto refs = codeBlocks("Try:\n```bash\necho 1\n```\ntext\n> ```\n> two\n> ```\n- ```zsh\n```python\nprint()");
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].index(), 0);
    EXPECT_EQ(refs[0].text(), "echo 1");
    EXPECT_EQ(refs[1].index(), 1);
    // A fence without a language gives no value, not an empty text, and canPlay refuses such a
    // block.
    EXPECT_EQ(refs[1].lang(), std::nullopt);
    EXPECT_EQ(refs[1].text(), "two");
    EXPECT_EQ(refs[2].index(), 2);
    EXPECT_EQ(refs[2].lang(), "python");

    // The whole text parses to a single top-level quote, so the count of 2 has to come from
    // descending into it: one block directly inside and one in the nested quote.
    auto blocks = MarkdownBlocks::parse("> ```\n> a\n> ```\n> > ```\n> > b\n> > ```\n> text");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(codeBlockCount(blocks[0]), 2);
    EXPECT_EQ(codeBlockCount(MarkdownBlocks::parse("para")[0]), 0);
}

// A document belongs to a code block when run, sequence and block number are all equal. Among
// those the latest created_at wins.
TEST(CommandBlockRules, NewestFor) {
    const CommandSource src{"r1", 2, 0};
    auto d = [](std::string id, std::int64_t at, std::optional<CommandSource> s) {
        CommandDoc x = doc(std::move(id), CommandState::queued, at);
        x.source = s;
        return x;
    };
    // "c" and "d" share the time 20, which settles ties in favour of the earlier entry. "e" has no
    // source and "f" another run, and both carry the time 99, so they would win at once if sources
    // were not compared.
    const std::vector<CommandDoc> docs = {d("a", 10, src), d("b", 30, CommandSource{"r1", 2, 1}), d("c", 20, src),
        d("d", 20, src), d("e", 99, std::nullopt), d("f", 99, CommandSource{"r2", 2, 0})};
    EXPECT_EQ(newestFor(docs, src)->id, "c");
    EXPECT_EQ(newestFor(docs, CommandSource{"r1", 2, 1})->id, "b");
    EXPECT_EQ(newestFor(docs, CommandSource{"r1", 3, 0}), std::nullopt);
    EXPECT_EQ(newestFor({}, src), std::nullopt);
}

TEST(CommandBlockRules, InFlightAndRefusal) {
    // Deliberately not in id order, so that filtering by position and filtering by id give
    // different results.
    const std::vector<SentInput> sent = {{"01B", false, "b"}, {"01A", true, "•"}, {"01C", false, "c"}};
    EXPECT_EQ(inFlight(sent, std::nullopt), sent);
    // Applying "01B" also settles "01A", although it comes later in the list: an input stays in
    // flight when its id sorts after the applied one. The rest keep their order.
    EXPECT_EQ(inFlight(sent, "01B"), (std::vector<SentInput>{{"01C", false, "c"}}));
    EXPECT_EQ(inFlight(sent, "00"), sent);
    EXPECT_TRUE(inFlight(sent, "01C").empty());

    struct Case {
        std::optional<std::string> reason, toast;
        std::optional<CommandError> want;
    };
    // A reason counts as busy if, after trimming, it begins with the full sentence about a command
    // already running, or is the word "busy" alone in any case. "A command is already" is too
    // short and "busy now" has too much. An unrecognised reason still lets the toast decide.
    const std::vector<Case> cases = {
        {"  A command is already running on this task (started 2 min ago)", std::nullopt, CommandError::busy},
        {std::nullopt, "BUSY", CommandError::busy},
        {" busy\n", std::nullopt, CommandError::busy},
        {"A command is already", std::nullopt, std::nullopt},
        {"busy now", std::nullopt, std::nullopt},
        {"This command is not running", "Busy", CommandError::busy},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.reason, c.toast), c.want) << c.reason.value_or("-") << "/" << c.toast.value_or("-");
    }
}

// Checks both directions against literal texts, so a renamed value fails even if the two
// conversions still agree with each other. A new enumerator has to be added to these lists by
// hand.
TEST(CommandBlockRules, EnumTexts) {
    const std::vector<std::pair<Phase, std::string>> phases = {
        {Phase::idle, "idle"}, {Phase::waiting, "waiting"}, {Phase::running, "running"}, {Phase::ended, "ended"}};
    for (const auto& [e, raw] : phases) {
        EXPECT_EQ(toString(e), raw);
        EXPECT_EQ(fromString<Phase>(raw), e);
    }
    const std::vector<std::pair<Tone, std::string>> tones = {
        {Tone::ok, "ok"}, {Tone::fail, "fail"}, {Tone::stopped, "stopped"}, {Tone::info, "info"}, {Tone::ask, "ask"}};
    for (const auto& [e, raw] : tones) {
        EXPECT_EQ(toString(e), raw);
        EXPECT_EQ(fromString<Tone>(raw), e);
    }
    const std::vector<std::pair<Button, std::string>> buttons = {{Button::play, "play"}, {Button::stop, "stop"}};
    for (const auto& [e, raw] : buttons) {
        EXPECT_EQ(toString(e), raw);
        EXPECT_EQ(fromString<Button>(raw), e);
    }
    // Reading is case-sensitive, and an unknown text gives no value instead of a default.
    EXPECT_EQ(fromString<Button>("Play"), std::nullopt);
    EXPECT_EQ(fromString<Phase>("done"), std::nullopt);
}

}  // namespace
}  // namespace quillmere::core
