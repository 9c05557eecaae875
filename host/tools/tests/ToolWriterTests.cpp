// The atomic writer of the catalog's files: permissions of what it creates, its sentences, a target
// left whole when a step fails, the folder synced before success, and whole files after SIGKILL.
#include "host/tools/ToolsFile.h"

#include "core/sync/DurableFile.h"
#include "host/HostError.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

using namespace quillmere::host;
namespace fs = std::filesystem;
using quillmere::core::FileOps;

namespace {

class TempFolder {
public:
    explicit TempFolder(const fs::path& base = fs::temp_directory_path()) {
        std::string pattern = (base / "tools-writer-XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so the pattern has to be a
        // mutable string.
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

mode_t modeOf(const fs::path& path) {
    struct stat st { };
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the nine permission bits and drops the file type, so the result compares directly with
    // 0600 or 0700.
    return st.st_mode & 0777;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting lets the tests compare whole lists. Hidden
    // names are listed too, so a leftover temporary file shows up whatever it is called.
    std::sort(names.begin(), names.end());
    return names;
}

// Turns the outcome of a call into text to compare. Only HostError is caught, so another exception
// escapes and fails the test, and a call that succeeds yields "(no error)", which matches no
// expected sentence.
std::string sentenceOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const HostError& error) {
        EXPECT_EQ(error.code(), HostError::Code::toolsFailed);
        return error.message();
    }
    return "(no error)";
}

// Fails one kind of call with an error number and records the calls in order.
class FailingOps final : public FileOps {
public:
    enum class Step { none, openTemporary, write, syncFile, rename, openFolder, syncFolder };
    Step failing = Step::none;
    int error = EIO;
    std::vector<std::string> calls;

    int openFile(const char* path, int flags, mode_t mode) override {
        // The temporary file and the folder are both opened through this method; the O_DIRECTORY
        // flag is what tells them apart. The call is logged before it can fail, so a failed step
        // appears in the list as well.
        const bool folder = (flags & O_DIRECTORY) != 0;
        calls.push_back(folder ? "open folder" : "open");
        if ((folder && failing == Step::openFolder) || (!folder && failing == Step::openTemporary)) return fail();
        const int fd = FileOps::openFile(path, flags, mode);
        // syncFile receives only a descriptor, so the folder's number is kept here to recognise it
        // later. Use a new object for each write: the number is not reset, and a later temporary
        // file could be given the same one.
        if (folder) folderFd = fd;
        return fd;
    }
    ssize_t writeSome(int fd, const void* data, std::size_t size) override {
        calls.push_back("write");
        if (failing == Step::write) return fail();
        return FileOps::writeSome(fd, data, size);
    }
    int syncFile(int fd) override {
        const bool folder = fd == folderFd;
        calls.push_back(folder ? "sync folder" : "sync");
        if ((folder && failing == Step::syncFolder) || (!folder && failing == Step::syncFile)) return fail();
        return FileOps::syncFile(fd);
    }
    int renameFile(const char* from, const char* to) override {
        calls.push_back("rename");
        if (failing == Step::rename) return fail();
        return FileOps::renameFile(from, to);
    }

private:
    int fail() {
        // Behaves like a failing system call: -1 with the reason in errno, which the writer can
        // put into its sentence.
        errno = error;
        return -1;
    }
    // Matches neither a real descriptor nor the -1 of a failed open, so no sync counts as the
    // folder's before the folder is opened.
    int folderFd = -2;
};

}  // namespace

TEST(ToolWriter, NewFileAndFolderAreOwnerOnlyEvenUnderAnOpenUmask) {
    TempFolder root;
    // With no mask in force, the modes checked below come from the writer alone. The mask belongs
    // to the whole process, so it is put back right after the write.
    const mode_t previous = ::umask(0);
    const fs::path file = root.path / "new" / "deeper" / "catalog.json";
    ToolsFile::writeFile(nlohmann::json::object(), file);
    ::umask(previous);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(root.path / "new"), 0700u);
    EXPECT_EQ(modeOf(root.path / "new" / "deeper"), 0700u);
    // Even an empty object gains the comment member, and the text is indented by two spaces and
    // ends with a newline.
    EXPECT_EQ(
        quillmere::core::readWholeFile(file), "{\n  \"_comment\": \"" + std::string(ToolsFile::kComment) + "\"\n}\n");
    EXPECT_EQ(namesIn(file.parent_path()), std::vector<std::string>{"catalog.json"});

