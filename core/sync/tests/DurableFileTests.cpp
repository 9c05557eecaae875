// The durable whole-file writer: a failure at any step leaves the previous file whole.
#include "core/sync/DurableFile.h"

#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::core {
namespace {

TEST(DurableFileTest, AFailureAtAnyStepKeepsThePreviousFileAndLeavesNoTemporary) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-durable-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto path = folder / "state.json";
    testsupport::RecordingFiles files;
    // The folder does not exist yet, so this first write also has to create it.
    writeFileDurably(path, "old", files);
    // A failed rename is the late case: the new content has already been written and synced, yet
    // the old file must still be the one that is read.
    for (const std::string step : {"open", "write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        files.failStep = step;
        files.failErrno = ENOSPC;
        EXPECT_THROW(writeFileDurably(path, "new", files), std::system_error);
        EXPECT_EQ(readWholeFile(path), "old");
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++count;
        // Only state.json may remain; a temporary copy left behind would make this 2.
        EXPECT_EQ(count, 1u);
    }
    files.failStep.clear();
    writeFileDurably(path, "new", files);
    EXPECT_EQ(readWholeFile(path), "new");
    // A missing file gives an empty result, not an exception.
    EXPECT_FALSE(readWholeFile(folder / "absent"));
    std::filesystem::remove_all(folder);
}

// What another program may plant at a file's name is refused without blocking: a pipe nobody
// writes to (a blocking open would never return), a link, a folder; and a file over the cap.
TEST(DurableFileTest, ReadingRefusesAnythingButARegularFileWithinItsCap) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-durable-read-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto path = folder / "state.json";
    // The link's target has content, so a reader that followed the link would return "theirs" and
    // fail the comparison.
    std::ofstream(folder / "elsewhere") << "theirs";
    struct Case {
        std::string name;
        std::function<void()> plant;
        // In bytes and inclusive: with a cap of 4, "1234" is read and "12345" is refused as too
        // large.
        std::size_t cap;
        std::optional<std::string> read;
        ReadProblem problem;
    };
    constexpr auto unlimited = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, unlimited, std::nullopt,
            ReadProblem::notRegularFile},
        {"link", [&] { std::filesystem::create_symlink(folder / "elsewhere", path); }, unlimited, std::nullopt,
            ReadProblem::notRegularFile},
        {"folder", [&] { std::filesystem::create_directory(path); }, unlimited, std::nullopt,
            ReadProblem::notRegularFile},
        {"missing", [] {}, unlimited, std::nullopt, ReadProblem::missing},
        {"over the cap", [&] { std::ofstream(path) << "12345"; }, 4, std::nullopt, ReadProblem::tooLarge},
        {"at the cap", [&] { std::ofstream(path) << "1234"; }, 4, "1234", ReadProblem::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name must be free before each plant, since making a pipe, link or folder fails on an
        // existing name. Removing the link does not follow it, so its target stays.
        std::filesystem::remove_all(path);
        c.plant();
        // A successful read leaves this value untouched, which is why the "at the cap" case
        // expects `unreadable` next to its text.
        ReadProblem problem = ReadProblem::unreadable;
        EXPECT_EQ(readWholeFile(path, c.cap, &problem), c.read);
        EXPECT_EQ(problem, c.problem);
    }
    std::filesystem::remove_all(folder);
}

// A temporary copy left by a writer that was killed is removed by the next write or read of the
// file; the copy of a writer still at work (it holds its copy locked) and other names stay.
TEST(DurableFileTest, StaleTemporaryCopiesGoAtTheNextWriteOrReadAndALiveWritersCopyStays) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-durable-sweep-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto path = folder / "state.json";
    // A copy's name is a dot, the file's own name, ".tmp-" and twelve hex digits. The third name
    // has the same form but belongs to another file, so a sweep that ignored the file name would
    // be caught.
    const auto stale = folder / ".state.json.tmp-0123456789ab";
    const auto live = folder / ".state.json.tmp-ba9876543210";
    const auto other = folder / ".other.json.tmp-0123456789ab";
    std::ofstream(path) << "old";
    // The rounds depend on each other: the read in the second expects the "new" that the first one
    // wrote.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "write" : "read");
        // Planted afresh in each round, because the round before removed the stale copy.
        for (const auto& p : {stale, live, other}) std::ofstream(p) << "secret";
        const int held = ::open(live.c_str(), O_RDONLY);
        // A flock lock belongs to the open file description, not to the process. The sweep's own
        // open of this file therefore meets a conflicting lock, and one process can play both the
        // live writer and the sweeper.
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        if (round == 0)
            writeFileDurably(path, "new", FileOps::system());
        else
            EXPECT_EQ(readWholeFile(path), "new");
        EXPECT_FALSE(std::filesystem::exists(stale));
        EXPECT_TRUE(std::filesystem::exists(live));
        EXPECT_TRUE(std::filesystem::exists(other));
        ::close(held);
    }
    // A discard takes the file and all of its copies, the held one and the ones kept aside too.
    std::ofstream(folder / "state.json.unreadable-0123456789ab") << "secret";
    removeAllCopies(path, FileOps::system());
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
    // With a single name expected, the unspecified order of directory iteration does not matter.
    EXPECT_EQ(left, std::vector<std::string>{".other.json.tmp-0123456789ab"});
    std::filesystem::remove_all(folder);
}

