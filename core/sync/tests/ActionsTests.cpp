// Client actions: every operation's verb and keys as a golden journal, adjacent pairs under threads,
// seal hints of wakes and settings, share secrets, read batches and attachment removal.
#include "core/sync/Actions.h"

#include "core/documents/SecureRandom.h"
#include "core/documents/WireCoding.h"
#include "core/sync/tests/SyncTestSupport.h"
#include "crypto/Base64URL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace quillmere::core {
namespace {

using namespace std::chrono_literals;
using testsupport::MemoryDefaults;
using testsupport::RecordingFiles;
using testsupport::runToEnd;
using testsupport::ScriptedTransport;
using testsupport::slurp;

constexpr std::int64_t kWall = 1'773'151'200'000;  // 2026-03-10T14:00:00Z

// Pads with zeros between prefix and number to a fixed width: ("mutation-", 1, 16) gives 9 + 6 + 1
// characters, "mutation-0000001". Prefix and digits together must fit in the width, because the
// subtraction is unsigned and would wrap.
std::string numbered(std::string prefix, int n, std::size_t width) {
    std::string digits = std::to_string(n);
    return prefix + std::string(width - prefix.size() - digits.size(), '0') + digits;
}

// An outbox on a manual executor that never sends (isReady is false), and Actions with fixed sources.
class ActionsTest : public ::testing::Test {
protected:
    // Two tests also call this by hand, after TearDown, to get a fresh outbox for each table row.
    // Whatever must start over with a row is therefore reset here; `files`, `clock`, `calendar`
    // and `ready` keep their values.
    void SetUp() override {
        events.clear();
        deleted.clear();
        mutationIds = ulids = tokens = 0;
        // Process id and test name together keep test processes that run at the same time out of
        // each other's journals.
        folder = std::filesystem::temp_directory_path() /
            ("qm-actions-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        // The fields are given by position. Wall time, mutation ids and the 0.5 are fixed or
        // counted, so the same calls write the same journal on every run.
        Outbox::Services services{executor,
            [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(kWall)); },
            [this] { return sleeper.now(); }, [this] { return numbered("mutation-", ++mutationIds, 16); },
            [] { return 0.5; }, files};
        outbox = std::make_unique<Outbox>(
            folder / "outbox.json", transport, clock, "device-1", [this] { return ready; },
            [this](const OutboxEvent& e) { events.push_back(e); }, sleeper, services);
    }
    // The outbox goes first, then the sleeps are cancelled and the executor is drained, so that no
    // queued work is carried into a following SetUp. The folder is removed last, so nothing run by
    // the drain can leave a file behind.
    void TearDown() override {
        outbox.reset();
        sleeper.cancelAll();
        executor.runPending();
        std::filesystem::remove_all(folder);
    }

    // Ids and tokens count up from the fixture's counters, and the secret and the time are
    // constants. The calendar is read from the member at each call, so a test may replace
    // `calendar` even after the sources were made. The lambdas hold `this` and must not outlive
    // the fixture.
    ActionSources fixedSources() {
        return ActionSources{[this] { return numbered("01JQ", ++ulids, 26); },
            [this] { return numbered("T", ++tokens, 26); }, [] { return std::string("AAECAwQFBgcICQoLDA0ODw"); },
            [this] { return calendar; }, [] { return kWall; }};
    }
    // Binds to the outbox that exists at the call, so after a repeated SetUp a new Actions has to
    // be made. The delete callback only records the path in `deleted`.
    Actions actions(SealContext seals = SealContext::none()) {
        return Actions(
            *outbox, [this](std::string path) { deleted.push_back(std::move(path)); }, std::move(seals),
            fixedSources());
    }
    // Operations only queue work on the manual executor, so it is pumped before the file is read;
    // without that the journal would lag behind the calls. The result is what reached the disk,
    // not what the outbox holds in memory.
    std::vector<Mutation> journal() {
        executor.runPending();
        const auto bytes = slurp(folder / "outbox.json");
        // With no bytes there is no document to decode, which counts as a journal without entries.
        if (bytes.empty()) return {};
        return wire::decode<OutboxJournal>(bytes).entries;
    }
    std::vector<std::string> verbs() {
        std::vector<std::string> out;
        for (const auto& m : journal()) out.emplace_back(toString(m.verb));
        return out;
    }

