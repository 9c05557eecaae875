// The board item store against the loopback cloud, through the share box's document client: reads,
// optimistic writes and their preconditions, closing, races between stores arranged request by
// request, watches and listing decoders.

#include "host/cloud/tests/OrvoFixture.h"

#include <QCoreApplication>
#include <QThread>

#include <random>

namespace quillmere::host {
namespace {

using testsupport::codeOf;
using testsupport::queryOf;

// How a detached operation ended.
struct Outcome {
    // Set last by track, so a test that spins until it is true can then rely on code being filled
    // in.
    bool done = false;
    std::string code;
};

// Turns the end of a task into a code, as codeOf does for a blocking call, but without waiting for
// it. The task is taken by value so that the coroutine frame owns it across suspensions; outcome
// is only referenced and must outlive the run. No standard exception leaves it, so a failed
// operation shows up as a code.
QCoro::Task<void> track(QCoro::Task<void> task, Outcome& outcome) {
    try {
        co_await std::move(task);
        outcome.code = "ok";
    } catch (const HostError& e) {
        outcome.code = std::string(toString(e.code()));
    } catch (const std::exception&) {
        outcome.code = "other";
    }
    outcome.done = true;
}

void processQueuedCalls() {
    // One queued call may post another, so several passes are made. processEvents does not wait
    // for new events, so this covers work that is already queued, not network answers.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

class OrvoItemStoreTest : public testsupport::OrvoTest {
protected:
    // The full path as the server records it, whereas OrvoPaths yields only the part after
    // "documents/".
    std::string documentPath(const std::string& path) const {
        return "/v1/projects/" + cloud.options().projectId + "/databases/(default)/documents/" + path;
    }
};

TEST_F(OrvoItemStoreTest, FirstWriteRequiresThatNothingExists) {
    auto items = store();
    run(items->put(storyItem(1)));
    const auto patches = cloud.requests("document.patch");
    ASSERT_EQ(patches.size(), 1u);
    // The put found no document, so its patch demands that none exists. If another writer creates
    // one in between, the cloud refuses the patch instead of overwriting.
    EXPECT_EQ(
        queryOf(patches[0]), (std::vector<std::pair<std::string, std::string>>{{"currentDocument.exists", "false"}}));
    EXPECT_EQ(storedItem(storyItem(1).taskId), storyItem(1));
    // The written document holds the sealed text and the token's board epoch.
    const auto written = cloud.document(OrvoPaths::item(uid, std::nullopt, storyItem(1).taskId));
    ASSERT_TRUE(written);
    EXPECT_EQ((*written)["board_epoch"], (json{{"stringValue", "epoch-7"}}));
    // The two fields are the sealed text and the epoch; nothing of the item may stand beside them
    // in the clear.
    EXPECT_EQ(written->size(), 2u);
}

TEST_F(OrvoItemStoreTest, RevisionsThatDoNotFollowConflictWithoutAWrite) {
    auto items = store();
    // With nothing stored only revision 1 can follow, so 2 conflicts.
    EXPECT_EQ(codeOf([&] { run(items->put(storyItem(2))); }), "orvoConflict");
    putItem(storyItem(3));
    // Revision 3 is stored, so only 4 follows: the same number with another body conflicts, and 5
    // skips one.
    EXPECT_EQ(codeOf([&] { run(items->put(storyItem(3, "other body"))); }), "orvoConflict");
    EXPECT_EQ(codeOf([&] { run(items->put(storyItem(5))); }), "orvoConflict");
    EXPECT_TRUE(cloud.requests("document.patch").empty());
    // One read for each of the three puts: the conflict is decided from what was read, before a
    // patch is built.
    EXPECT_EQ(cloud.requests("document.get").size(), 3u);
}

TEST_F(OrvoItemStoreTest, TheStoredItemItselfIsAcceptedWithoutAWrite) {
    putItem(storyItem(3));
    auto items = store();
    // Putting exactly what is stored succeeds, so a caller unsure whether its write landed can
    // repeat it. The body counts as well as the revision: revision 3 with a different body is a
    // conflict.
    run(items->put(storyItem(3)));
    EXPECT_TRUE(cloud.requests("document.patch").empty());
    EXPECT_EQ(cloud.requests("document.get").size(), 1u);
}

TEST_F(OrvoItemStoreTest, ASuccessorCarriesTheStoredUpdateTime) {
    putItem(storyItem(3));
    const std::string path = OrvoPaths::item(uid, std::nullopt, storyItem(3).taskId);
    // Taken before the put, because the patch must name the version that was read and the write
    // then replaces this time.
    const auto before = cloud.updateTime(path);
    ASSERT_TRUE(before);
    auto items = store();
    run(items->put(storyItem(4, "next")));
    const auto patches = cloud.requests("document.patch");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(queryOf(patches[0]),
        (std::vector<std::pair<std::string, std::string>>{{"currentDocument.updateTime", *before}}));
    EXPECT_EQ(storedItem(storyItem(3).taskId), storyItem(4, "next"));
    EXPECT_GT(*cloud.updateTime(path), *before);
}

TEST_F(OrvoItemStoreTest, ReadsAnItemAndRefusesBadKeysBeforeAnyRequest) {
    auto items = store();
    EXPECT_EQ(run(items->item(storyItem(1).taskId)), std::nullopt);
    putItem(storyItem(2));
    EXPECT_EQ(run(items->item(storyItem(2).taskId)), storyItem(2));
    // The reads above did send requests; clearing them lets the last check cover the refused calls
    // alone.
    cloud.clearRequests();
    // Dropping the first character leaves a key of the wrong length, which is refused locally.
    EXPECT_EQ(codeOf([&] { run(items->item(storyItem(1).taskId.substr(1))); }), "orvoInvalid");
    OrvoItem badItem = storyItem(1);
    // The task id and story key still belong to a discover item, so the changed home makes the
    // item inconsistent with itself.
    badItem.home = OrvoOrigin::calendar;
    EXPECT_EQ(codeOf([&] { run(items->put(badItem)); }), "orvoInvalid");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OrvoItemStoreTest, AStoredDocumentThatIsNotAnItemFailsTheWrite) {
    const std::string path = OrvoPaths::item(uid, std::nullopt, storyItem(1).taskId);
    auto items = store();
    struct Case {
        const char* name;
        json fields;
        std::string expected;
    };
    // A sealed text is bound to its document path, so one sealed elsewhere does not open; the
    // cipher's exception is no HostError and is reported as "other". The remaining cases are
    // rejected by the store's own checks: an extra clear field, a text that is not sealed, and an
    // item whose id is not the document's.
    const std::vector<Case> cases = {
        {"sealed at another path", sealedAt(path + "x", OrvoRecords::encodeItem(storyItem(1))), "other"},
        {"a title beside the sealed text",
            [&] {
                json f = sealedAt(path, OrvoRecords::encodeItem(storyItem(1)));
                f["title"] = json{{"stringValue", "t"}};
                return f;
            }(),
            "orvoInvalid"},
        {"a plain text", json{{"sealed", {{"stringValue", "short"}}}}, "orvoInvalid"},
        {"sealed JSON of another item",
            sealedAt(path, OrvoRecords::encodeItem(OrvoItem{"x", OrvoOrigin::chat, "", 1, ""})), "orvoInvalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.putDocument(path, c.fields);
        // Revision 2 would properly follow the stored 1, so the failure can only come from the
        // document that was read.
        EXPECT_EQ(codeOf([&] { run(items->put(storyItem(2))); }), c.expected);
    }
    EXPECT_TRUE(cloud.requests("document.patch").empty());
}

TEST_F(OrvoItemStoreTest, ANamespaceMovesTheTree) {
    const std::string k = storyItem(1).taskId;
    const std::string layoutKey = "01HZX0000000000000000000MY";
    struct Case {
        std::optional<std::string> keyNamespace;
        std::string itemPath, layoutPath;
    };
    // A namespace puts "orvo_versions/" and its value between the user and the collection, for
    // items and layouts alike. Without one the collections sit directly under the user.
    for (const auto& c :
        std::vector<Case>{{std::nullopt, "users/uid-1/orvo_items/" + k, "users/uid-1/discover_layouts/" + layoutKey},
            {"0123456789abcdef0123456789abcdef",
                "users/uid-1/orvo_versions/0123456789abcdef0123456789abcdef/orvo_items/" + k,
                "users/uid-1/orvo_versions/0123456789abcdef0123456789abcdef/discover_layouts/" + layoutKey}}) {
        cloud.clearRequests();
        auto items = store(c.keyNamespace);
        run(items->item(k));
        run(items->layout(layoutKey));
        const auto gets = cloud.requests("document.get");
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(gets[0].path, documentPath(c.itemPath));
        EXPECT_EQ(gets[1].path, documentPath(c.layoutPath));
    }
}

TEST_F(OrvoItemStoreTest, LayoutDocumentsOpenAtTheirPath) {
    const std::string layoutKey = "01HZX0000000000000000000MY";
    const std::string path = OrvoPaths::layout(uid, std::nullopt, layoutKey);
    auto items = store();
    cloud.putDocument(path, sealedAt(path, R"({"storyId":"s1","at":9,"kind":"text","summary":["one"]})"));
    EXPECT_EQ(run(items->text(layoutKey)), (OrvoText{"s1", 9, {"one"}, std::nullopt}));
    // Texts, designs and layouts share one path per key. A document of another kind is an error
    // for the reader that was asked, while a key with no document gives none, as the last line
    // checks.
    EXPECT_EQ(codeOf([&] { run(items->design(layoutKey)); }), "orvoInvalid");
    cloud.putDocument(path, sealedAt(path, R"({"storyId":"s1","at":9,"visual":"grid"})"));
    EXPECT_EQ(run(items->layout(layoutKey)), (OrvoLayout{"s1", "grid", 9}));
    EXPECT_EQ(run(items->design("01HZX0000000000000000000MZ")), std::nullopt);
}

TEST_F(OrvoItemStoreTest, MessagesAndDeletesAreNeverWritten) {
    auto items = store();
    const OrvoMessage message{"01HZX0000000000000000000MM", OrvoMessage::Role::user, "hi", OrvoOrigin::chat, {}};
    EXPECT_EQ(codeOf([&] { run(items->putMessage(message, core::OrvoModel::chatTaskId(uid))); }), "orvoInvalid");
    // The code depends on what is stored: deleting an item that does not exist is invalid, while
    // deleting one that does is unavailable.
    EXPECT_EQ(codeOf([&] { run(items->deleteItem(storyItem(1).taskId)); }), "orvoInvalid");
    putItem(storyItem(1));
    EXPECT_EQ(codeOf([&] { run(items->deleteItem(storyItem(1).taskId)); }), "orvoUnavailable");
    EXPECT_TRUE(cloud.requests("document.patch").empty());
}

TEST_F(OrvoItemStoreTest, AnUnusableSessionMakesNoStore) {
    // The uid becomes one segment of every document path, so an empty value, a dot segment or a
    // slash would point somewhere else. It is refused when the store is made, before a path is
    // built.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        auto s = session();
        s.uid = bad;
        EXPECT_EQ(codeOf([&] { OrvoItemStore::make(std::make_unique<MacShareDocuments>(documents(token())), s); }),
            "orvoUnavailable")
            << bad;
    }
    wanted = false;
    EXPECT_EQ(codeOf([&] { store(); }), "orvoUnavailable");
}

TEST_F(OrvoItemStoreTest, AClosedOrUnwantedStoreSendsNothing) {
    auto items = store();
    items->close();
    EXPECT_EQ(codeOf([&] { run(items->put(storyItem(1))); }), "orvoUnavailable");
    EXPECT_EQ(codeOf([&] { run(items->item(storyItem(1).taskId)); }), "orvoUnavailable");
    // Made while the work was still wanted, so the refusal below shows that the flag is read again
    // at each operation and not only in make.
    auto other = store();
    wanted = false;
    EXPECT_EQ(codeOf([&] { run(other->put(storyItem(1))); }), "orvoUnavailable");
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(OrvoItemStoreTest, CloseDuringTheWriteLetsTheCloudStoreItButReportsUnavailable) {
    // The gate holds the patch at the cloud, which gives a moment when the write is sent but not
    // answered. Closing has to fall exactly there, hence the wait for one held request first.
    auto patches = cloud.gate("document.patch");
    auto items = store();
    Outcome outcome;
    auto running = track(items->put(storyItem(1)), outcome);
    ASSERT_TRUE(testsupport::spinUntil([&] { return patches->waiting() == 1; }));
    items->close();
    ASSERT_TRUE(patches->release());
    ASSERT_TRUE(testsupport::spinUntil([&] { return outcome.done; }));
    // After such a close, unavailable does not mean that nothing was written: the item is in the
    // cloud although the caller got an error.
    EXPECT_EQ(outcome.code, "orvoUnavailable");
    EXPECT_EQ(storedItem(storyItem(1).taskId), storyItem(1));
}

// Two stores that both read revision 3 each write revision 4; the cloud answers their reads and
// writes in every possible order. Exactly one write is stored, the other fails, and the stored item
// is the winner's.
TEST_F(OrvoItemStoreTest, OfTwoWritersOnTheSameVersionExactlyOneIsStored) {
    using Step = std::pair<int, const char*>;  // store, route
    std::vector<std::vector<Step>> orders;
    // Indexes 0 and 1 are the first store's read and write, 2 and 3 the second's. Keeping each
    // read before its write leaves 4!/(2!*2!) = 6 orders.
    const std::vector<Step> steps = {
        {0, "document.get"}, {0, "document.patch"}, {1, "document.get"}, {1, "document.patch"}};
    // Every interleaving that keeps each store's read before its write.
    for (const auto& order : std::vector<std::vector<int>>{
             {0, 1, 2, 3}, {0, 2, 1, 3}, {0, 2, 3, 1}, {2, 0, 1, 3}, {2, 0, 3, 1}, {2, 3, 0, 1}}) {
        std::vector<Step> o;
        for (int i : order) o.push_back(steps[i]);
        orders.push_back(o);
    }
    for (std::size_t n = 0; n < orders.size(); ++n) {
        SCOPED_TRACE("order " + std::to_string(n));
        // Each order starts from revision 3 again, since the previous one left revision 4 behind.
        putItem(storyItem(3));
        auto gets = cloud.gate("document.get");
        auto patches = cloud.gate("document.patch");
        // Both stores act for the same user, so the bearer token is the only thing that tells
        // their held requests apart.
        const std::string tokens[2] = {token(), token()};
        std::shared_ptr<OrvoItemStore> stores[2] = {store(tokens[0], std::nullopt), store(tokens[1], std::nullopt)};
        const OrvoItem writes[2] = {storyItem(4, "from A"), storyItem(4, "from B")};
        Outcome outcomes[2];
        auto a = track(stores[0]->put(writes[0]), outcomes[0]);
        auto b = track(stores[1]->put(writes[1]), outcomes[1]);
        for (const auto& [who, route] : orders[n]) {
            auto& gate = std::string(route) == "document.get" ? gets : patches;
            const auto fromWho = [&, who = who](const Cloud::Request& r) {
                return r.header("authorization") == "Bearer " + tokens[who];
            };
            // A step may never produce a request. In order 0, 1, 2, 3 the second store reads
            // revision 4 from the first, conflicts and sends no patch, so being done also ends the
            // wait and the release is skipped.
            ASSERT_TRUE(testsupport::spinUntil([&] {
                const auto waiting = gate->waitingRequests();
                return outcomes[who].done || std::any_of(waiting.begin(), waiting.end(), fromWho);
            }));
            if (!outcomes[who].done) {
                ASSERT_TRUE(gate->release(fromWho));
            }
        }
        ASSERT_TRUE(testsupport::spinUntil([&] { return outcomes[0].done && outcomes[1].done; }));
        // Opened before the next order sets its own gates, so that these hold nothing further.
        gets->open();
        patches->open();
        const int stored = (outcomes[0].code == "ok") + (outcomes[1].code == "ok");
        EXPECT_EQ(stored, 1) << outcomes[0].code << " " << outcomes[1].code;
        for (const auto& o : outcomes)
            if (o.code != "ok") {
                // A loser may learn it from its own read or from the cloud refusing a stale update
                // time, so either code is accepted.
                EXPECT_TRUE(o.code == "orvoConflict" || o.code == "orvoUnavailable") << o.code;
            }
        EXPECT_EQ(storedItem(writes[0].taskId), outcomes[0].code == "ok" ? writes[0] : writes[1]);
    }
}

// Three stores write the same item over and over, each reading the current version first; the cloud
// answers their requests in an order drawn from a seeded generator. No write is ever lost: the stored
// revision is the number of writes that reported success.
TEST_F(OrvoItemStoreTest, ARandomizedRunOfWritersNeverOverwrites) {
    constexpr int writers = 3;
    constexpr int rounds = 8;
    // The fixed seed makes the generator draw the same numbers on every run, so a failing schedule
    // can be repeated.
    std::mt19937 random(2525);
    auto gets = cloud.gate("document.get");
    auto patches = cloud.gate("document.patch");
    std::vector<std::string> tokens;
    std::vector<std::shared_ptr<OrvoItemStore>> stores;
    for (int i = 0; i < writers; ++i) {
        tokens.push_back(token());
        stores.push_back(store(tokens.back(), std::nullopt));
    }
    int reportedStored = 0;
    std::vector<std::string> unexpected;
    std::vector<bool> finished(writers, false);
    // The captures live in this closure and not in the coroutine frames, so writer must outlive
    // the tasks it starts; who is a parameter and is copied into each frame. A lost round is not
    // retried, so each writer makes exactly eight attempts.
    auto writer = [&](int who) -> QCoro::Task<void> {
        for (int round = 0; round < rounds; ++round) {
            try {
                const auto current = co_await stores[who]->item(storyItem(1).taskId);
                const std::int64_t next = current ? current->revision + 1 : 1;
                co_await stores[who]->put(
                    storyItem(next, "writer " + std::to_string(who) + " round " + std::to_string(round)));
                ++reportedStored;
            } catch (const HostError& e) {
                // Losing to another writer is expected here. Any other code is collected and
                // checked at the end, since an assertion that returns cannot be used inside a
                // coroutine.
                if (e.code() != HostError::Code::orvoConflict && e.code() != HostError::Code::orvoUnavailable)
                    unexpected.push_back(std::string(toString(e.code())));
            }
        }
        finished[who] = true;
    };
    std::vector<QCoro::Task<void>> running;
    for (int i = 0; i < writers; ++i) running.push_back(writer(i));

    // Finds the gate that holds the writer's request. A writer awaits each call before the next,
    // so it has at most one request waiting. The cast gives both returns the same type, which the
    // deduced return type needs.
    const auto waitingFrom = [&](int who) {
        for (auto* gate : {gets.get(), patches.get()})
            for (const auto& r : gate->waitingRequests())
                if (r.header("authorization") == "Bearer " + tokens[who]) return gate;
        return static_cast<testing::RequestGate*>(nullptr);
    };
    while (std::find(finished.begin(), finished.end(), false) != finished.end()) {
        // Every writer still at work has its next request waiting; pick one of them.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            // Waiting for all unfinished writers makes the pick depend on the generator alone, not
            // on whose request happened to arrive first.
            for (int who = 0; who < writers; ++who)
                if (!finished[who] && !waitingFrom(who)) return false;
            return true;
        }));
        std::vector<int> ready;
        for (int who = 0; who < writers; ++who)
            if (!finished[who]) ready.push_back(who);
        // The last writers may finish while the wait above runs, after the loop condition was
        // tested; without this the modulo below would divide by zero.
        if (ready.empty()) break;
        const int who = ready[random() % ready.size()];
        ASSERT_TRUE(waitingFrom(who)->release(
            [&](const Cloud::Request& r) { return r.header("authorization") == "Bearer " + tokens[who]; }));
    }
    // The message is evaluated only when the check fails, so front is not called on an empty
    // vector.
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    const auto stored = storedItem(storyItem(1).taskId);
    ASSERT_TRUE(stored);
    // Revisions start at 1 and grow by one per stored write. If two writers both succeeded with
    // revision 5, six successes would be reported against a stored 5.
    EXPECT_EQ(stored->revision, reportedStored);
    EXPECT_GE(reportedStored, rounds);  // some writer wins every round
}

TEST_F(OrvoItemStoreTest, AWatchDeliversUnavailableOnceOnTheMainThread) {
    auto items = store();
    int calls = 0;
    bool onMainThread = false;
    std::string code;
    auto stop = items->watchItems([&](OrvoItemStore::WatchResult<OrvoItem> result) {
        ++calls;
        onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        auto* error = std::get_if<std::exception_ptr>(&result);
        // The result holds either items or an exception; rethrowing it inside codeOf yields the
        // same code names as for a failing call.
        code = error ? codeOf([&] { std::rethrow_exception(*error); }) : "items";
    });
    EXPECT_EQ(calls, 0);  // never from inside the call
    processQueuedCalls();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(code, "orvoUnavailable");
    // A second round of events shows that the failure is delivered once and not repeated.
    processQueuedCalls();
    EXPECT_EQ(calls, 1);
    stop();
}

TEST_F(OrvoItemStoreTest, AWatchStoppedOrClosedFirstNeverDelivers) {
    int calls = 0;
    auto listener = [&](OrvoItemStore::WatchResult<OrvoItem>) { ++calls; };
    auto items = store();
    // Four ways to end a watch before its queued delivery runs: its stop function, closing the
    // store, dropping the last reference, and the caller's work no longer being wanted. No events
    // are processed until all four are set up.
    auto stop = items->watchItems(listener);
    stop();
    auto closing = store();
    closing->watchItems(listener);
    closing->close();
    auto dropped = store();
    dropped->watchItems(listener);
    dropped.reset();
    auto unwanted = store();
    unwanted->watchItems(listener);
    wanted = false;
    processQueuedCalls();
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(unwanted->isClosed());  // the delivery found the caller's work no longer wanted
    // Restored so that the refusal below comes from the closed store and not from the flag.
    wanted = true;
    EXPECT_EQ(codeOf([&] { closing->watchItems(listener); }), "orvoUnavailable");
}

TEST_F(OrvoItemStoreTest, WatchingTheMessagesOfAMissingItemIsInvalid) {
    auto items = store();
    // The item is looked up before the watch starts, so this call is a task that has to be run. A
    // badly formed key given to watchItem is refused directly by the call.
    EXPECT_EQ(codeOf([&] { run(items->watchMessages(storyItem(1).taskId, [](auto) {})); }), "orvoInvalid");
    putItem(storyItem(1));
    int calls = 0;
    auto stop = run(items->watchMessages(storyItem(1).taskId, [&](auto) { ++calls; }));
    processQueuedCalls();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(codeOf([&] { items->watchItem("short"); }), "orvoInvalid");
}

TEST_F(OrvoItemStoreTest, UnreadableItemsOfAListingAreSkippedAndCountedOnce) {
    auto items = store();
    const OrvoItem good = storyItem(2);
    const std::string goodPath = OrvoPaths::item(uid, std::nullopt, good.taskId);
    const std::string otherId = "01HZX0000000000000000000ZZ";
    // The first entry has a malformed key and the third was sealed at the good item's path, so it
    // does not open at its own. That leaves one readable item and two skipped.
    const OrvoItemStore::Listing listing = {
        {"not-a-key", key->encryptField(goodPath, OrvoRecords::encodeItem(good))},
        {good.taskId, key->encryptField(goodPath, OrvoRecords::encodeItem(good))},
        {otherId, key->encryptField(goodPath, OrvoRecords::encodeItem(good))},  // sealed for another document
    };
    EXPECT_EQ(items->decodeItems(listing), std::vector<OrvoItem>{good});
    EXPECT_EQ(systemLog.lines(), std::vector<std::string>{"Orvo items: skipped 2 of 3 this build cannot read"});
    EXPECT_TRUE(items->decodeItems({}).empty());
    // An empty listing skips nothing and adds no line to the log.
    EXPECT_EQ(systemLog.lines().size(), 1u);
    items->close();
    EXPECT_EQ(codeOf([&] { items->decodeItems(listing); }), "orvoUnavailable");
}

TEST_F(OrvoItemStoreTest, MessagesDecodeInAnswerOrderOrFailTogether) {
    auto items = store();
    const OrvoItem chat{core::OrvoModel::chatTaskId(uid), OrvoOrigin::chat, "", 1, ""};
    const std::string question = "01HZX0000000000000000000QQ";
    // The answer's id is derived from the question's, which ties the two together whatever order
    // they arrive in.
    const std::string answer = OrvoRecords::answerId(question);
    const auto sealed = [&](const OrvoMessage& m) {
        return std::pair{m.messageId,
            key->encryptField(
                OrvoPaths::message(uid, std::nullopt, chat.taskId, m.messageId), OrvoRecords::encodeMessage(m))};
    };
    const OrvoMessage q{question, OrvoMessage::Role::user, "why?", OrvoOrigin::chat, {}};
    const OrvoMessage a{answer, OrvoMessage::Role::assistant, "because", OrvoOrigin::chat, {}};
    // Handed over answer first, they come back question first.
    EXPECT_EQ(items->decodeMessages({sealed(a), sealed(q)}, chat), (std::vector<OrvoMessage>{q, a}));
    OrvoMessage elsewhere = a;
    elsewhere.origin = OrvoOrigin::discover;
    // Unlike items in a listing, one message whose origin differs from its item's fails the whole
    // conversation instead of being skipped.
    EXPECT_EQ(codeOf([&] { items->decodeMessages({sealed(q), sealed(elsewhere)}, chat); }), "orvoInvalid");
}

}  // namespace
}  // namespace quillmere::host
