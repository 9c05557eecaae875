// Shared pieces of the share-delivery tests: fixed id sources, a sleeper that records its pauses, an
// environment over the loopback cloud, and a way to catch the delivery error a call throws.
#pragma once

#include "core/documents/Ulid.h"
#include "core/share-delivery/ShareDelivery.h"
#include "testing/cloud/LoopbackCloud.h"
#include "testing/cloud/LoopbackTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core::testing {

// Ids counted up from 1: ULIDs at the given moment with the counter in their random part, and UUIDs
// whose last group is the counter.
class CountingIds final : public ShareIdSource {
public:
    // The counter's low 16 bits go big-endian into the last two random bytes, so id 258 ends in
    // bytes 1 and 2, and ids made at one moment sort in the order they were made. The order holds
    // up to 65535; the next count wraps those bytes to zero.
    std::string ulid(std::chrono::system_clock::time_point now) override {
        std::array<unsigned char, 10> bytes{};
        const unsigned n = ++ulids_;
        bytes[8] = static_cast<unsigned char>(n >> 8);
        bytes[9] = static_cast<unsigned char>(n);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        return Ulid::compose(static_cast<std::uint64_t>(ms), bytes);
    }
    // The counter is printed in hexadecimal, so the tenth UUID ends in 00000000000A. The text
    // takes 36 characters and a terminator, which fits the buffer.
    std::string uuid() override {
        char text[40];
        std::snprintf(text, sizeof text, "0000000A-0000-4000-8000-%012X", ++uuids_);
        return text;
    }

private:
    unsigned ulids_ = 0;
    unsigned uuids_ = 0;
};

// Returns from sleep at once, so retry pauses cost a test no time, and keeps the durations in call
// order. The lock lets code under test sleep on another thread while the test reads.
class RecordingSleeper final : public Sleeper {
public:
    void sleep(std::chrono::milliseconds duration, const CancelFlag*) override {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
    }
    // Hands out a copy made under the lock, so the caller can walk it while further pauses arrive.
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};

// The delivery error the call throws; none when it returns.
inline std::optional<ShareDeliveryError> deliveryError(const std::function<void()>& call) {
    // Any other exception type passes through and fails the test instead of being mistaken for a
    // delivery error.
    try {
        call();
    } catch (const ShareDeliveryError& e) {
        return e;
    }
    return std::nullopt;
}

inline ShareDeliveryError failed(std::string diagnostic) { return ShareDeliveryError::failed(std::move(diagnostic)); }

inline std::chrono::system_clock::time_point fixedNow() {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1767225600000));  // 2026-01-01
}

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to check existence itself.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces earlier content. The parent directory must already exist, because opening the stream
// does not create it.
inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(QUILLMERE_SOURCE_DIR) / "core/share-delivery/tests/golden" / name;
}

// A loopback cloud, a transport to it, fixed ids, a recording sleeper and a private TMPDIR.
class LoopbackShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        tokens = cloud.issueTokens("u1");
        session.sleeper = &sleeper;
        session.ids = &ids;
        session.storageBase = cloud.origin();
        session.secureTokenOrigin = cloud.origin() + "/securetoken.googleapis.com";
        env.apiBase = cloud.origin();
        env.bucket = "b";
        env.deviceId = "mac-share";
        // The lock covers the counters and the current token together, since delivery may ask from
        // several threads. A forced call issues a new token for the same user and later unforced
        // calls return that one. The lambda captures the fixture, so env must not be used after
        // it.
        env.idToken = [this](bool force) {
            std::lock_guard lock(tokenMutex);
            forcedRefreshes += force ? 1 : 0;
            ++tokenCalls;
            if (force) currentIdToken = cloud.issueTokens("u1").idToken;
            return currentIdToken;
        };
        currentIdToken = tokens.idToken;
        // Passes mutations through unchanged, so tests see them in plain form.
        env.seal = [](const Mutation& m) { return m; };
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        // Parameterized tests have slashes in their names, which would turn one directory into
        // nested ones: "Suite/0.Case" becomes "Suite_0.Case".
        for (char& c : name)
            if (c == '/') c = '_';
        // Must come before TMPDIR is changed, because temp_directory_path reads that variable. The
        // process id and test name keep tests that run in parallel apart.
        dir = std::filesystem::temp_directory_path() / ("qm-share-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "files");
        // Copied into a string because setenv may invalidate the pointer getenv returned. None
        // records that the variable was unset, which TearDown restores differently from an empty
        // value.
        savedTmp = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
        ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp)
            ::setenv("TMPDIR", savedTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        std::filesystem::remove_all(dir);
    }

    // Files named "share-upload-..." left in the private temporary directory.
    int leftoverBodies() const {
        int n = 0;
        // Finding the prefix at position 0 counts names that start with it, not names that merely
        // contain it.
        for (const auto& entry : std::filesystem::directory_iterator(dir / "tmp"))
            if (entry.path().filename().string().rfind("share-upload-", 0) == 0) ++n;
        return n;
    }

    std::filesystem::path stage(const std::string& key, const std::string& bytes) {
        auto path = dir / "files" / key;
        writeFile(path, bytes);
        return path;
    }

    // Uses symlink_status so that a link itself counts as present, even when its target is gone. A
    // missing entry gives none.
    ShareDelivery::StagedLocator locator() {
        return [this](const ShareStagedFile& f) -> std::optional<std::filesystem::path> {
            auto path = dir / "files" / f.file;
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
            return path;
        };
    }

    quillmere::testing::LoopbackCloud cloud;
    quillmere::testing::LoopbackTransport transport;
    quillmere::testing::LoopbackCloud::IssuedTokens tokens;
    CountingIds ids;
    RecordingSleeper sleeper;
    // Declared after transport because members are built in declaration order and the session is
    // built from it.
    ShareSession session{transport};
    ShareDeliveryEnv env;
    std::mutex tokenMutex;
    std::string currentIdToken;
    int forcedRefreshes = 0;
    int tokenCalls = 0;
    std::filesystem::path dir;
    std::optional<std::string> savedTmp;
};

}  // namespace quillmere::core::testing
