// The spool shared by two processes: a writer that enqueues while a reader delivers, and a loop of
// hard kills of either at arbitrary moments.
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackTransport.h"
#include "work/tests/SpoolScenario.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <random>
#include <thread>
#include <set>

// POSIX leaves declaring this to the program; spawn hands it on so the helper runs with the test's
// own environment.
extern char** environ;

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;
namespace fs = std::filesystem;

namespace {

// The pointers in argv point into args, so args has to live until posix_spawn returns. The first
// entry is the program's own path, which the helper counts: "write" needs five arguments and
// "read" six, this one included.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, WORK_SPOOL_PROCESS, nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// Blocks until the child ends and answers the raw wait status, not the exit code. Zero stands for
// a normal exit with code 0; a kill by signal gives a nonzero status.
int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// With WNOHANG, waitpid answers 0 at once while the child is still alive, so this can be polled in
// a loop without blocking.
bool running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

class ShareSpoolProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep runs side by side out of each other's folder. It is
        // cleared first because a run that died may have left one behind under a reused id.
        container = fs::temp_directory_path() / ("qm-spool-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(container);
        idToken = cloud.issueTokens("u1").idToken;
    }
    void TearDown() override { fs::remove_all(container); }

    // Counts whatever lies in the spool folder, hidden stages as well as records, and 0 before the
    // first enqueue has created it. The kill loop uses the count to see a writer's progress
    // without opening anything.
    std::size_t entries(const ShareSpool& spool) const {
        std::error_code ec;
        if (!fs::exists(spool.root(), ec)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(spool.root()), fs::directory_iterator()));
    }

    // Every attachment of a listed record is there and opens to its recorded size.
    void expectWhole(const ShareSpool& spool, const ShareSpool::Record& record) {
        // Links and plain tasks carry no attachments, so the loop has nothing to do for them.
        const auto files = record.item.attachments.value_or(std::vector<core::ShareStagedFile>{});
        for (std::size_t i = 0; i < files.size(); ++i) {
            // On disk an attachment is named by its position in the list, not by its file name,
            // while the recorded sizes are keyed by file name.
            const fs::path path = spool.root() / record.item.id / std::to_string(i);
            std::ifstream in(path, std::ios::binary);
            const std::string raw((std::istreambuf_iterator<char>(in)), {});
            // The sealed bytes open only under the path they were sealed for, so the record id and
            // the index here must match those of the enqueue.
            const auto plain =
                spool.board().openBytes("users/u1/share-inbox/" + record.item.id + "/" + std::to_string(i),
                    crypto::Bytes(raw.begin(), raw.end()));
            EXPECT_EQ(static_cast<std::int64_t>(plain.size()), record.sizes.at(files[i].file)) << path;
        }
    }

    // The mutation ids a delivered record files.
    static std::vector<std::string> filedIds(const ShareSpool::Record& record) {
        std::vector<std::string> out;
        // Link records have no delivery plan and file nothing in the cloud.
        if (!record.item.delivery) return out;
        const auto& plan = *record.item.delivery;
        // A share adds one mutation for its task at most: the create, or, where no task is
        // created, the one that adds its link.
        if (plan.creates && plan.createMutationId)
            out.push_back(*plan.createMutationId);
        else if (record.item.url && plan.linkMutationId)
            out.push_back(*plan.linkMutationId);
        for (const auto& u : plan.uploads) out.push_back(u.mutationId);
        for (const auto& s : plan.starts) out.push_back(s.mutationId);
        return out;
    }

    // Every planned mutation and upload of the delivered records is in the cloud exactly once, and
    // nothing else is.
    void expectFiledOnce(const std::vector<ShareSpool::Record>& delivered) {
        // A multiset keeps repeats, so an id applied twice counts 2; a set would hide it.
        std::multiset<std::string> applied;
        for (const auto& m : cloud.appliedMutations()) applied.insert(m["id"].get<std::string>());
        std::size_t expected = 0;
        for (const auto& record : delivered) {
            for (const auto& id : filedIds(record)) {
                EXPECT_EQ(applied.count(id), 1u) << record.item.id;
                ++expected;
            }
            if (record.item.delivery)
                for (const auto& u : record.item.delivery->uploads) {
                    // "b" is the bucket that ScenarioDelivery uploads to.
                    const auto object = cloud.storedObject("b", u.path);
                    ASSERT_TRUE(object) << u.path;
                    EXPECT_EQ(object->stores, 1) << u.path;
                }
        }
        // Each planned id was found once, so equal totals mean the cloud holds no mutation that no
        // record planned.
        EXPECT_EQ(applied.size(), expected);
    }

    quillmere::testing::LoopbackCloud cloud;
    quillmere::testing::LoopbackTransport transport;
    fs::path container;
    std::string idToken;
};

