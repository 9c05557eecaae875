/*
 * Checks the in-memory keychain double, the failure texts and the ways a keychain call can fail
 * without a real keyring. The double first runs the shared contract, then has a failure injected
 * and its log read back. The last two tests point this process's session bus address at a socket
 * that is missing or mute before they build a SecretServiceKeychain, and tell the two cases apart
 * by status: notAvailable against timedOut.
 */
#include "platform/keychain/MemoryKeychain.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include "platform/keychain/tests/KeychainContract.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace quillmere::platform;
using quillmere::platform::contract::bytesOf;

TEST(MemoryKeychainTests, KeepsTheKeychainContract) {
    MemoryKeychain keychain;
    contract::checkKeychainContract(keychain, "org.quillmere.test");
}

TEST(MemoryKeychainTests, InjectedFailuresAndInspection) {
    MemoryKeychain keychain;
    const KeychainItemRef item{"svc", "one", std::nullopt, false};
    keychain.write(item, bytesOf("v"), "Label");
    // Stops the test here if nothing was stored, since the next line dereferences the optional.
    ASSERT_TRUE(keychain.entry(item).has_value());
    EXPECT_EQ(keychain.entry(item)->label, "Label");
    keychain.fail(MemoryKeychain::Op::read, KeychainStatus::interactionNotAllowed, "one");
    try {
        (void)keychain.read(item);
        FAIL() << "the injected failure did not fire";
    } catch (const KeychainFailure& e) {
        EXPECT_EQ(e.status, KeychainStatus::interactionNotAllowed);
    }
    // The failure was injected for account "one" only, so "two" gets the ordinary answer for an
    // absent item.
    EXPECT_EQ(keychain.read({"svc", "two", std::nullopt, false}), std::nullopt) << "failure is per account";
    keychain.clearFailures();
    EXPECT_EQ(keychain.read(item), bytesOf("v"));
    // The read that threw is logged too, while entry(), fail() and clearFailures() leave no trace.
    EXPECT_EQ(keychain.log(), (std::vector<std::string>{"write one", "read one", "read two", "read one"}));
}

TEST(KeychainTests, FailureTextsAndTheUnavailableStore) {
    EXPECT_STREQ(KeychainFailure(KeychainStatus::itemNotFound).what(),
        "The specified item could not be found in the keychain. (-25300)");
    // A status without a known text still shows its number, so -4242 reads "unknown (-4242)".
    EXPECT_STREQ(KeychainFailure(-4242).what(), "unknown (-4242)");
    const KeychainItemRef item{"svc", "one", std::nullopt, true};
    Keychain& sync = Keychain::synchronizing();
    for (const auto& call :
        std::vector<std::function<void()>>{[&] { (void)sync.read(item); }, [&] { sync.write(item, bytesOf("x"), "L"); },
            [&] { (void)sync.remove(item); }, [&] { (void)sync.accounts("svc", std::nullopt, true); }}) {
        try {
            call();
            // ADD_FAILURE does not return, so the remaining calls are still tried after one that
            // wrongly answers.
            ADD_FAILURE() << "the synchronizing store answered";
        } catch (const KeychainFailure& e) {
            EXPECT_EQ(e.status, KeychainStatus::notAvailable);
        }
    }
}

// Without a reachable Secret Service a read is a failure, never an absent item.
TEST(SecretServiceFailureTests, NoServiceIsAFailureNotAnAbsence) {
    // The final 1 overwrites an inherited address; otherwise the read could reach the user's own
    // bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmere-bus", 1);
    SecretServiceKeychain keychain(std::chrono::seconds(20));
    try {
        auto value = keychain.read({"org.quillmere.test", "alpha", std::nullopt, false});
        FAIL() << "read answered " << (value ? "a value" : "nothing");
    } catch (const KeychainFailure& e) {
        EXPECT_EQ(e.status, KeychainStatus::notAvailable);
    }
}

// A bus that accepts the connection but never answers: the call is given up after the time-out.
TEST(SecretServiceFailureTests, SilentServiceTimesOut) {
    // The pid keeps parallel runs apart, and a leftover socket file is unlinked first because bind
    // fails on an existing path.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quillmere-silent-bus-" + std::to_string(::getpid()))).string();
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Nothing ever calls accept: the kernel completes the connection from the backlog, so the
    // client connects and then waits for a reply.
    ASSERT_EQ(::listen(fd, 8), 0);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    SecretServiceKeychain keychain(std::chrono::milliseconds(300));
    try {
        (void)keychain.read({"org.quillmere.test", "alpha", std::nullopt, false});
        // Unlike FAIL, this does not return, so the socket is still closed and its file removed.
        ADD_FAILURE() << "a silent service answered";
    } catch (const KeychainFailure& e) {
        EXPECT_EQ(e.status, KeychainStatus::timedOut);
    }
    ::close(fd);
    ::unlink(path.c_str());
}
