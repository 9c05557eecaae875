/*
 * Kills a delivery process at a random request, runs the delivery again to its end, and checks
 * that each object was stored once and each mutation applied once. The plan is made once and
 * written to item.json, so both processes use the same ids and paths. The cloud lives in the test
 * process and keeps its state across the kill.
 */
#include "core/share-delivery/tests/ShareTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <random>
#include <set>

extern char** environ;

namespace quillmere::core {
namespace {

// Runs the delivery child; with killAt > 0 the cloud kills it with SIGKILL when that request arrives.
int runChild(
    quillmere::testing::LoopbackCloud& cloud, const std::string& token, const std::filesystem::path& dir, int killAt) {
    std::atomic<int> seen{0};
    std::atomic<pid_t> child{0};
    cloud.setRequestHook([&](const quillmere::testing::LoopbackCloud::Request&) {
        if (killAt > 0 && ++seen == killAt) ::kill(child.load(), SIGKILL);
    });
    const std::string origin = cloud.origin();
    std::vector<std::string> args{QUILLMERE_SHARE_CHILD, origin, token, dir.string()};
    // These pointers refer to the strings in args, which must stay unchanged until the spawn; the
    // list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    child = pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The hook refers to locals of this function, so it is removed before they go out of scope.
    cloud.setRequestHook(nullptr);
    // A signal is returned as a negative number and cannot be confused with an exit code, which is
    // never below 0.
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST(ShareDeliveryCrashTest, KilledAtARandomRequestAndRerunStoresAndAppliesEverythingOnce) {
    // The fixed seed gives the same kill points on every run.
    std::mt19937 random(20261226);
    const int rounds = 12;
    int killed = 0;
    for (int round = 0; round < rounds; ++round) {
        quillmere::testing::LoopbackCloud cloud;
        const auto tokens = cloud.issueTokens("u1");
        const auto dir = std::filesystem::temp_directory_path() /
            ("qm-share-crash-" + std::to_string(::getpid()) + "-" + std::to_string(round));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "files");

        // An existing task, 21 files and a link: 1 + 21 + 5 mutations, posted as 25 + 2.
        ShareQueueItem item;
        item.id = "S";
        item.title = "Crash";
        item.url = "https://x.org";
        item.taskId = "T1";
        std::vector<ShareStagedFile> staged;
        for (int k = 0; k < 21; ++k) {
            staged.push_back({"F" + std::to_string(k), "f" + std::to_string(k) + ".txt", "text/plain", false});
            testing::writeFile(dir / "files" / staged.back().file, std::string(1000 + k, 'a' + k % 26));
        }
        item.attachments = staged;
        testing::CountingIds ids;
        item.delivery = ShareDelivery::plan(item, "u1", false, testing::fixedNow(), ids);
        testing::writeFile(dir / "item.json", *ShareQueue::encode({item}));
        const auto expected = ShareDelivery::mutations(item, *item.delivery, {}, "mac-share");

        // A full run makes one lookup and one upload per file and two posts: 21 * 2 + 2 = 44
        // requests.
        const int requests = 21 * 2 + 2;
        const int killAt = std::uniform_int_distribution<int>(1, requests)(random);
        const int first = runChild(cloud, tokens.idToken, dir, killAt);
        if (first == -SIGKILL) ++killed;
        // The second run has no kill and must succeed wherever the first one stopped.
        ASSERT_EQ(runChild(cloud, tokens.idToken, dir, 0), 0) << "round " << round << ", killed at " << killAt;

        for (const auto& upload : item.delivery->uploads) {
            auto object = cloud.storedObject("b", upload.path);
            ASSERT_TRUE(object) << upload.path;
            EXPECT_EQ(object->stores, 1) << "round " << round << ", killed at " << killAt;
        }
        auto applied = cloud.appliedMutations();
        ASSERT_EQ(applied.size(), 27u) << "round " << round;
        std::set<std::string> ids_;
        for (const auto& m : applied) ids_.insert(m["id"].get<std::string>());
        EXPECT_EQ(ids_.size(), 27u);
        EXPECT_EQ(applied[0]["id"], *item.delivery->linkMutationId);
        EXPECT_EQ(applied.back()["id"], item.delivery->starts.back().mutationId);
        std::filesystem::remove_all(dir);
    }
    // Not every round has to end in a kill, but with fewer than 7 of 12 the test would say little
    // about crashes.
    EXPECT_GT(killed, rounds / 2);
}

}  // namespace
}  // namespace quillmere::core
