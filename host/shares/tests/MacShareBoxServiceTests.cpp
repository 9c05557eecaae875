// The host's share box service against the loopback cloud: which starts run a drain, what the drain
// publishes and withdraws, how it serves "refresh", and what stays for a later start to deliver.
#include "host/shares/tests/ShareBoxFixture.h"

#include "host/shares/tests/HangGuard.h"
#include "host/shares/tests/PlantedEntry.h"

#include "core/orvo/DiscoverLink.h"
#include "core/orvo/WebAddress.h"
#include "host/cloud/OrvoItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;
using testsupport::ShareBoxTest;

class MacShareBoxServiceTest : public ShareBoxTest {
protected:
    void SetUp() override {
        ShareBoxTest::SetUp();
        putUser(readyBoard());
        putTask("t1", "Plan the trip");
    }
    std::vector<std::string> taskTitles() const {
        std::vector<std::string> titles;
        for (const auto& t : box().readTasks()) titles.push_back(t.title);
        return titles;
    }
    std::size_t userReads() const {
        std::size_t n = 0;
        for (const auto& r : cloud.requests("document.get"))
            if (r.path.ends_with("/documents/users/" + uid)) ++n;
        return n;
    }
    core::ShareQueueItem linkShare() const {
        core::ShareQueueItem item;
        item.id = "6f1c2a8e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
        item.uid = uid;
        item.title = "A story";
        item.url = "https://example.com/story";
        item.at = core::ShareDate{1000};
        return item;
    }
};

TEST_F(MacShareBoxServiceTest, AFirstStartMakesTheKeyOnceAndPublishesActiveAndTasks) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("active") && has("tasks"); }));
    EXPECT_EQ(MacShareBox::readActive(read("active")), std::make_pair(uid, pairing));
    EXPECT_EQ(taskTitles(), std::vector<std::string>{"Plan the trip"});
    ASSERT_EQ(keychain.size(), 1u);
    EXPECT_EQ(keychain.read({"org.quillmere.host.share.release", uid, std::string("G"), false})->size(), 16u);

    // A later start of the same account finds the key and adds none.
    start(uid, pairing);
    EXPECT_EQ(keychain.size(), 1u);
}

TEST_F(MacShareBoxServiceTest, ARefreshMadeWhileIdleIsServedWithinThreeSeconds) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    ASSERT_TRUE(idle());  // the first pass ends; the drain waits for its next tick

    putTask("t2", "Read the contract");
    fs::remove(folder() / "active");
    box().requestRefresh();
    ASSERT_TRUE(has("refresh"));
    clock.advance(3s);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !has("refresh") && has("active") && taskTitles().size() == 2; }));
    EXPECT_EQ(MacShareBox::readActive(read("active")), std::make_pair(uid, pairing));
}

TEST_F(MacShareBoxServiceTest, ASecondStartKeepsTheFilesOnlyForTheSameAccountAndComputer) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("active") && has("tasks"); }));

    start(uid, pairing);
    EXPECT_TRUE(has("active"));
    EXPECT_TRUE(has("tasks"));
    EXPECT_TRUE(service->draining());

    start(uid, "host-2");
    // The published box is read on the keychain's worker; the files go once it has answered.
    EXPECT_TRUE(drainUntil([&] { return !has("active") && !has("tasks"); }));
    // The board is enrolled for host-1: the new drain never publishes for host-2.
    EXPECT_FALSE(drainUntil([&] { return has("active"); }, 5));
    EXPECT_TRUE(service->draining());
}

TEST_F(MacShareBoxServiceTest, StopKeepsRecordsRefreshAndKeySoALaterStartDeliversThem) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    service->stop();
    EXPECT_FALSE(service->draining());
    EXPECT_TRUE(testsupport::spinUntil([&] { return clock.pendingTimers() == 0; }))
        << "the stopped drain ends without waiting out its timer";
    EXPECT_FALSE(has("active"));
    EXPECT_FALSE(has("tasks"));

    box().spool().enqueue(linkShare(), core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    box().requestRefresh();  // the folder stays: the sheet may still ask
    clock.advance(60s);
    testsupport::spin(100ms);
    EXPECT_EQ(box().spool().records().size(), 1u) << "a stopped drain delivers nothing";
    EXPECT_TRUE(has("refresh"));
    EXPECT_EQ(keychain.size(), 1u);

    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return box().spool().records().empty(); }));
    const std::string key =
        core::DiscoverLink::pending(uid, *core::WebAddress::parse("https://example.com/story"), std::nullopt, 0)
            .itemKey;
    EXPECT_TRUE(cloud.document(OrvoPaths::item(uid, std::string(generation), core::OrvoModel::itemTaskId(uid, key))))
        << "the link is saved in the board generation's item tree";
}

