/*
 * Exercises the share box on a temporary data folder with an in-memory keychain, so that both the
 * files and the key traffic can be inspected. Opening a box finds or makes the account's key and
 * touches no files; publishing "active" then makes the folder, after which the sealed task list
 * and the refresh request can be written. The sheet's side starts from "active" instead, and gets
 * the account and computer from it. The tests plant files or keychain failures between these steps
 * to see which ones throw and which give an empty result.
 */
#include "host/shares/MacShareBox.h"

#include "core/documents/CoreError.h"
#include "crypto/CryptoError.h"
#include "platform/keychain/MemoryKeychain.h"
#include "testing/support/ThrowsCode.h"
#include "work/WorkError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdlib.h>

using namespace quillmere;
using namespace quillmere::host;
using quillmere::test::ThrowsCode;
namespace fs = std::filesystem;

namespace {

class MacShareBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/sharebox-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        data = pattern;
        // The place points at the fixture's own keychain, so each box opened in a test shares its
        // entries, log and planted failures.
        place = {data, &keychain, std::string("G")};
        // Only the path is set; the folder is not made, since some tests check that it is still
        // absent.
        folder = data / "group" / "release";
    }
    void TearDown() override { fs::remove_all(data); }

    // Makes the folder itself, so a test can plant a file without publishing "active" first.
    void writeFile(const std::string& name, const std::string& bytes) {
        fs::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    std::string readFile(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    platform::KeychainItemRef key(const std::string& uid) { return {"org.quillmere.host.share.release", uid, "G"}; }

    fs::path data;
    fs::path folder;
    platform::MemoryKeychain keychain;
    ShareBoxPlace place;
};

TEST_F(MacShareBoxTest, TheFolderFollowsTheDataFolder) {
    EXPECT_EQ(MacShareBox::directory(place), folder);
    EXPECT_EQ(MacShareBox::directory(ShareBoxPlace{std::nullopt, &keychain}), std::nullopt);
}

TEST_F(MacShareBoxTest, OnlyTheHostCreatesTheKeyAndOnlyOnce) {
    // The refused open comes first, while there is no key; the size check after it shows that the
    // refusal left nothing behind.
    EXPECT_THAT([&] { MacShareBox::open(place, "u", "h", false); }, ThrowsCode(work::WorkError::Code::invalid));
    EXPECT_EQ(keychain.size(), 0u);

    const auto box = MacShareBox::open(place, "u", "h", true);
    ASSERT_EQ(keychain.size(), 1u);
    const auto stored = keychain.entry(key("u"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value.size(), 16u);
    EXPECT_EQ(box.uid(), "u");
    EXPECT_EQ(box.hostId(), "h");
    EXPECT_EQ(box.directory(), folder);

    MacShareBox::open(place, "u", "h", true);
    MacShareBox::open(place, "u", "h", false);
    EXPECT_EQ(keychain.size(), 1u);
    // The log pins the order: one read for the refused open, a read and a write for the open that
    // makes the key, then one read for each of the two reopenings.
    EXPECT_EQ(keychain.log(), (std::vector<std::string>{"read u", "read u", "write u", "read u", "read u"}));
    EXPECT_FALSE(fs::exists(folder)) << "opening writes nothing";
}

TEST_F(MacShareBoxTest, OpeningFailures) {
    EXPECT_THAT([&] { MacShareBox::open(place, "", "h", true); }, ThrowsCode(work::WorkError::Code::invalid));
    EXPECT_THAT([&] { MacShareBox::open(place, "u", "", true); }, ThrowsCode(work::WorkError::Code::invalid));
    EXPECT_THAT(
        [&] {
            MacShareBox::open(ShareBoxPlace{std::nullopt, &keychain}, "u", "h", true);
        },
        ThrowsCode(work::WorkError::Code::invalid));
    EXPECT_EQ(keychain.size(), 0u);

    // One byte short of the 16 a key has: a stored key of the wrong length is reported as such,
    // not as a missing one.
    keychain.write(key("short"), platform::Bytes(15, 1), "k");
    EXPECT_THAT(
        [&] { MacShareBox::open(place, "short", "h", false); }, ThrowsCode(crypto::CryptoError::Code::badLength));

    // A failed read is not the same as an absent key. Even with leave to create, the open has to
    // fail, or a locked keychain could lead to a new key in place of the one already used for
    // sealing.
    keychain.fail(platform::MemoryKeychain::Op::read, platform::KeychainStatus::interactionNotAllowed);
    EXPECT_THAT([&] { MacShareBox::open(place, "u", "h", true); }, ThrowsCode(work::WorkError::Code::invalid));
    // The read failure is cleared first, so that the open finds no key for "u" and gets as far as
    // the failing write.
    keychain.clearFailures();
    keychain.fail(platform::MemoryKeychain::Op::write, platform::KeychainStatus::ioError);
    EXPECT_THAT([&] { MacShareBox::open(place, "u", "h", true); }, ThrowsCode(work::WorkError::Code::invalid));
}

TEST_F(MacShareBoxTest, ActiveNamesTheBox) {
    // Only the key for "u" is needed from this open; the row for "v" relies on there being no
    // other.
    MacShareBox::open(place, "u", "h", true);
    struct Case {
        const char* name;
        std::optional<std::string> active;  // none: no file
        std::function<void()> check;
    };
    const auto invalid = [&] {
        EXPECT_THAT([&] { MacShareBox::fromActive(place); }, ThrowsCode(work::WorkError::Code::invalid));
    };
    const Case cases[] = {
        {"two strings", R"(["u","h"])",
            [&] {
                const auto box = MacShareBox::fromActive(place);
                EXPECT_EQ(box.uid(), "u");
                EXPECT_EQ(box.hostId(), "h");
            }},
        {"one string", R"(["u"])", invalid},
        {"three strings", R"(["u","h","x"])", invalid},
        {"empty uid", R"(["","h"])", invalid},
        {"an account without a key", R"(["v","h"])", invalid},
        {"not JSON", "[\"u\",", [&] { EXPECT_THROW(MacShareBox::fromActive(place), core::CoreError); }},
        {"not strings", "[1,2]", [&] { EXPECT_THROW(MacShareBox::fromActive(place), core::CoreError); }},
        {"no file", std::nullopt, [&] { EXPECT_THROW(MacShareBox::fromActive(place), std::system_error); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file, which the "no file" row depends on. On the first pass
        // there is nothing to remove, and that is no error.
        fs::remove(folder / "active");
        if (c.active) writeFile("active", *c.active);
        c.check();
    }
    // The row for "v" would have raised this to 2 if reading "active" could make keys.
    EXPECT_EQ(keychain.size(), 1u) << "the sheet's side never adds a key";
}

TEST_F(MacShareBoxTest, PublishedActiveReadsBack) {
    MacShareBox::open(place, "u1", "H/1", true).writeActive();
    // The slash is escaped in the stored JSON, so H/1 is written as H\/1 and has to come back as
    // H/1.
    EXPECT_EQ(readFile("active"), R"(["u1","H\/1"])");
    EXPECT_EQ(MacShareBox::readActive(readFile("active")), std::make_pair(std::string("u1"), std::string("H/1")));
    // The mask covers only the bits for other users; those of the owner and group are not checked.
    EXPECT_EQ(fs::status(folder / "active").permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(MacShareBoxTest, TasksOpenOnlyForTheirAccountAndComputer) {
    const auto box = MacShareBox::open(place, "u", "h", true);
    box.writeActive();
    const std::vector<core::ShareDestination> tasks{
        {.id = "T1", .title = "Plan trip", .touchedAt = 5}, {.id = "T2", .title = "Write \"notes\""}};
    box.writeTasks(tasks);
    EXPECT_EQ(readFile("tasks").find("Plan trip"), std::string::npos) << "the list is sealed";

    EXPECT_EQ(box.readTasks(), tasks);
    EXPECT_EQ(MacShareBox::fromActive(place).readTasks(), tasks);
    // The same account has the same key, so the empty list here shows that the computer's id
    // counts too. The next line changes the account, which gets a key of its own.
    EXPECT_TRUE(MacShareBox::open(place, "u", "h2", true).readTasks().empty());
    EXPECT_TRUE(MacShareBox::open(place, "u2", "h", true).readTasks().empty());

    // A missing list and one that cannot be unsealed both read as empty instead of throwing.
    fs::remove(folder / "tasks");
    EXPECT_TRUE(box.readTasks().empty());
    writeFile("tasks", "not sealed");
    EXPECT_TRUE(box.readTasks().empty());
}

TEST_F(MacShareBoxTest, RefreshIsAnEmptyFileAndNeverFails) {
    const auto box = MacShareBox::open(place, "u", "h", true);
    // Without the folder the request is dropped silently, whereas writing tasks throws; publishing
    // "active" is what makes both possible.
    box.requestRefresh();
    EXPECT_FALSE(fs::exists(folder)) << "only the host makes the folder";
    EXPECT_THROW(box.writeTasks({}), std::system_error);
    box.writeActive();
    box.requestRefresh();
    EXPECT_TRUE(fs::exists(folder / "refresh"));
    EXPECT_EQ(fs::file_size(folder / "refresh"), 0u);
}

}  // namespace
