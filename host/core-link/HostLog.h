#pragma once
// The host program's own diagnostic log: one plain-text file "host.log" in the logs folder, one
// line per entry: ISO-8601 UTC time with whole seconds, one space, the text, LF. Writing never
// blocks on disk: the line is stamped on the calling thread and appended by one worker thread, so
// lines from one thread reach the file in call order.
//
// Control characters and line separators in a text are written as visible escapes (\n, \r, \t,
// \x1b, \u2028) so no text can forge a second entry. A text longer than maxTextBytes is cut, and
// while more than maxQueuedBytes wait for the disk new lines are dropped and later counted.
//
// A misbehaving child must not fill the disk through the log: a text repeated within the repeat
// window is written once and its repeats are counted in one line ("log: the line above repeated N
// more times") when another text comes, the window has passed, or the log is flushed; and once
// host.log passes maxFileBytes it becomes host.log.1 (replacing the one before) and a new host.log
// begins.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmere::host {

class HostLog {
public:
    static constexpr std::size_t maxTextBytes = 64 * 1024;
    static constexpr std::size_t maxQueuedBytes = 8 * 1024 * 1024;
    // Lines go to the file in batches of up to this many bytes, one open and close per batch.
    static constexpr std::size_t batchBytes = 256 * 1024;

    struct Options {
        std::size_t maxFileBytes = 4 * 1024 * 1024;
        std::chrono::milliseconds repeatWindow{10'000};
        // The monotonic time the repeat window is measured in (tests give their own).
        std::function<std::chrono::steady_clock::time_point()> steadyNow;
        // Called by the worker before each line goes to disk (tests hold it there as a slow disk).
        std::function<void()> beforeAppend;
    };

    // Creates the folder (mode 0700) and an empty host.log (mode 0600) when missing; existing ones
    // keep their modes and contents. When host.log cannot be opened as a regular file of ours (a
    // planted link, pipe or device, a folder that is not ours) the log goes to standard error,
    // after one line there saying why; a reset that can make host.log again goes back to it.
    explicit HostLog(std::filesystem::path directory) : HostLog(std::move(directory), Options{}) { }
    HostLog(std::filesystem::path directory, Options options);
    // Writes what is still queued, then stops the worker.
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    // Returns at once. A deleted host.log is not recreated: lines are dropped until the next
    // start or reset.
    void write(std::string_view text);
    // Writes the count of a pending run of repeats, then waits until the lines written before it
    // reached the file (or were dropped).
    void flush();
    // As flush(), but waits at most `bound` (the quit's share of the log): the lines still waiting
    // then are dropped, and one line that counts them is queued in their place. True when every
    // line reached the file in time.
    bool flush(std::chrono::milliseconds bound);
    // Empties the logs folder and recreates an empty host.log (0600). Lines still waiting go with
    // the folder they were meant for, so the reset waits only for the write under way, never for a
    // backlog. The folder is removed with its contents only when it is a real folder named "logs"
    // (the shape of the configuration's logs folder); any other folder keeps everything but
    // host.log, which is emptied. Must not be called from the log's own worker.
    void reset();

    // Lines queued and not yet taken by the worker (inspection for tests).
    std::size_t waiting() const;

    const std::filesystem::path& url() const { return url_; }
    // Where host.log goes when it passes maxFileBytes.
    std::filesystem::path previousURL() const { return directory_ / "host.log.1"; }

    // "2025-03-01T09:15:02Z" for the current moment.
    static std::string timestamp();
    // The text as it goes into a line: control characters escaped, cut at maxTextBytes.
    static std::string lineText(std::string_view text);

private:
    struct Work {
        std::string line;             // appended when non-empty
        std::function<void()> job;    // run instead when set
        std::shared_ptr<int> marker;  // names a job its caller may take back
    };
    void run();
    // Queues `job` behind everything queued and waits for it, at most `bound` when given; false
    // when the bound passed first (the job then never runs).
    bool submitAndWait(std::function<void()> job, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // Queues a line; the caller holds mutex_.
    void queueLocked(std::string line);
    // Queues the count of the repeats still pending; the caller holds mutex_.
    void endRepeatsLocked();
    void append(const std::vector<std::string>& lines) const;
    void resetFiles();

    Options options_;
    std::filesystem::path directory_;
    std::filesystem::path url_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_ = 0;
    std::optional<std::string> lastText_;  // the text of the last line queued, while repeats may follow it
    std::chrono::steady_clock::time_point lastTextAt_;
    std::size_t repeats_ = 0;
    bool stopping_ = false;
    bool toStandardError_ = false;  // touched by the worker only, once it runs
    std::thread worker_;
};

}  // namespace quillmere::host