TEST_F(MacShareBoxServiceTest, ABoardThatIsNotReadyIsAskedAgainEvery30SecondsAndNothingIsPublished) {
    cloud.putDocument("users/" + uid, FirebaseSession::encodeFields(Fields{{"hosting", "cloud"}}));
    start(uid, pairing);
    std::vector<int> asked;
    std::size_t seen = 0;
    for (int s = 0; s <= 95; ++s) {
        ASSERT_TRUE(idle());
        if (userReads() > seen) {
            seen = userReads();
            asked.push_back(s);
        }
        clock.advance(1s);
    }
    EXPECT_EQ(asked, (std::vector<int>{0, 30, 60, 90}));
    EXPECT_FALSE(has("active"));

    putUser(readyBoard());
    clock.advance(30s);
    EXPECT_TRUE(testsupport::spinUntil([&] { return has("active") && has("tasks"); }));
}

TEST_F(MacShareBoxServiceTest, TheReviewAccountNeverGetsActive) {
    const std::string review(core::REVIEW_ACCOUNT_UID);
    cloud.putDocument("users/" + review, FirebaseSession::encodeFields(readyBoard()));
    service->start(review, pairing, secret(), *signIn, production());
    EXPECT_FALSE(drainUntil([&] { return has("active"); }, 95));
    EXPECT_TRUE(service->draining()) << "it keeps trying";
    EXPECT_TRUE(cloud.requests("document.get").empty()) << "the review account is refused before any request";
}

TEST_F(MacShareBoxServiceTest, StartsThatRunNothing) {
    struct Row {
        const char* name;
        std::string uid;
        std::function<void(HostConfig&)> config;
        bool withdraws;  // the published files of the earlier drain go
    };
    const Row rows[] = {
        {"a uid with a slash", "uid/1", [](HostConfig&) {}, true},
        {"an empty uid", "", [](HostConfig&) {}, true},
        {"a profile", uid, [](HostConfig& c) { c.profile = "work"; }, false},
        {"an authentication emulator", uid, [](HostConfig& c) { c.authEmulatorHost = "127.0.0.1:9099"; }, false},
        {"a document emulator", uid, [](HostConfig& c) { c.firestoreEmulatorHost = "127.0.0.1:8080"; }, false},
        {"a storage emulator", uid, [](HostConfig& c) { c.storageEmulatorHost = "127.0.0.1:9199"; }, false},
    };
    for (const Row& row : rows) {
        // An earlier drain of another computer published its files.
        service = makeService();
        fs::create_directories(folder());
        MacShareBox::open(place, uid, "host-0", true).writeActive();
        std::ofstream(folder() / "tasks") << "sealed";
        const auto keys = keychain.size();

        HostConfig config = production();
        row.config(config);
        service->start(row.uid, pairing, secret(), *signIn, config);
        EXPECT_FALSE(service->draining()) << row.name;
        EXPECT_EQ(has("active"), !row.withdraws) << row.name;
        EXPECT_EQ(has("tasks"), !row.withdraws) << row.name;
        EXPECT_EQ(keychain.size(), keys) << row.name << ": no spool key is made";
        clock.advance(10s);
        testsupport::spin(30ms);
        if (!row.withdraws) {
            EXPECT_EQ(MacShareBox::readActive(read("active")).second, "host-0") << row.name;
        }
        EXPECT_TRUE(cloud.requests().empty()) << row.name;
        fs::remove_all(folder());
    }
}

TEST_F(MacShareBoxServiceTest, AnEmulatorSettingLeavesARunningDrainRunning) {
    start(uid, pairing);
    ASSERT_TRUE(drainUntil([&] { return has("tasks"); }));
    HostConfig emulator = production();
    emulator.firestoreEmulatorHost = "127.0.0.1:8080";
    service->start(uid, "host-2", secret(), *signIn, emulator);
    EXPECT_TRUE(service->draining());
    EXPECT_TRUE(has("active"));
    EXPECT_TRUE(has("tasks"));
}

// An "active" that is a folder the host cannot remove: "active" cannot be published, but the account
// is known, so the spool is still delivered; why it is stuck is said once, beside the line for the
// odd entry itself.
TEST_F(MacShareBoxServiceTest, AnActiveThatCannotBeRemovedKeepsNoShareFromBeingDelivered) {
    MacShareBox::open(place, uid, pairing, true);
    const fs::path active = folder() / "active";
    if (!quillmere::testsupport::plantStuckFolder(active)) {
        quillmere::testsupport::unstickFolder(active);
        GTEST_SKIP() << "no folder that cannot be removed can be made here";
    }
    struct Unstick {
        fs::path path;
        ~Unstick() { quillmere::testsupport::unstickFolder(path); }
    } unstick{active};
    {
        const quillmere::testsupport::HangGuard guard("the host's start");
        start(uid, pairing);
    }
    box().spool().enqueue(linkShare(), core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    const quillmere::testsupport::HangGuard guard("the drain", 90s);
    auto delivered = [&] { return box().spool().records().empty(); };
    ASSERT_TRUE(drainUntil(delivered, 15)) << "the records step ran past the stuck \"active\"";
    // More passes, and the publishing tried again after the account retry's wait: nothing is said twice.
    for (int s = 0; s < 70; ++s) {
        clock.advance(1s);
        testsupport::spin(5ms);
    }
    ASSERT_TRUE(idle());
    log->flush();
    const std::string text = logText();
    auto count = [&](const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"active\" is not a regular file and cannot be removed"), 1u) << text;
    EXPECT_EQ(count("share box: skipped \"active\""), 1u) << text;
}