    std::filesystem::path folder;
    ManualExecutor executor;
    ManualAsyncSleeper sleeper;
    MemoryDefaults defaults;
    // Built from `defaults`, which therefore has to be declared above it.
    IntentClock clock{defaults};
    ScriptedTransport transport;
    RecordingFiles files;
    DayCalendar calendar{"America/New_York"};
    // Declared after the executor, sleeper, clock, transport and files it is built on, so that
    // even without TearDown it would be destroyed before them.
    std::unique_ptr<Outbox> outbox;
    std::vector<OutboxEvent> events;
    std::vector<std::string> deleted;
    int mutationIds = 0, ulids = 0, tokens = 0;
    // Read by the outbox through a lambda at each query, not copied at construction.
    bool ready = false;
};

// Order matters throughout: ids come from counters, so a call inserted in the middle shifts the
// numbers of all later entries that use them. Most operations appear more than once, with their
// optional arguments left out and then filled in, so that both written forms are pinned.
TEST_F(ActionsTest, EveryOperationQueuesItsVerbAndKeysAsTheGoldenJournal) {
    const auto a = actions();
    EXPECT_EQ(a.createTask("Plain", std::nullopt, {}), numbered("01JQ", 1, 26));
    a.createTask("With links", std::string("parent"), {"https://a.example/x", "https://b.example/y"});
    a.createHomeTask("home-task", "Inbox", "email");
    a.patchTask("t", JSONObject{{"title", JSONValue("New")}});
    a.moveTask("t", std::nullopt, std::nullopt, std::nullopt);
    a.moveTask("t", std::optional<std::string>("p"), std::optional<std::string>(), std::optional<std::string>("b"));
    a.completeTask("t", false, false);
    a.completeTask("t", true, true);
    a.reopenTask("t");
    a.pinTask("t", true);
    a.deleteTask("t");
    a.touchTask("t");
    a.readTask("t", 1234);
    a.readTasks({{"r1", 10}, {"r2", 20}});
    a.requestRetitle("t", std::nullopt);
    a.requestRetitle("t", std::string("fast"));
    a.requestPrioritize(std::string("deep"));
    a.undoPrioritize("job-1");
    a.addAttachment("t",
        Attachment{"att-1", "a.png", "image/png", 42, AttachmentKind::image, "users/u/attachments/t/att-1",
            "https://x.example/a", 5});
    a.removeAttachment("t",
        Attachment{"att-1", "a.png", "image/png", 42, AttachmentKind::image, "users/u/attachments/t/att-1", "", 5});
    a.addLink("t", "https://c.example", std::string("C"));
    a.removeLink("t", "link-1");
    a.enableShare("t", false);
    a.enableShare("t", true);
    a.setSharePreview("t", "tok", std::nullopt);
    a.setSharePreview("t", "tok", std::string("Preview"));
    a.setShareEdit("t", "tok", true);
    a.disableShare("t");
    // One item serves both calls below: the memory undo queues nothing for it, while the draft
    // mark does take it.
    ItemDoc item;
    item.seq = 17;
    a.undoMemory(item, "t", "run-1");  // not a memory item that can be undone: nothing
    a.markDraftSent(item, "t", "run-1");
    a.chatPicture(JSONObject{{"task_id", JSONValue("t")}, {"picture", JSONValue("p1")}});
    // The runs differ in which optional parts they carry: none, then all of them, then a source
    // whose second field is an empty string. The last argument comes as "auto", "Auto" and "high",
    // so the golden also pins how its letter case is treated.
    a.startRun("t", "Go", std::nullopt, std::nullopt, {}, {}, std::nullopt, std::nullopt, std::string("auto"));
    a.startRun("t", "Go", std::string("opus"), std::string("sess-1"),
        {MsgImage{"https://img.example/1", "image/png", "1.png"}}, {MsgFile{"f.txt", "text/plain", "/f.txt"}},
        MessageVia::app("Notes"), 999, std::string("Auto"));
    a.startRun("t", "Go", std::nullopt, std::nullopt, {}, {}, MessageVia{"app", std::string("")}, std::nullopt,
        std::string("high"));
    a.sendMessage(
        "t", "run-1", "More", std::nullopt, {}, {}, MessageVia{"voice", std::nullopt}, std::nullopt, std::nullopt);
    // An empty run id and a real one are separate cases here, as are the empty and filled id lists
    // of the calls that follow.
    a.stopRun("t", std::string(""));
    a.stopRun("t", std::string("run-1"));
    a.stopBackground("t", "run-1", {});
    a.stopBackground("t", "run-1", {"bg-1", "bg-2"});
    a.decideApproval("t", "run-1", 3, "approve", std::nullopt, false);
    a.decideApproval("t", "run-1", 4, "deny", std::string("no"), true);
    a.answerQuestion("t", "run-1", 5, "yes");
    a.runCommand("t", CommandSource{"run-1", 6, 2}, "ls");
    a.stopCommand("t", "cmd-1");
    WakeOps::Input input{"w1", 1'773'200'000'000, std::string("2026-03-11"), std::string("09:00"),
        TaskWake::WakeRepeat{Cadence::daily(), std::nullopt}, "", "note", true};
    a.addWake("t", input);
    a.addWakeAndSnooze(
        "t", WakeOps::Input{"w2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "why", "", false});
    // An untouched Change first, then one with four assigned fields, two of them assigned an empty
    // optional, to pin what an edit sends when a value is cleared instead of set.
    a.editWake("t", "w1", WakeOps::Change{});
    WakeOps::Change change;
    change.at = std::optional<std::int64_t>();
    change.day = std::optional<std::string>("2026-03-12");
    change.repeat = std::optional<TaskWake::WakeRepeat>();
    change.agent = false;
    a.editWake("t", "w1", change);
    a.removeWakes("t", {});
    a.removeWakes("t", {"w1", "w2"});
    a.clearWakes("t");
    a.skipWake("t", "w1");
    a.wakeNow("t", "w1");
    a.wakeCancel("t", "w1");
    a.wakeUp("t");
    a.snoozeUntil("t", "2026-03-20");
    a.setMode("t", "active", false);
    a.setMode("t", "snoozed", true);
    a.setEmailNotifications(true);
    a.setPermissionPolicy(PermissionPolicy::auto_);
    a.setMacToolsOff({});
    // The list is unsorted and has a duplicate; the test of sealed settings below shows that the
    // patch keeps such a list as given.
    a.setMacToolsOff({{"host-1", {"b", "a", "b"}}});
    a.setPrioritizeOptions(true, std::nullopt);
    a.setPrioritizeOptions(false, 7);
    a.setSpeakPrefs(SpeakPrefs{SpeakDepth::full, 1.5});
    a.sealHostedTool("gmail", true);  // not sealed: nothing

    std::string written;
    // One encoded mutation per line, in journal order, so a difference from the golden points at a
    // single operation.
    for (const auto& m : journal()) written += wire::encode(m) + "\n";
    const auto goldenPath = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "core/sync/tests/golden/actions.jsonl";
    // With the variable set, the golden is rewritten before the comparison, which then compares
    // the text with itself. Such a run proves nothing about the change; the new file has to be
    // read as a diff.
    if (std::getenv("QUILLMERE_WRITE_GOLDEN")) std::ofstream(goldenPath, std::ios::binary) << written;
    EXPECT_EQ(written, slurp(goldenPath));
}

TEST_F(ActionsTest, AnUnpinAndItsChangeStayAdjacentUnderManyThreads) {
    // The fixture's outbox uses the same journal path, so it has to be gone before a second one
    // opens the file.
    outbox.reset();
    {
        ThreadExecutor threaded;
        // Ids are random here because the fixture's counter is a plain int, not made for use from
        // several threads.
        Outbox::Services services{threaded, [] { return std::chrono::system_clock::now(); },
            [this] { return sleeper.now(); }, [] { return randomLowercaseUUID(); }, [] { return 0.5; },
            FileOps::system()};
        auto shared = std::make_unique<Outbox>(
            folder / "outbox.json", transport, clock, "d", [] { return false; }, [](const OutboxEvent&) {}, sleeper,
            services);
        const Actions a(*shared, {}, SealContext::none(), fixedSources());
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t) {
            // Each of the 16 threads makes 10 calls and each call queues two mutations, an unpin
            // and the change itself, so 16 * 10 * 2 = 320 entries are expected. Task names are
            // unique, which lets a pair be recognised by its task id.
            threads.emplace_back([&a, t] {
                for (int i = 0; i < 10; ++i) {
                    const std::string task = "task-" + std::to_string(t) + "-" + std::to_string(i);
                    if (i % 2)
                        a.completeTask(task, false, true);
                    else
                        a.setMode(task, "snoozed", true);
                }
            });
        }
        for (auto& th : threads) th.join();
        // The joined threads have made their calls, but the worker may still be taking them in, so
        // the count is polled for about two seconds or more. If it falls short, the loop just ends
        // and the size check below fails. Blocking is allowed because this thread is not the
        // executor's worker.
        for (int i = 0; i < 2000 && blockingWait(shared->pendingCount()) < 320; ++i) std::this_thread::sleep_for(1ms);
        std::promise<void> gone;
        // The outbox is destroyed as a piece of work on its own executor, so no other piece can be
        // using it at that moment. The wait on `gone` is needed because the work holds `shared`
        // and `gone` by reference.
        threaded.post([&] {
            shared.reset();
            gone.set_value();
        });
        gone.get_future().get();
    }
    // Read only after the block has ended: the executor's destructor has then run all remaining
    // work and joined its worker, so nothing is still writing.
    const auto entries = wire::decode<OutboxJournal>(slurp(folder / "outbox.json")).entries;
    ASSERT_EQ(entries.size(), 320u);
    // Pairs may come in any order, but the two halves of a pair must touch. If two threads
    // interleaved as pin A, pin B, change A, change B, the second entry would already fail the
    // verb check.
    for (std::size_t i = 0; i < entries.size(); i += 2) {
        ASSERT_EQ(entries[i].verb, MutationVerb::taskPin) << i;
        EXPECT_EQ(entries[i].args.at("pinned"), JSONValue(false));
        EXPECT_EQ(entries[i].args.at("task_id"), entries[i + 1].args.at("task_id"));
        EXPECT_TRUE(entries[i + 1].verb == MutationVerb::taskComplete || entries[i + 1].verb == MutationVerb::taskMode);
    }
}

// A sealed board whose one task has no repeat: a wake with a daily repeat gives it one.
struct SealedBoard {
    // Tests fill these fields by position, so their order is part of how the struct is used.
    bool sealed = true;
    int sealedCalls = 0;
    // When set, it replaces `sealed` from the second query on, which lets sealing change in the
    // middle of one action.
    std::optional<bool> sealedFromSecondCall;
    bool taskInView = true;
    // Both functions hold `this`, so the board must outlive the Actions built on it and must not
    // be moved meanwhile.
    SealContext context() {
        return SealContext{[this] {
                               ++sealedCalls;
                               if (sealedCalls >= 2 && sealedFromSecondCall) return *sealedFromSecondCall;
                               return sealed;
                           },
            [this](std::string_view id) -> std::optional<TaskDoc> {
                if (!taskInView) return std::nullopt;
                // Only the id is filled in; the repeat stays unset, which is what makes a wake's
                // repeat new to the task.
                TaskDoc task;
                task.id = std::string(id);
                return task;
            }};
    }
};

// Gives a day and a time of day but no instant. The id "w1" comes back in the hint's key,
// "wakes.w1".
WakeOps::Input dailyWake() {
    return WakeOps::Input{"w1", std::nullopt, std::string("2026-03-13"), std::string("09:00"),
        TaskWake::WakeRepeat{Cadence::daily(), std::nullopt}, "", "", true};
}

TEST_F(ActionsTest, WakeMutationsOnASealedBoardCarryTheirHints) {
    struct Case {
        const char* name;
        bool sealed;
        bool taskInView;
        std::optional<bool> sealedFromSecondCall;
        std::vector<std::string> verbs;
        bool wakeHint;
    };
    // A hint needs both a sealed board and the task in view. In the last row the first query says
    // sealed, so the wake gets its hint, and the second says not sealed, so no seal.set follows:
    // the two are decided by separate queries.
    const std::vector<Case> cases{
        {"sealed", true, true, std::nullopt, {"wake.add", "task.mode", "seal.set"}, true},
        {"not sealed", false, true, std::nullopt, {"wake.add", "task.mode"}, false},
        {"task not in view", true, false, std::nullopt, {"wake.add", "task.mode"}, false},
        {"sealing ends before the companion", true, true, false, {"wake.add", "task.mode"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        // Each row needs an empty journal and event list, so the fixture is taken down and set up
        // again; the framework's own calls cover the first SetUp and the last TearDown.
        TearDown();
        SetUp();
        SealedBoard board{c.sealed, 0, c.sealedFromSecondCall, c.taskInView};
        actions(board.context()).addWakeAndSnooze("t", dailyWake());
        const auto entries = journal();
        ASSERT_EQ(verbs(), c.verbs);
        // All in one enqueueAll.
        std::size_t lists = 0;
        // Adds one for each event that announces a whole list. Exactly one means the mutations
        // went in together and no other operation could land between them.
        for (const auto& e : events) lists += std::holds_alternative<OutboxEvents::PendingAddedAll>(e);
        EXPECT_EQ(lists, 1u);
        const auto hint = entries[0].args.find("_seal");
        ASSERT_EQ(hint != entries[0].args.end(), c.wakeHint);
        if (c.wakeHint) {
            const auto* object = hint->second.objectValue();
            ASSERT_TRUE(object);
            ASSERT_EQ(object->size(), 1u);
            EXPECT_EQ(object->begin()->first, "wakes.w1");
        }
        // The mode change has the same arguments in every row: the hint sits on the wake and the
        // companion, not on it.
        EXPECT_EQ(entries[1].args,
            (JSONObject{
                {"task_id", JSONValue("t")}, {"mode", JSONValue("snoozed")}, {"tz", JSONValue("America/New_York")}}));
        // Only the fully sealed row has a third entry. It carries the daily repeat that the task
        // did not have before.
        if (c.verbs.size() == 3) {
            EXPECT_EQ(writeWireJSON(JSONValue(entries[2].args)),
                R"({"_seal":{"repeat":{"auto_run":true,"cadence":{"kind":"daily"}}},"task_id":"t"})");
        }
    }
}

TEST_F(ActionsTest, ALoneWakeMutationCarriesTheIntentTimeReadAtTheAction) {
    // The observed time is 5000 ms ahead of the wall time given with it, and the outbox's wall
    // clock stands at kWall, so the intent time must come out as kWall + 5000 and not as the local
    // time.
    clock.observe(kWall + 5000, std::chrono::system_clock::time_point(std::chrono::milliseconds(kWall)));
    actions().skipWake("t", "w1");
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].intent_ts, kWall + 5000);
    EXPECT_FALSE(entries[0].args.contains("_seal"));
}

TEST_F(ActionsTest, SealedSettingsAddTheirCompanionInTheSameCall) {
    SealedBoard board;
    const auto a = actions(board.context());
    a.setMacToolsOff({{"host-1", {"b", "a", "b"}}});
    a.setPermissionPolicy(PermissionPolicy::auto_);
    a.sealHostedTool("gmail", false);
    std::vector<std::string> lines;
    for (const auto& m : journal())
        lines.push_back(std::string(toString(m.verb)) + " " + writeWireJSON(JSONValue(m.args)));
    // Each companion directly follows its patch. The patch keeps ["b","a","b"] as given, while the
    // hint holds it sorted and without the duplicate, ["a","b"]. Sealing a hosted tool has no
    // patch, so it adds a single line.
    EXPECT_EQ(lines,
        (std::vector<std::string>{
            R"(settings.patch {"mac_tools_off":{"host-1":["b","a","b"]}})",
            R"(seal.set {"_seal":{"mac_tools_off.host-1":["a","b"]}})",
            R"(settings.patch {"permission_policy":"auto"})",
            R"(seal.set {"_seal":{"permission_policy":"auto"}})",
            R"(seal.set {"_seal":{"tools.gmail":false}})",
        }));
}

TEST_F(ActionsTest, CompletionCountsTodayInTheDevicesZone) {
    // 2026-03-01 02:00 UTC is still February 28 in St John's and already March 1 in Kiritimati.
    const std::int64_t at = 1'772'330'400'000;
    struct Expect {
        const char* zone;
        const char* today;
    };
    // At 02:00 UTC on March 1 it is 16:00 the same day in Kiritimati (+14), but 22:30 on February
    // 28 in St John's (-3:30) and 21:00 in New York (-5).
    const std::vector<Expect> table{{"UTC", "2026-03-01"}, {"Pacific/Kiritimati", "2026-03-01"},
        {"America/St_Johns", "2026-02-28"}, {"America/New_York", "2026-02-28"}};
    const char* tz = std::getenv("TZ");
    // The device's zone cannot be chosen from inside the test, so it takes effect only when run
    // with TZ set to a zone in the table; otherwise it is skipped, not passed.
    if (!tz) GTEST_SKIP() << "runs under a pinned TZ";
    const std::string zone = tz;
    const auto row = std::find_if(table.begin(), table.end(), [&](const Expect& e) { return zone == e.zone; });
    if (row == table.end()) GTEST_SKIP() << "no expectation for TZ=" << zone;
    // Takes effect because the fixed sources read the member when called. The assertion below
    // makes sure the device calendar really follows TZ before any date is judged.
    calendar = DayCalendar::device();
    ASSERT_EQ(calendar.timeZoneId, zone);
    auto sources = fixedSources();
    sources.nowMs = [at] { return at; };
    Actions(*outbox, {}, SealContext::none(), sources).completeTask("t", false, false);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].args.at("today"), JSONValue(row->today));
    EXPECT_EQ(entries[0].args.at("tz"), JSONValue(zone));
}

