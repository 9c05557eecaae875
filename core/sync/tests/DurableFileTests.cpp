// The durable whole-file writer: a failure at any step leaves the previous file whole.
#include "core/sync/DurableFile.h"

#include "core/sync/tests/SyncTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmere::core {
namespace {

TEST(DurableFileTest, AFailureAtAnyStepKeepsThePreviousFileAndLeavesNoTemporary) {
    const auto folder = std::filesystem::temp_directory_path() / ("qm-durable-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto path = folder / "state.json";
    testsupport::RecordingFiles files;
    writeFileDurably(path, "old", files);
    for (const std::string step : {"open", "write", "fsync", "rename"}) {
        SCOPED_TRACE(step);
        files.failStep = step;
        files.failErrno = ENOSPC;
        EXPECT_THROW(writeFileDurably(path, "new", files), std::system_error);
        EXPECT_EQ(readWholeFile(path), "old");
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++count;
        EXPECT_EQ(count, 1u);
    }
    files.failStep.clear();
    writeFileDurably(path, "new", files);
    EXPECT_EQ(readWholeFile(path), "new");
    EXPECT_FALSE(readWholeFile(folder / "absent"));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillmere::core