// Entries another program planted in the box and the spool: where the host reads or writes.
enum class At { active, tasks, refresh, record, checkpoint };
using quillmere::testsupport::Plant;

struct Planted {
    At at;
    Plant plant;
};

std::string nameOf(const Planted& p) {
    static const char* ats[] = {"Active", "Tasks", "Refresh", "Record", "Checkpoint"};
    return std::string(ats[int(p.at)]) + quillmere::testsupport::plantName(p.plant);
}

class PlantedEntryTest : public MacShareBoxServiceTest, public ::testing::WithParamInterface<Planted> {
protected:
    // Puts the planted kind at the path; `limit` is the most the reader takes there.
    void plant(const fs::path& path, std::uintmax_t limit) {
        ASSERT_TRUE(
            quillmere::testsupport::plantEntry(path, GetParam().plant, limit, data, R"(["someone-else","host-9"])"));
    }
    std::size_t count(const std::string& text, const std::string& part) const {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    core::ShareQueueItem picturesShare() const {
        core::ShareQueueItem item;
        item.id = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
        item.uid = uid;
        item.title = "Planted";
        item.at = core::ShareDate{500};
        item.attachments = std::vector<core::ShareStagedFile>{{"p0", "a.png", "image/png", true}};
        return item;
    }
};

TEST_P(PlantedEntryTest, TheHostStartsTheEntryIsSaidOnceAndALaterShareIsDelivered) {
    const auto [at, kind] = GetParam();
    constexpr std::uintmax_t sealedLimit = 67108864 + 29;
    const std::string recordId = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e";
    MacShareBox::open(place, uid, pairing, true);  // the key, as an earlier start made it
    std::string marker;                            // what the entry's line names
    switch (at) {
    case At::active:
        plant(folder() / "active", 64 * 1024);
        marker = "\"active\"";
        break;
    case At::tasks:
        plant(folder() / "tasks", 16 * 1024 * 1024);
        marker = "\"tasks\"";
        break;
    case At::refresh:
        plant(folder() / "refresh", 1024 * 1024);
        marker = "\"refresh\"";
        break;
    case At::record:
        plant(box().spool().root() / recordId / "record", sealedLimit);
        marker = recordId + "/record";
        break;
    case At::checkpoint: {
        const std::string picture = testsupport::png(4, Qt::red);
        box().spool().enqueue(picturesShare(), core::ShareRoute::makePictures(),
            [&](const auto&) { return crypto::Bytes(picture.begin(), picture.end()); });
        plant(box().spool().root() / picturesShare().id / "commit-0", sealedLimit);
        marker = picturesShare().id + "/commit-0";
        break;
    }
    }
    if (HasFatalFailure()) return;

    {
        const quillmere::testsupport::HangGuard guard("the host's start");
        start(uid, pairing);
    }
    // A share filed after the planted entry is delivered past it.
    box().spool().enqueue(linkShare(), core::ShareRoute::readLater(), [](const auto&) { return crypto::Bytes{}; });
    const quillmere::testsupport::HangGuard guard("the drain", 90s);
    auto delivered = [&] {
        for (const auto& r : box().spool().records())
            if (r.item.id == linkShare().id) return false;
        return true;
    };
    ASSERT_TRUE(drainUntil(delivered, 15));
    // The host's own files are regular files again once published.
    ASSERT_TRUE(drainUntil([&] { return fs::is_regular_file(fs::symlink_status(folder() / "tasks")); }));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / "active")));

    // Only entries the host reads or must replace are its business: an oversized "tasks" is simply
    // replaced, and an oversized "refresh" is a request like any other.
    const bool said = !(kind == Plant::oversized && (at == At::tasks || at == At::refresh));
    // An odd "refresh" counts as one request, served within a tick or two; later ticks ask nothing.
    for (int s = 0; s < 10; ++s) {
        clock.advance(1s);
        testsupport::spin(20ms);
    }
    ASSERT_TRUE(idle());
    const auto reads = userReads();
    for (int s = 0; s < 20; ++s) {
        clock.advance(1s);
        testsupport::spin(5ms);
    }
    ASSERT_TRUE(idle());
    log->flush();
    EXPECT_EQ(count(logText(), marker), said ? 1u : 0u) << logText();
    if (at == At::refresh) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / "refresh")));
        EXPECT_EQ(userReads(), reads) << "one refresh for the one request, not one every 3 s";
    }
    if (at == At::record || at == At::checkpoint) {
        EXPECT_EQ(box().spool().records().size(), at == At::checkpoint ? 1u : 0u);
    }
}

std::vector<Planted> allPlanted() {
    std::vector<Planted> out;
    for (const At at : {At::active, At::tasks, At::refresh, At::record, At::checkpoint})
        for (const Plant p : {Plant::pipe, Plant::link, Plant::folder, Plant::linkToPipe, Plant::oversized})
            out.push_back({at, p});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Entries, PlantedEntryTest, ::testing::ValuesIn(allPlanted()),
    [](const ::testing::TestParamInfo<Planted>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace quillmere::host