    // A replaced file ends owner-only too.
    ::chmod(file.c_str(), 0644);
    // The 0644 set just before must not carry over to the file that takes the old one's place.
    ToolsFile::writeAtomically("{}\n", file, FileOps::system());
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(ToolWriter, RefusedOpenNamesTheSystemsReason) {
    TempFolder root;
    FailingOps ops;
    ops.failing = FailingOps::Step::openTemporary;
    ops.error = EACCES;
    EXPECT_EQ(sentenceOf([&] { ToolsFile::writeAtomically("x", root.path / "catalog.json", ops); }),
        "Could not save the tools file (Permission denied).");
    EXPECT_TRUE(namesIn(root.path).empty());
}

TEST(ToolWriter, FailedStepLeavesTheTargetWholeAndNoTemporaryFile) {
    // These steps fail before the target has been replaced. Failures after the rename are tested
    // separately, because by then the new content is already under the target's name.
    for (const auto step : {FailingOps::Step::write, FailingOps::Step::syncFile, FailingOps::Step::rename}) {
        TempFolder root;
        const fs::path file = root.path / "catalog.json";
        ToolsFile::writeAtomically("old content\n", file, FileOps::system());
        FailingOps ops;
        ops.failing = step;
        EXPECT_EQ(sentenceOf([&] { ToolsFile::writeAtomically("new content\n", file, ops); }),
            "Could not save the tools file.");
        EXPECT_EQ(quillmere::core::readWholeFile(file), "old content\n");
        EXPECT_EQ(namesIn(root.path), std::vector<std::string>{"catalog.json"});
    }
}

// Stale secrets are deleted right after a save: the rename must be on disk (the folder synced)
// before the save reports success, and a folder that cannot be synced is a failed save.
TEST(ToolWriter, FolderIsSyncedAfterTheRenameBeforeSuccess) {
    TempFolder root;
    const fs::path file = root.path / "catalog.json";
    FailingOps ops;
    ToolsFile::writeAtomically("content\n", file, ops);
    // The data is synced before the rename, so the target's name does not come to point at content
    // that is not yet on disk.
    EXPECT_EQ(ops.calls, (std::vector<std::string>{"open", "write", "sync", "rename", "open folder", "sync folder"}));

    for (const auto step : {FailingOps::Step::openFolder, FailingOps::Step::syncFolder}) {
        FailingOps failing;
        failing.failing = step;
        EXPECT_EQ(
            sentenceOf([&] { ToolsFile::writeAtomically("next\n", file, failing); }), "Could not save the tools file.");
    }
}

// A writer killed at any moment leaves the old or the new file whole.
TEST(ToolWriter, KilledWriterLeavesOldOrNewContentWhole) {
    // A killed process is what this is about, not a lost disk: memory-backed files keep the runs short.
    std::error_code ec;
    TempFolder root(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path file = root.path / "catalog.json";
    const auto content = [](char fill) {
        // Both contents have the same length and differ in the fill letter, so a mixture of the
        // two, or a cut-off file, equals neither.
        nlohmann::json top = {{"servers", nlohmann::json::object()}, {"blob", std::string(128 * 1024, fill)}};
        return ToolsFile::serialise(top);
    };
    const std::string oldBytes = content('a');
    const std::string newBytes = content('b');
    // The fixed seed repeats the same series of delays on each execution, though scheduling still
    // varies the moment of the kill.
    std::mt19937 random(20261226);
    std::uniform_int_distribution<int> spins(0, 400000);
    ToolsFile::writeAtomically(oldBytes, file, FileOps::system());
    for (int run = 0; run < 200; ++run) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            const char go = 'g';
            (void)!::write(ready[1], &go, 1);
            // The child has no way out of this loop and swallows exceptions, so it cannot go on to
            // run the rest of the test as a second process.
            for (int i = 0;; ++i) {
                try {
                    ToolsFile::writeAtomically(i % 2 == 0 ? newBytes : oldBytes, file, FileOps::system());
                } catch (...) { }
            }
        }
        ::close(ready[1]);
        char go = 0;
        // Blocks until the child has reported that it is running, so the delay below starts from
        // there and not from the fork.
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::close(ready[0]);
        // Being volatile, it keeps the compiler from dropping the empty wait loop.
        volatile int sink = 0;
        for (int i = spins(random); i > 0; --i) sink = sink + 1;
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        const auto after = quillmere::core::readWholeFile(file);
        ASSERT_TRUE(after.has_value());
        // Comparing inside ASSERT_TRUE keeps a failure from printing two texts of over 128 KiB;
        // the size is reported instead.
        ASSERT_TRUE(*after == oldBytes || *after == newBytes) << "run " << run << ": " << after->size() << " bytes";
        ASSERT_TRUE(ToolsFile::parse(*after).has_value());
        for (const auto& name : namesIn(root.path))
            if (name != "catalog.json") fs::remove(root.path / name);  // temporary files of the killed writer
    }
}
