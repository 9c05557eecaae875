// Share replay against the loopback cloud: the saved link's merge rules, the Discover library note,
// and the records replay refuses before it sends anything.
#include "host/shares/ShareReplay.h"

#include "core/orvo/DiscoverLink.h"
#include "core/orvo/OrvoModel.h"
#include "core/orvo/WebAddress.h"
#include "host/cloud/tests/OrvoFixture.h"
#include "platform/keychain/MemoryKeychain.h"
#include "testing/cloud/LoopbackTransport.h"
#include "work/WorkError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::host {
namespace {

using core::DiscoverLink::Pending;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// The first fixture calls saveLink directly and reads the result back from the loopback cloud; the
// second builds on it, opens a real share box and runs whole records through ShareReplay::replay.
// Both turn the outcome into a short word through codeOf. The expected task ids are computed with
// the same model functions from the account and this address, so a seeded item and a saved one
// meet in the same place. An item's revision tells whether a save wrote: seeded links start at 1,
// and each write adds one.
const std::string address = "https://example.com/story";

class ShareReplayTest : public testsupport::OrvoTest {
protected:
    // A share that passes all checks as it stands. Tests change one field at a time, so a refusal
    // has a single cause.
    core::ShareQueueItem share(std::string title, std::int64_t atMillis, std::string url = address) const {
        core::ShareQueueItem item;
        item.id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
        item.uid = uid;
        item.title = std::move(title);
        item.url = std::move(url);
        item.at = core::ShareDate::from(system_clock::time_point(milliseconds(atMillis)));
        return item;
    }
    // The note and the time given here are placeholders: the key is the same for each title and
    // time the tests save, which is how a second share of an address finds the first.
    std::string linkKey() const {
        return core::DiscoverLink::pending(uid, *core::WebAddress::parse(address), std::nullopt, 0).itemKey;
    }
    std::string linkTask() const { return core::OrvoModel::itemTaskId(uid, linkKey()); }
    // Seeds a link at revision 1. A key passed in goes into the body alone, while the task id and
    // the item's own key stay those of the link, so the two can be made to disagree.
    void storeLink(std::optional<std::string> note, std::int64_t savedAt, std::string key = {}) {
        Pending stored{key.empty() ? linkKey() : key, address, std::move(note), savedAt, true};
        putItem(OrvoItem{linkTask(), OrvoOrigin::discover, linkKey(), 1, core::JSONEncoder::wire().encode(stored)});
    }
    std::string libraryKey() const { return core::OrvoModel::storyItemKey(uid, "note", "discover-library-v1"); }
    std::string libraryTask() const { return core::OrvoModel::itemTaskId(uid, libraryKey()); }

