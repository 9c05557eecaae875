/*
 * Writes timestamped text lines to host.log from a background thread, so callers of write() do not
 * wait for the disk. write() escapes the text, folds quick repeats and puts the line on a bounded
 * queue; run() takes lines off in batches and append() writes them, moving a file that grew too
 * large aside. Flushes and resets travel through the same queue as jobs, so they take effect after
 * the lines ahead of them. The mutex guards the queue and its counters, while the files, once the
 * worker has started, are touched on the worker alone.
 */
#include "host/core-link/HostLog.h"

#include "platform/files/PrivateFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <future>
#include <memory>
#include <system_error>

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;

// Creates (or empties) the file through the private-file rules; false when it is refused.
bool createFile(const fs::path& file, bool truncate) {
    auto mode = truncate ? platform::PrivateFiles::Mode::truncate : platform::PrivateFiles::Mode::append;
    const auto fd = platform::PrivateFiles::openFile(file, mode);
    if (fd) ::close(*fd);
    return fd.has_value();
}

// A short write continues where it stopped and an interrupted one is retried. On other errors the
// rest of the bytes is given up without a report.
void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%0*x", prefix, digits, value);
    out += buffer;
}

}  // namespace

HostLog::HostLog(fs::path directory, Options options)
    : options_(std::move(options)), directory_(directory.lexically_normal()) {
    if (!options_.steadyNow) options_.steadyNow = [] { return std::chrono::steady_clock::now(); };
    // A normalised path keeps its trailing slash and then has an empty file name. "/x/logs/"
    // becomes "/x/logs" here, which resetFiles() needs when it compares the last part with "logs".
    if (directory_.filename().empty() && directory_.has_parent_path()) directory_ = directory_.parent_path();
    url_ = directory_ / "host.log";
    platform::PrivateFiles::makeFolder(directory_);
    if (!createFile(url_, false)) {
        toStandardError_ = true;
        struct stat st { };
        // lstat looks at the link itself, so a symbolic link in the file's place is reported as
        // the wrong kind.
        const bool wrongKind = ::lstat(url_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        writeAll(STDERR_FILENO,
            timestamp() + " log: " + url_.string() + (wrongKind ? " is not a regular file" : " cannot be opened") +
                ", so this log goes to standard error\n");
    }
    // Started last, because run() uses the members set up above without further checks.
    worker_ = std::thread([this] { run(); });
}

HostLog::~HostLog() {
    {
        std::lock_guard lock(mutex_);
        // Queues a pending repeat count before stopping_ is set; the worker still empties the
        // queue before it ends, so the join waits for those lines.
        endRepeatsLocked();
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::string HostLog::timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

// Makes the text fit on one log line: a line feed becomes the two characters \n, and the other
// control characters become escapes. The limit is tested before each character, so an escape may
// pass it by a few bytes.
std::string HostLog::lineText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    for (; i < text.size() && out.size() < maxTextBytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            appendHex(out, "\\x", c, 2);
        else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (U+0080..U+009F), NEL among them.
            appendHex(out, "\\u", static_cast<unsigned char>(text[i + 1]), 4);
            ++i;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // Line and paragraph separators.
            appendHex(out, "\\u", 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u, 4);
            // For E2 80 A8 the sum is 0x2000 + 0xA8 - 0x80 = 0x2028.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    // For example, if the limit falls between the bytes C3 and A9 of one character, text[i] is A9:
    // C3 is taken back out, i steps back to it, and both bytes count among those left out.
    if (i < text.size()) {
        // Cut at a character boundary: never leave half of a UTF-8 sequence behind.
        while (i > 0 && !out.empty() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
            out.pop_back();
            --i;
        }
        out += "\u2026 (" + std::to_string(text.size() - i) + " more bytes)";
    }
    return out;
}

void HostLog::write(std::string_view text) {
    std::string body = lineText(text);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        const auto now = options_.steadyNow();
        // lastTextAt_ is the time of the line that was queued and repeats do not move it, so a
        // steadily repeated text is written again once per window.
        if (lastText_ && *lastText_ == body && now - lastTextAt_ < options_.repeatWindow) {
            ++repeats_;
            return;
        }
        endRepeatsLocked();
        std::string line = timestamp() + " " + body + "\n";
        // The line is dropped after lastText_ was cleared, so the same text next time is tried
        // afresh and not counted as a repeat of a line that was never written.
        if (queuedBytes_ + line.size() > maxQueuedBytes) {
            ++dropped_;
            return;
        }
        if (dropped_ > 0) {
            queueLocked(
                timestamp() + " log: dropped " + std::to_string(dropped_) + " lines while the disk was behind\n");
            dropped_ = 0;
        }
        queueLocked(std::move(line));
        lastText_ = std::move(body);
        lastTextAt_ = now;
    }
    wake_.notify_one();
}

void HostLog::queueLocked(std::string line) {
    queuedBytes_ += line.size();
    queue_.push_back({std::move(line), {}, {}});
}

// No timer writes the count: it comes out when another line ends the run, at a flush or at
// destruction. Forgetting the text means the same line is then written in full again.
void HostLog::endRepeatsLocked() {
    if (repeats_ > 0)
        queueLocked(timestamp() + " log: the line above repeated " + std::to_string(repeats_) + " more times\n");
    repeats_ = 0;
    lastText_.reset();
}

// Queues a job behind the waiting lines and waits for it; an empty job makes this a plain flush.
// The marker's address identifies this call's entry if the wait runs out.
bool HostLog::submitAndWait(std::function<void()> job, std::optional<std::chrono::milliseconds> bound) {
    // Shared with the queued item: a caller that stops waiting must leave nothing it points to.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto marker = std::make_shared<int>(0);
    {
        std::lock_guard lock(mutex_);
        endRepeatsLocked();
        queue_.push_back({{},
            [job = std::move(job), done, marker] {
                if (job) job();
                done->set_value();
            },
            marker});
    }
    wake_.notify_one();
    if (!bound) {
        finished.wait();
        return true;
    }
    if (finished.wait_for(*bound) == std::future_status::ready) return true;
    std::size_t left = 0;
    {
        std::lock_guard lock(mutex_);
        // The worker may have taken the job in the meantime; then it is as good as done.
        const auto at = std::ranges::find_if(queue_, [&](const Work& w) { return w.marker == marker; });
        if (at == queue_.end()) return true;
        // The time ran out with the job still queued. Waiting lines and this call's own job go,
        // while jobs of other callers stay, since those callers are still waiting for their
        // promise. With 40 lines waiting and 3 dropped earlier, the note says 43.
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (!it->job) {
                ++left;
                queuedBytes_ -= it->line.size();
                it = queue_.erase(it);
            } else if (it->marker == marker) {
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
        left += dropped_;
        dropped_ = 0;
        queueLocked(timestamp() + " log: dropped " + std::to_string(left) + " lines still waiting at quit\n");
    }
    wake_.notify_one();
    return false;
}

std::size_t HostLog::waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(queue_, [](const Work& w) { return !w.job; }));
}

void HostLog::flush() { submitAndWait({}); }

bool HostLog::flush(std::chrono::milliseconds bound) { return submitAndWait({}, bound); }

void HostLog::reset() {
    {
        // What waits was meant for the file the reset removes: it goes now, not line by line.
        std::lock_guard lock(mutex_);
        // Jobs are kept, because erasing one would leave its caller without an answer.
        std::erase_if(queue_, [](const Work& w) { return !w.job; });
        queuedBytes_ = 0;
        dropped_ = 0;
        repeats_ = 0;
        lastText_.reset();
    }
    submitAndWait([this] { resetFiles(); });
}

void HostLog::run() {
    std::vector<std::string> batch;
    for (;;) {
        Work work;
        batch.clear();
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // An empty queue after the wait means stopping_ is set, so the thread ends only once
            // everything queued is done.
            if (queue_.empty()) return;
            if (queue_.front().job) {
                work = std::move(queue_.front());
                queue_.pop_front();
            } else {
                std::size_t bytes = 0;
                // A batch stops at the first job, which keeps the job behind its lines. The size
                // is tested before a line is added, so the last one may pass batchBytes, and a
                // single oversized line still gets through.
                while (!queue_.empty() && !queue_.front().job && (batch.empty() || bytes < batchBytes)) {
                    bytes += queue_.front().line.size();
                    queuedBytes_ -= queue_.front().line.size();
                    batch.push_back(std::move(queue_.front().line));
                    queue_.pop_front();
                }
            }
        }
        if (work.job)
            work.job();
        else
            append(batch);
    }
}

