/*
 * Appends bytes to a log file and rotates it by size. Opening takes the size counter from the file
 * on disk, and each append adds what was really written; past the limit the file is closed,
 * renamed and opened anew. Without a descriptor, appends do nothing.
 */
#include "host/core-link/CoreLog.h"

#include "platform/files/PrivateFiles.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace quillmere::host {

CoreLog::CoreLog(std::filesystem::path file, std::size_t maxBytes) : file_(std::move(file)), maxBytes_(maxBytes) {
    open();
}

CoreLog::~CoreLog() {
    if (fd_ >= 0) ::close(fd_);
}

void CoreLog::open() {
    const auto fd = platform::PrivateFiles::openFile(file_, platform::PrivateFiles::Mode::append);
    fd_ = fd ? *fd : -1;
    struct stat st { };
    size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

void CoreLog::append(std::string_view bytes) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
    // Checked after the write, so a chunk is not split: with a limit of 100, 90 bytes plus 20 make
    // 110 and then rotate.
    if (size_ <= maxBytes_) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::rename(file_, previousURL(), ec);
    open();
}

}  // namespace quillmere::host