// One table for every private folder maker: what each check makes of what stands at the name.
TEST(DurableFileTest, PrivateFoldersAreMadeWhole0700AndTheFolderItselfIsChecked) {
    namespace fs = std::filesystem;
    const auto root = fs::temp_directory_path() / ("qm-durable-folders-" + std::to_string(::getpid()));
    // Two levels below the root, so that a missing or odd parent can be tested as well as the
    // folder itself.
    const auto target = root / "a" / "b";
    // Permission bits of the name itself, without following a link; 0 when nothing is there.
    const auto modeOf = [](const fs::path& p) {
        struct stat st { };
        return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    struct Case {
        std::string name;
        std::function<void()> setUp;
        // Each entry is 0 for success or the errno value that the check returns.
        std::array<int, 3> errors;  // folder, realFolder, ownFolder
        // Compared after every check, refused ones included: the folder with mode 0777 must still
        // have it after EACCES, so nothing is repaired silently.
        std::vector<std::pair<fs::path, mode_t>> modes;
        std::string failStep = "";
    };
    const std::vector<Case> cases = {
        {"missing chain", [] {}, {0, 0, 0}, {{root / "a", 0700}, {target, 0700}}},
        {"an existing folder keeps its mode",
            [&] {
                // The mode given by create_directories depends on the process umask, so the chmod
                // that follows sets the exact one.
                fs::create_directories(target);
                ::chmod(target.c_str(), 0750);
            },
            {0, 0, 0}, {{target, 0750}}},
        {"others may write to it",
            [&] {
                fs::create_directories(target);
                ::chmod(target.c_str(), 0777);
            },
            {0, 0, EACCES}, {{target, 0777}}},
        {"a file in the way",
            [&] {
                fs::create_directories(root / "a");
                std::ofstream(target) << "x";
            },
            {ENOTDIR, ENOTDIR, ENOTDIR}, {}},
        {"a file for a parent", [&] { std::ofstream(root / "a") << "x"; }, {ENOTDIR, ENOTDIR, ENOTDIR}, {}},
        {"a link at the folder",
            [&] {
                // The linked folder is itself a 0700 directory, so the two ENOTDIR results come
                // from the link alone; the plain `folder` check accepts it.
                fs::create_directories(root / "a");
                fs::create_directory(root / "elsewhere");
                ::chmod((root / "elsewhere").c_str(), 0700);
                fs::create_directory_symlink(root / "elsewhere", target);
            },
            {0, ENOTDIR, ENOTDIR}, {}},
        {"a link on the way",
            [&] {
                // Only the last component is checked for being a link. A linked parent is followed
                // by all three checks, and "b" appears inside the folder it points to.
                fs::create_directory(root / "elsewhere");
                fs::create_directory_symlink(root / "elsewhere", root / "a");
            },
            {0, 0, 0}, {{root / "elsewhere" / "b", 0700}}},
        {"a folder that cannot be made", [] {}, {ENOSPC, ENOSPC, ENOSPC}, {}, "mkdir"},
    };
    // The position here is the index into `errors`, so both must keep the same order.
    const std::array<FolderCheck, 3> checks = {FolderCheck::folder, FolderCheck::realFolder, FolderCheck::ownFolder};
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < checks.size(); ++i) {
            SCOPED_TRACE(c.name + ", check " + std::to_string(i));
            // Rebuilt for each check, not just for each case: an earlier check may have made the
            // target, and the next would then find an existing folder.
            fs::remove_all(root);
            fs::create_directories(root);
            c.setUp();
            testsupport::RecordingFiles files;
            files.failStep = c.failStep;
            // Shows up only in the last case, where mkdir is the step that fails; the other cases
            // name no failing step.
            files.failErrno = ENOSPC;
            EXPECT_EQ(makePrivateFolder(target, files, checks[i]), c.errors[i]);
            for (const auto& [path, mode] : c.modes) EXPECT_EQ(modeOf(path), mode) << path;
        }
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace quillmere::core