TEST_F(ShareSpoolProcessTest, WriterAndReaderShareTheSpool) {
    const auto spool = scenarioSpool(container);
    ScenarioDelivery delivery(transport, cloud.origin(), idToken);
    // Files shares 0 to 499 while the loop below drains the same folder.
    const pid_t writer = spawn({WORK_SPOOL_PROCESS, "write", container.string(), "0", "500"});
    std::map<std::string, ShareSpool::Record> delivered;
    bool writing = true;
    for (;;) {
        // Once the writer was seen to end, the short circuit stops asking about it.
        writing = writing && running(writer);
        for (const auto& record : drainOnce(spool, delivery)) delivered.emplace(record.item.id, record);
        // The order matters: an empty list means the end only if the writer had already finished
        // before the listing. Asked the other way round, a share filed between the two checks
        // would be missed.
        if (!writing && spool.records().empty()) break;
    }
    EXPECT_EQ(waitFor(writer), 0);
    ASSERT_EQ(delivered.size(), 500u);
    std::vector<ShareSpool::Record> all;
    for (const auto& [id, record] : delivered) all.push_back(record);
    expectFiledOnce(all);
    EXPECT_EQ(entries(spool), 0u) << "no record and no stage remains";
}

TEST_F(ShareSpoolProcessTest, HardKillsLeaveOnlyWholeRecords) {
    const auto spool = scenarioSpool(container);
    ScenarioDelivery delivery(transport, cloud.origin(), idToken);
    // The fixed seed repeats the chosen thresholds from run to run; the exact moment of each kill
    // still varies.
    std::mt19937 random(20261226);
    std::map<std::string, ShareSpool::Record> seen;
    // Every writer round gets six fresh indexes, whether or not the last one was cut short,
    // because enqueueing an id that is already filed throws.
    int next = 0;
    for (int round = 0; round < 200; ++round) {
        // Rounds 7, 15, up to 199 kill a reader, which is 25 of the 200; the other 175 kill a
        // writer.
        const bool killReader = round % 8 == 7;
        const std::size_t before = entries(spool);
        pid_t pid = 0;
        if (killReader) {
            pid = spawn({WORK_SPOOL_PROCESS, "read", container.string(), cloud.origin(), idToken, "1"});
            // The reader is killed after 0 to 5 further requests, so anywhere from its start to
            // the middle of a delivery.
            const std::size_t requests = cloud.requests().size() + random() % 6;
            while (running(pid) && cloud.requests().size() < requests) std::this_thread::yield();
        } else {
            pid = spawn({WORK_SPOOL_PROCESS, "write", container.string(), std::to_string(next), "6"});
            next += 6;
            // Waits for 0 to 3 more entries. Stages count too, so the kill can fall in the middle
            // of an enqueue.
            const std::size_t wanted = before + random() % 4;
            while (running(pid) && entries(spool) < wanted) std::this_thread::yield();
            // Up to two listings serve as a small, varying delay without sleeping.
            for (unsigned spin = random() % 3; spin > 0; --spin) (void)spool.records();
        }
        ::kill(pid, SIGKILL);
        // Reaping the child first makes sure that it no longer writes when the spool is listed.
        waitFor(pid);
        std::vector<ShareSpool::Record> records;
        ASSERT_NO_THROW(records = spool.records()) << "round " << round;
        for (const auto& record : records) {
            expectWhole(spool, record);
            // Listing after every round catches each filed record before a later reader can
            // acknowledge and remove it.
            seen.emplace(record.item.id, record);
        }
        if (round % 20 == 19)
            for (const auto& record : drainOnce(spool, delivery)) seen.emplace(record.item.id, record);
    }
    for (;;) {
        const auto done = drainOnce(spool, delivery);
        if (done.empty()) break;
        for (const auto& record : done) seen.emplace(record.item.id, record);
    }
    // Checks records, not entries: a killed writer may leave a fresh stage, which a listing keeps.
    EXPECT_TRUE(spool.records().empty());
    std::vector<ShareSpool::Record> all;
    for (const auto& [id, record] : seen) all.push_back(record);
    std::multiset<std::string> applied;
    for (const auto& m : cloud.appliedMutations()) applied.insert(m["id"].get<std::string>());
    for (const auto& record : all) {
        for (const auto& id : filedIds(record)) EXPECT_EQ(applied.count(id), 1u) << record.item.id;
        if (record.item.delivery)
            for (const auto& u : record.item.delivery->uploads) {
                const auto object = cloud.storedObject("b", u.path);
                ASSERT_TRUE(object) << u.path;
                EXPECT_EQ(object->stores, 1) << u.path;
            }
    }
    // Also covers applied ids that belong to no record in seen.
    for (const auto& id : applied) EXPECT_EQ(applied.count(id), 1u);
    // Guards against a run in which the kills came so early that hardly any share was filed; the
    // writers attempt 1050.
    EXPECT_GT(seen.size(), 50u);
}

}  // namespace
