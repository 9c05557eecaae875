/*
 * Exercises the private folder and file functions on a real file system, with no fakes. Each test
 * works in its own temporary folder, changes modes or plants a link or pipe there, then checks
 * both the answer and what was left on disk. The temporary folder has mode 0700, so it counts as
 * ours and files may be opened directly inside it.
 */
#include "platform/files/PrivateFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace quillmere::platform;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    TempFolder() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/private-files-XXXXXX";
        path = ::mkdtemp(name);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
};

// Uses lstat so that a link would report its own mode and not its target's; the mask drops the
// file type bits.
mode_t modeOf(const fs::path& p) {
    struct stat st { };
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateFilesTests, FoldersAreMadePrivateAndAnExistingOneMustBeOurs) {
    TempFolder tmp;
    const auto folder = tmp.path / "a" / "b" / "logs";
    ASSERT_TRUE(PrivateFiles::makeFolder(folder));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(tmp.path / "a"), 0700u) << "every folder made here is private";
    ::chmod(folder.c_str(), 0750);
    // 0750 has no write bit for group or others (0750 & 022 is 0), so it passes; 0777 & 022 is
    // 022, so the next mode fails.
    EXPECT_TRUE(PrivateFiles::makeFolder(folder));
    EXPECT_EQ(modeOf(folder), 0750u) << "an existing folder of ours keeps its mode";
    ::chmod(folder.c_str(), 0777);
    EXPECT_FALSE(PrivateFiles::makeFolder(folder)) << "a folder others may write to is not ours";
    // openFile checks the parent folder itself, so it refuses even if a caller ignored
    // makeFolder's answer.
    EXPECT_EQ(PrivateFiles::openFile(folder / "host.log", PrivateFiles::Mode::append), std::nullopt);
}

TEST(PrivateFilesTests, APlantedLinkIsNeverFollowed) {
    TempFolder tmp;
    const auto elsewhere = tmp.path / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0755);
    // The target is owned by this user with mode 0755 and would pass as ours, so the refusals
    // below come from the link alone.
    fs::create_directory_symlink(elsewhere, tmp.path / "logs");
    EXPECT_FALSE(PrivateFiles::makeFolder(tmp.path / "logs"));
    EXPECT_EQ(modeOf(elsewhere), 0755u) << "the link's target keeps its mode";

    const auto target = tmp.path / "target.txt";
    // Six bytes, the size expected again after both refused opens.
    std::ofstream(target) << "theirs";
    ::chmod(target.c_str(), 0644);
    fs::create_symlink(target, tmp.path / "host.log");
    EXPECT_EQ(PrivateFiles::openFile(tmp.path / "host.log", PrivateFiles::Mode::append), std::nullopt);
    EXPECT_EQ(PrivateFiles::openFile(tmp.path / "host.log", PrivateFiles::Mode::truncate), std::nullopt);
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(fs::file_size(target), 6u) << "the link's target is neither emptied nor appended to";

    // A file inside a linked folder is not reached through the link either.
    EXPECT_EQ(PrivateFiles::openFile(tmp.path / "logs" / "core.log", PrivateFiles::Mode::append), std::nullopt);
    EXPECT_FALSE(fs::exists(elsewhere / "core.log"));
}

TEST(PrivateFilesTests, FilesAreCreatedPrivateAndAnExistingOneIsEmptiedOnlyWhenAsked) {
    TempFolder tmp;
    const auto file = tmp.path / "core.log";
    auto fd = PrivateFiles::openFile(file, PrivateFiles::Mode::append);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(*fd, "one\n", 4), 4);
    ::close(*fd);
    EXPECT_EQ(modeOf(file), 0600u);
    fd = PrivateFiles::openFile(file, PrivateFiles::Mode::append);
    ASSERT_TRUE(fd);
    ::close(*fd);
    EXPECT_EQ(fs::file_size(file), 4u);
    ::chmod(file.c_str(), 0666);
    // The file is still owned by this user; the write bits for group and others alone cause the
    // refusal. Read access for the group, as in 0640 below, does not.
    EXPECT_EQ(PrivateFiles::openFile(file, PrivateFiles::Mode::append), std::nullopt) << "others may write to it";
    ::chmod(file.c_str(), 0640);
    fd = PrivateFiles::openFile(file, PrivateFiles::Mode::truncate);
    ASSERT_TRUE(fd);
    ::close(*fd);
    EXPECT_EQ(fs::file_size(file), 0u);

    fs::create_directory(tmp.path / "folder");
    // A folder cannot be opened for writing, so this already fails at the open.
    EXPECT_EQ(PrivateFiles::openFile(tmp.path / "folder", PrivateFiles::Mode::append), std::nullopt);
}

// A pipe planted at a file or folder name is refused at once, with or without a reader at its
// other end (without one a plain open would wait forever).
TEST(PrivateFilesTests, APlantedPipeIsRefusedWithoutWaiting) {
    TempFolder tmp;
    const auto pipe = tmp.path / "host.log";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The two rounds take different paths: without a reader a non-blocking open for writing fails
    // at once, while with one it succeeds and the regular file check must refuse the pipe.
    for (const bool reader : {false, true}) {
        // Non-blocking, or the test itself would wait here for a writer.
        const int readEnd = reader ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        for (const auto mode :
            {PrivateFiles::Mode::append, PrivateFiles::Mode::appendExisting, PrivateFiles::Mode::truncate})
            EXPECT_EQ(PrivateFiles::openFile(pipe, mode), std::nullopt) << "reader " << reader;
        EXPECT_FALSE(PrivateFiles::makeFolder(pipe)) << "reader " << reader;
        if (readEnd >= 0) ::close(readEnd);
    }
}
