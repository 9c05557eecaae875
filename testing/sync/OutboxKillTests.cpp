// The kill loop: a client queueing and draining intents is killed at uniformly random moments (its
// start-up and the journal's load included), again and again, each restart going on with the next
// number on the same journal. Nothing queued is lost and nothing applies twice.
#include "core/sync/Outbox.h"
#include "testing/cloud/LoopbackCloud.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <map>
#include <poll.h>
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

// Reads what the child prints for `span` (a wait on its output, not a sleep), then kills it and reads
// the rest: every line it printed before it died. Returns the numbers printed.
std::vector<std::int64_t> killAfter(Child& child, std::chrono::microseconds span) {
    using Clock = std::chrono::steady_clock;
    const int fd = ::fileno(child.out);
    std::string text;
    char buffer[4096];
    const auto end = Clock::now() + span;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 1))) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::kill(child.pid, SIGKILL);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    finish(child, false);
    // Each line is one write of a few bytes, so a line is there whole or not at all.
    std::vector<std::int64_t> numbers;
    for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        numbers.push_back(std::stoll(text.substr(start, nl - start)));
    return numbers;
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

    // How long a child takes from its start to its first printed intent; the kill moments are drawn
    // uniformly from three times that, so they fall into start-up, the load and the drain alike.
    const auto started = std::chrono::steady_clock::now();
    {
        auto probe = start({QUILLMERE_KILL_CHILD, journal, cloud.origin(), token, std::to_string(next)});
        char line[64];
        if (std::fgets(line, sizeof line, probe.out)) printed.insert(std::stoll(line));
        finish(probe, true);
    }
    const auto firstLine =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::uniform_int_distribution<std::int64_t> moment(0, 3 * firstLine.count());
    int beforeAnyLine = 0;
    int afterLines = 0;

    for (int round = 0; round < 60; ++round) {
        // The highest number known so far, for the next child to go on from.
        std::int64_t highest = printed.empty() ? 0 : *printed.rbegin();
        {
            std::ifstream in(journal, std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            if (!bytes.empty())
                if (const auto loaded = readOutboxJournal(bytes))
                    for (const auto& m : loaded->journal.entries)
                        if (auto n = m.args.at("n").intValue()) highest = std::max(highest, *n);
            for (const auto& c : cloud.appliedMutations()) highest = std::max(highest, numberOf(c));
        }
        next = highest + 1;
        auto child = start({QUILLMERE_KILL_CHILD, journal, cloud.origin(), token, std::to_string(next)});
        const auto numbers = killAfter(child, std::chrono::microseconds(moment(random)));
        (numbers.empty() ? beforeAnyLine : afterLines) += 1;
        printed.insert(numbers.begin(), numbers.end());

        // The journal reads whole after every kill.
        std::ifstream in(journal, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        if (!bytes.empty()) {
            const auto loaded = readOutboxJournal(bytes);
            ASSERT_TRUE(loaded) << "round " << round << ": " << bytes;
            EXPECT_FALSE(loaded->droppedEntries);
        }
    }
    // The moments fell both before a child printed anything and after it had.
    EXPECT_GT(beforeAnyLine, 0);
    EXPECT_GT(afterLines, 0);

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
    EXPECT_FALSE(printed.empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::core