TEST_F(ActionsTest, EveryShareGetsAFreshTokenAndASealedOneASecret) {
    // Real sources, because fixed ones could not show that tokens are fresh. Only the calendar is
    // pinned.
    auto sources = ActionSources::system();
    sources.calendar = [] { return DayCalendar{"UTC"}; };
    const Actions a(*outbox, {}, SealContext::none(), sources);
    // A retired outbox writes no journal; its events still show every mutation.
    runToEnd(executor, outbox->discardAll());
    // Hides the fixture's counter of the same name within this test.
    std::set<std::string> tokens;
    for (int i = 0; i < 1000; ++i) {
        // Token and secret are returned at once, before the queued mutation has run. Odd rounds
        // are sealed and must give a secret, even ones must not.
        const auto [token, secret] = a.enableShare("t", i % 2 == 1);
        EXPECT_EQ(token.size(), 26u);
        tokens.insert(token);
        if (i % 2) {
            ASSERT_TRUE(secret);
            EXPECT_EQ(secret->find('='), std::string::npos);
            const auto bytes = crypto::Base64URL::decode(*secret);
            ASSERT_TRUE(bytes);
            // 16 bytes are 128 bits, which take 22 characters of 6 bits when written without
            // padding; the last check of the test relies on that length.
            EXPECT_EQ(bytes->size(), 16u);
        } else {
            EXPECT_FALSE(secret);
        }
    }
    EXPECT_EQ(tokens.size(), 1000u);
    executor.runPending();
    std::vector<Mutation> queued;
    // Events of other kinds, such as those the discard may have raised, are passed over.
    for (const auto& e : events)
        if (auto* added = std::get_if<OutboxEvents::PendingAdded>(&e)) queued.push_back(added->mutation);
    ASSERT_EQ(queued.size(), 1000u);
    // Events arrive in the order of the calls, so the index has the same parity as the round that
    // queued it.
    for (std::size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(queued[i].args.contains("key"), i % 2 == 1) << i;
    EXPECT_EQ(queued[1].args.at("key").stringValue()->size(), 22u);
}

TEST_F(ActionsTest, ReadBatchesAreOneCallAndReportOnlyAWrittenJournal) {
    int written = 0;
    const auto a = actions();
    // An empty batch queues nothing, so its callback is not called either: there is no write to
    // report.
    a.readTasks({}, [&] { ++written; });
    executor.runPending();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(written, 0);

    a.readTasks({{"a", 1}, {"b", 2}, {"c", 3}}, [&] { ++written; });
    executor.runPending();
    ASSERT_EQ(events.size(), 1u);
    // Three reads make one event with three mutations, and the callback runs once for the batch,
    // not once per read.
    EXPECT_EQ(std::get<OutboxEvents::PendingAddedAll>(events[0]).mutations.size(), 3u);
    EXPECT_EQ(written, 1);

    // The write now fails at its rename step, so the callback must stay silent and the count
    // remains 1.
    files.failStep = "rename";
    files.failErrno = ENOSPC;
    a.readTasks({{"d", 4}}, [&] { ++written; });
    executor.runPending();
    EXPECT_EQ(written, 1);
}

TEST_F(ActionsTest, AnAttachmentsFileGoesOnlyFromItsOwnPathOnceTheRemovalIsJournaled) {
    struct Case {
        const char* name;
        std::string path;
        bool failWrite;
        bool deletes;
    };
    // Only users/<one segment>/attachments/<task>/<attachment id> may be deleted, with "t" and
    // "att-1" matching the call. Each refused path breaks one part of that, and the last row has a
    // good path but a journal write that fails.
    const std::vector<Case> cases{
        {"its own path", "users/u1/attachments/t/att-1", false, true},
        {"another task's path", "users/u1/attachments/other/att-1", false, false},
        {"another attachment", "users/u1/attachments/t/att-2", false, false},
        {"a climbing uid", "users/../attachments/t/att-1", false, false},
        {"a two-segment uid", "users/a/b/attachments/t/att-1", false, false},
        {"an absolute path", "/users/u1/attachments/t/att-1", false, false},
        {"a failed journal write", "users/u1/attachments/t/att-1", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        deleted.clear();
        // Assigned in every row because SetUp leaves `files` as the previous row had it.
        files.failStep = c.failWrite ? "rename" : "";
        files.failErrno = EACCES;
        Attachment attachment{"att-1", "a.png", "image/png", 1, AttachmentKind::image, c.path, "", 0};
        bool journaledFirst = false;
        const Actions a(
            *outbox,
            [&](std::string path) {
                // Looks at the journal on disk at the very moment of deletion. If the file went
                // first and the process then stopped, the attachment would still be listed with
                // its file gone.
                journaledFirst = slurp(folder / "outbox.json").find("attachment.remove") != std::string::npos;
                deleted.push_back(path);
            },
            SealContext::none(), fixedSources());
        a.removeAttachment("t", attachment);
        // Before the executor is pumped nothing may have been deleted, which shows that deletion
        // waits for the queued job.
        EXPECT_TRUE(deleted.empty()) << "deleted before the job ran";
        executor.runPending();
        EXPECT_EQ(deleted, c.deletes ? std::vector<std::string>{c.path} : std::vector<std::string>{});
        if (c.deletes) {
            EXPECT_TRUE(journaledFirst);
        }
    }
}

}  // namespace
}  // namespace quillmere::core
