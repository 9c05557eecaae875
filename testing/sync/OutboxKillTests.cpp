// The kill loop: a client queueing and draining intents is killed at random moments, again and
// again, each restart going on with the next number on the same journal. Nothing queued is lost and
// nothing applies twice.
#include "core/sync/Outbox.h"
#include "testing/cloud/LoopbackCloud.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillmere::core {
namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child start(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Child child;
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) throw std::runtime_error("spawn");
    child.out = ::fdopen(pipeFds[0], "r");
    return child;
}

int finish(Child& child, bool kill) {
    if (kill) ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    std::fclose(child.out);
    return status;
}

std::int64_t numberOf(const nlohmann::json& command) { return command.at("args").at("n").get<std::int64_t>(); }

TEST(OutboxKillTest, EveryPrintedIntentIsAppliedExactlyOnceAcrossKills) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-outbox-kill-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto journal = (folder / "outbox.json").string();
    testing::LoopbackCloud cloud;
    const auto token = cloud.issueTokens("kill-user").idToken;
    std::mt19937 random(20261226);
    std::set<std::int64_t> printed;
    std::int64_t next = 1;

    for (int round = 0; round < 200; ++round) {
        auto child = start({QUILLMERE_KILL_CHILD, journal, cloud.origin(), token, std::to_string(next)});
        // Killed after a random number of printed intents, so the kill falls anywhere in the drain.
        const int wanted = 1 + static_cast<int>(random() % 4);
        char line[64];
        for (int i = 0; i < wanted && std::fgets(line, sizeof line, child.out); ++i) printed.insert(std::stoll(line));
        finish(child, true);

        // The journal reads whole after every kill.
        std::ifstream in(journal, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        std::int64_t highest = printed.empty() ? 0 : *printed.rbegin();
        if (!bytes.empty()) {
            const auto loaded = readOutboxJournal(bytes);
            ASSERT_TRUE(loaded) << "round " << round << ": " << bytes;
            EXPECT_FALSE(loaded->droppedEntries);
            for (const auto& m : loaded->journal.entries)
                if (auto n = m.args.at("n").intValue()) highest = std::max(highest, *n);
        }
        for (const auto& c : cloud.appliedMutations()) highest = std::max(highest, numberOf(c));
        next = highest + 1;
    }

    auto drain = start({QUILLMERE_KILL_CHILD, journal, cloud.origin(), token, "drain"});
    const int status = finish(drain, false);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::map<std::int64_t, int> appliedByNumber;
    std::set<std::string> ids;
    std::set<std::int64_t> seqNumbers;
    for (const auto& c : cloud.appliedMutations()) {
        ++appliedByNumber[numberOf(c)];
        EXPECT_TRUE(ids.insert(c.at("id").get<std::string>()).second);
        EXPECT_TRUE(seqNumbers.insert(c.at("seq").get<std::int64_t>()).second) << "seq reused: " << c.dump();
    }
    for (const auto& [n, count] : appliedByNumber) EXPECT_EQ(count, 1) << "intent " << n << " applied twice";
    for (const auto n : printed) EXPECT_EQ(appliedByNumber.count(n), 1u) << "printed intent " << n << " was lost";
    EXPECT_GE(printed.size(), 200u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::core