void HostLog::append(const std::vector<std::string>& lines) const {
    std::optional<int> fd;
    std::size_t size = 0;
    for (const auto& line : lines) {
        if (options_.beforeAppend) options_.beforeAppend();
        if (toStandardError_) {
            writeAll(STDERR_FILENO, line);
            continue;
        }
        if (!fd) {
            fd = platform::PrivateFiles::openFile(url_, platform::PrivateFiles::Mode::appendExisting);
            if (!fd) return;  // deleted or replaced: the batch is dropped, as each of its lines would be
            struct stat opened { };
            if (::fstat(*fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(*fd);
                return;
            }
            size = static_cast<std::size_t>(opened.st_size);
        }
        writeAll(*fd, line);
        size += line.size();
        // With a limit of 1000, a file of 990 bytes takes a 30-byte line whole and is moved aside
        // at 1020; at exactly 1000 it stays.
        if (size <= options_.maxFileBytes) continue;
        // Past the limit after this line: the file becomes the one before, and the next line opens
        // the new one, as a line by line writer would.
        ::close(*fd);
        fd.reset();
        std::error_code ec;
        // The rename replaces the earlier previous file, so one older file is kept at most.
        fs::rename(url_, previousURL(), ec);
        createFile(url_, false);
    }
    if (fd) ::close(*fd);
}

void HostLog::resetFiles() {
    std::error_code ec;
    // The whole folder is removed only if it is named "logs" and is a real directory;
    // symlink_status does not follow a link. Otherwise just the two log files are dealt with.
    const bool ours = directory_.filename() == "logs" && fs::is_directory(fs::symlink_status(directory_, ec));
    if (ours) {
        fs::remove_all(directory_, ec);
        platform::PrivateFiles::makeFolder(directory_);
    }
    // Decided anew here, so a log that had gone to standard error returns to its file once that
    // can be opened.
    toStandardError_ = !createFile(url_, true);
    if (!ours) fs::remove(previousURL(), ec);
}

}  // namespace quillmere::host
