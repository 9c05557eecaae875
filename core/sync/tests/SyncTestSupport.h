#pragma once
// Shared pieces of the sync tests: a defaults store in memory, a scripted transport, a recording file
// seam and a way to run a task to its end on a manual executor.
#include "core/documents/Ulid.h"
#include "core/sync/DurableFile.h"
#include "core/sync/Outbox.h"
#include "core/sync/Task.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <coroutine>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::core::testsupport {

class MemoryDefaults : public DefaultsStore {
public:
    std::optional<std::string> stringForKey(std::string_view key) const override {
        auto it = strings.find(std::string(key));
        if (it == strings.end()) return std::nullopt;
        return it->second;
    }
    void setString(std::string_view key, const std::string& value) override { strings[std::string(key)] = value; }
    std::optional<JSONValue> valueForKey(std::string_view key) const override {
        auto it = values.find(std::string(key));
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    void setValue(std::string_view key, const JSONValue& value) override { values[std::string(key)] = value; }
    void removeValue(std::string_view key) override { values.erase(std::string(key)); }

    std::map<std::string, std::string> strings;
    std::map<std::string, JSONValue> values;
};

// Runs the task on the executor until it has finished; fails the test when it cannot finish
// without time passing.
template <class T> T runToEnd(ManualExecutor& executor, Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    bool finished = false;
    spawn([](Task<T> t, std::optional<T>& out) -> Task<void> { out.emplace(co_await t); }(std::move(task), result),
        [&](std::exception_ptr e) {
            error = e;
            finished = true;
        });
    executor.runPending();
    if (!finished) throw std::runtime_error("the task waits for something that never comes");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void runToEnd(ManualExecutor& executor, Task<void> task) {
    std::exception_ptr error;
    bool finished = false;
    spawn(std::move(task), [&](std::exception_ptr e) {
        error = e;
        finished = true;
    });
    executor.runPending();
    if (!finished) throw std::runtime_error("the task waits for something that never comes");
    if (error) std::rethrow_exception(error);
}

// The whole content of a file, empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers each batch with a function of it; can instead hold a batch until the test releases it.
class ScriptedTransport : public MutationTransport {
public:
    std::function<std::vector<BatchResult>(const std::vector<Mutation>&)> answer = [](const std::vector<Mutation>& b) {
        std::vector<BatchResult> out;
        for (const auto& m : b) out.push_back(BatchResult{m.id, BatchItemStatus::applied, {}, {}, {}});
        return out;
    };
    bool hold = false;
    std::vector<std::vector<Mutation>> sent;

    Task<std::vector<BatchResult>> send(std::vector<Mutation> batch) override {
        sent.push_back(batch);
        if (hold) co_await Gate{this};
        co_return answer(batch);
    }

    // Lets a held batch go on (it resumes inside this call).
    void release() {
        hold = false;
        if (auto h = std::exchange(held_, {})) h.resume();
    }
    bool holding() const noexcept { return static_cast<bool>(held_); }
    ~ScriptedTransport() override {
        if (held_) held_.destroy();
    }

private:
    struct Gate {
        ScriptedTransport* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { owner->held_ = h; }
        void await_resume() const noexcept { }
    };
    std::coroutine_handle<> held_{};
};

// Records the calls of the durable writer and makes one of them fail with a chosen errno.
class RecordingFiles : public FileOps {
public:
    std::vector<std::string> calls;
    std::string failStep;
    int failErrno = 0;

    int openFile(const char* path, int flags, mode_t mode) override {
        const bool folder = (flags & O_DIRECTORY) != 0;
        calls.push_back(folder ? "open folder" : "open");
        if (failing(folder ? "open folder" : "open")) return -1;
        return FileOps::openFile(path, flags, mode);
    }
    ssize_t writeSome(int fd, const void* data, std::size_t size) override {
        calls.push_back("write");
        if (failing("write")) return -1;
        return FileOps::writeSome(fd, data, size);
    }
    int syncFile(int fd) override {
        calls.push_back("fsync");
        if (failing("fsync")) return -1;
        return FileOps::syncFile(fd);
    }
    int closeFile(int fd) override {
        calls.push_back("close");
        return FileOps::closeFile(fd);
    }
    int renameFile(const char* from, const char* to) override {
        calls.push_back("rename");
        if (failing("rename")) return -1;
        return FileOps::renameFile(from, to);
    }
    int makeFolder(const char* path, mode_t mode) override {
        calls.push_back("mkdir");
        if (failing("mkdir")) return -1;
        return FileOps::makeFolder(path, mode);
    }
    int removeFile(const char* path) override {
        calls.push_back("unlink");
        return FileOps::removeFile(path);
    }

private:
    bool failing(const std::string& step) {
        if (step != failStep) return false;
        errno = failErrno;
        return true;
    }
};

}  // namespace quillmere::core::testsupport