    std::string save(const core::ShareQueueItem& item) {
        auto items = store();
        // The fixed time of 777 appears in no expected savedAt, which shows that the saved time
        // comes from the share and not from the moment of saving.
        return codeOf(
            [&] { run(ShareReplay::saveLink(item, uid, *items, system_clock::time_point(milliseconds(777)))); });
    }
    // Handlers are tried from top to bottom, so the two specific error types stand before the
    // general one, which would otherwise hide their codes.
    static std::string codeOf(const std::function<void()>& call) {
        try {
            call();
            return "ok";
        } catch (const work::WorkError& e) {
            return e.code() == work::WorkError::Code::invalid ? "invalid" : "work";
        } catch (const HostError& e) {
            return std::string(toString(e.code()));
        } catch (const std::exception&) {
            return "other";
        }
    }
};

TEST_F(ShareReplayTest, SavingALinkMergesWithTheStoredOne) {
    struct Row {
        const char* name;
        std::optional<std::string> storedNote;  // nothing stored when storedAt is 0
        std::int64_t storedAt;
        std::string title;
        std::int64_t sharedAt;
        std::int64_t revision;  // of the stored item afterwards; 1 means nothing was written over it
        std::optional<std::string> note;
        std::int64_t savedAt;
    };
    // The saved time is the later of the two, and a title is added after a blank line unless it is
    // already one of the note's pieces. With "old" at 5000 and "new" at 4000 the note becomes
    // "old", blank line, "new", and the time stays 5000. An empty stored note is turned into none,
    // which counts as a change and writes revision 2.
    const Row rows[] = {
        {"nothing stored", std::nullopt, 0, "Title", 4000, 1, "Title", 4000},
        {"same note, not newer", "old", 5000, "old", 4000, 1, "old", 5000},
        {"same note as one piece", "a\n\nold", 5000, "old", 5000, 1, "a\n\nold", 5000},
        {"another note", "old", 5000, "new", 4000, 2, "old\n\nnew", 5000},
        {"a newer share", "old", 5000, "old", 9000, 2, "old", 9000},
        {"an empty stored note", "", 5000, "", 4000, 2, std::nullopt, 5000},
        {"no stored note, no title", std::nullopt, 5000, "", 4000, 1, std::nullopt, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        cloud.clearRequests();
        // The first row needs an empty store and so must stay first. Each later row replaces what
        // the row before it left and starts again at revision 1.
        if (row.storedAt) storeLink(row.storedNote, row.storedAt);
        ASSERT_EQ(save(share(row.title, row.sharedAt)), "ok");
        const auto item = storedItem(linkTask());
        ASSERT_TRUE(item);
        EXPECT_EQ(item->revision, row.revision);
        EXPECT_EQ(item->key, linkKey());
        EXPECT_EQ(item->home, OrvoOrigin::discover);
        // Read from the stored body, so the check covers what a later reader would decode and not
        // just the item's outer fields.
        const auto link = core::JSONDecoder::wire().decode<Pending>(item->body);
        EXPECT_EQ(link.note, row.note);
        EXPECT_EQ(link.savedAt, row.savedAt);
        EXPECT_EQ(link.url, address);
        EXPECT_TRUE(link.pending);
    }
    // There was no library note, and saving made none.
    EXPECT_FALSE(storedItem(libraryTask()));
}

TEST_F(ShareReplayTest, RefusedLinks) {
    struct Row {
        const char* name;
        core::ShareQueueItem item;
    };
    auto other = share("t", 1000);
    other.uid = "uid-2";
    auto withTask = share("t", 1000);
    withTask.taskId = "task-1";
    auto noURL = share("t", 1000);
    // The address is removed altogether, unlike the third row, where one is present but cannot be
    // used.
    noURL.url.reset();
    const Row rows[] = {
        {"a script address", share("t", 1000, "javascript:alert(1)")},
        {"a file address", share("t", 1000, "file:///etc/passwd")},
        {"not an address", share("t", 1000, "not a url")},
        {"another account", other},
        {"a task id", withTask},
        {"no address", noURL},
    };
    for (const Row& row : rows) EXPECT_EQ(save(row.item), "invalid") << row.name;
    // Checked once after all rows: none of the refused shares left an item under the link's task
    // id.
    EXPECT_FALSE(storedItem(linkTask()));

    // A stored item under the link's task id that names another key is not overwritten.
    storeLink("old", 5000, "story:other");
    // This share is newer and brings another note, so it would have been merged. The differing key
    // in the stored body is the one reason to refuse it.
    EXPECT_EQ(save(share("new", 9000)), "invalid");
    EXPECT_EQ(storedItem(linkTask())->revision, 1);
}

TEST_F(ShareReplayTest, AWrittenLinkMarksTheLibraryNoteForARefresh) {
    // The body has fields besides "refreshed", and not in alphabetical order. The expected text
    // keeps them and their order, so the update must change that one value and not rebuild the
    // object from known fields.
    putItem(OrvoItem{libraryTask(), OrvoOrigin::discover, libraryKey(), 4, R"({"z":1,"refreshed":12345,"a":[2]})"});
    ASSERT_EQ(save(share("Title", 4000)), "ok");
    const auto library = storedItem(libraryTask());
    ASSERT_TRUE(library);
    EXPECT_EQ(library->revision, 5);
    EXPECT_EQ(library->body, R"({"z":1,"refreshed":0,"a":[2]})");

    // A save that writes nothing leaves the note as it is.
    ASSERT_EQ(save(share("Title", 4000)), "ok");
    EXPECT_EQ(storedItem(libraryTask())->revision, 5);
}

// The records replay refuses before any path or request, left in the spool.
class ShareReplayRecordTest : public ShareReplayTest {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/replay-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data = pattern;
        place = {data, &keychain, std::string("G")};
    }
    void TearDown() override { std::filesystem::remove_all(data); }

    // Sets only the parts of the context that a link record or a refused record needs; the cloud
    // addresses, sealing callbacks and canvas folder keep their defaults. A record that goes on to
    // upload or build a canvas needs the fuller setup of the pictures tests.
    std::string replay(const work::ShareSpool::Record& record, const MacShareBox& box) {
        auto items = store();
        testing::LoopbackTransport transport;
        core::ShareSession session(transport);
        ShareReplay::Context context;
        context.box = &box;
        context.store = items.get();
        context.session = &session;
        context.write = [this](std::string, std::string, std::string) -> QCoro::Task<void> {
            ++writes;
            co_return;
        };
        return codeOf([&] { run(ShareReplay::replay(record, boardCipher(), context)); });
    }

    std::filesystem::path data;
    platform::MemoryKeychain keychain;
    ShareBoxPlace place;
    // Counts calls of the canvas write; it must stay 0 for refused records.
    int writes = 0;
};

TEST_F(ShareReplayRecordTest, ALinkRecordIsSavedAndAcknowledged) {
    const auto box = MacShareBox::open(place, uid, "host-1", true);
    // The readLater route makes a link record. The share has no attachments, so the callback has
    // no real bytes to give.
    box.spool().enqueue(
        share("Title", 4000), core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    auto records = box.spool().records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(replay(records[0], box), "ok");
    // The record leaves the spool after the link has been stored, which is the acknowledgement
    // that keeps it from being replayed.
    EXPECT_TRUE(box.spool().records().empty());
    ASSERT_TRUE(storedItem(linkTask()));
    EXPECT_EQ(core::JSONDecoder::wire().decode<Pending>(storedItem(linkTask())->body).note, "Title");
}

TEST_F(ShareReplayRecordTest, RecordsThatMustNotBeDeliveredStay) {
    const auto box = MacShareBox::open(place, uid, "host-1", true);
    box.spool().enqueue(
        share("Title", 4000), core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    const auto original = box.spool().records().at(0);
    // Opened in the same place for another account. Its row leaves the record unchanged, so the
    // mismatch between record and box is what gets refused.
    const auto otherBox = MacShareBox::open(place, "uid-2", "host-1", true);

    struct Row {
        const char* name;
        std::function<void(work::ShareSpool::Record&)> change;
        const MacShareBox* box;
    };
    // Each row changes a copy of one valid record, or swaps the box, and must end as "invalid"
    // whatever the cause.
    const Row rows[] = {
        {"an item id that is no UUID", [](auto& r) { r.item.id = "../x"; }, &box},
        {"an item id with a slash", [](auto& r) { r.item.id = "a/b"; }, &box},
        {"another account's item", [](auto& r) { r.item.uid = "uid-2"; }, &box},
        {"an item without account", [](auto& r) { r.item.uid.reset(); }, &box},
        {"another account's spool", [](auto&) {}, &otherBox},
        {"a task id that is no document id",
            [](auto& r) {
                r.kind = work::ShareSpool::Record::Kind::task;
                // A task record is built without an address, which leaves the malformed task id as
                // the fault to be found.
                r.item.url.reset();
                r.item.taskId = "../../x";
            },
            &box},
        {"pictures without a plan", [](auto& r) { r.kind = work::ShareSpool::Record::Kind::pictures; }, &box},
    };
    for (const Row& row : rows) {
        // Empties the request list, so the check below speaks for this row alone.
        cloud.clearRequests();
        auto record = original;
        row.change(record);
        EXPECT_EQ(replay(record, *row.box), "invalid") << row.name;
        // An error code alone could also come after a request had gone out; the empty list shows
        // that the refusal came first.
        EXPECT_TRUE(cloud.requests().empty()) << row.name;
    }
    // The original record is still there after all the refusals, so a refusal does not acknowledge
    // it.
    EXPECT_EQ(box.spool().records().size(), 1u);
    EXPECT_EQ(writes, 0);
}

}  // namespace
}  // namespace quillmere::host
