#pragma once
// The runtime's own error log "core.log": the host appends what the runtime writes on its standard
// error, so the file stays bounded however much the runtime writes. Past maxFileBytes the file
// becomes core.log.1 (replacing the one before) and a new core.log begins, as host.log does. The
// file is opened through the private-file rules: a link, pipe or device planted at its name is not
// written through, and the runtime's errors then go nowhere (usable() tells).
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace quillmere::host {

class CoreLog {
public:
    static constexpr std::size_t maxFileBytes = 4 * 1024 * 1024;

    explicit CoreLog(std::filesystem::path file, std::size_t maxBytes = maxFileBytes);
    ~CoreLog();
    CoreLog(const CoreLog&) = delete;
    CoreLog& operator=(const CoreLog&) = delete;

    bool usable() const { return fd_ >= 0; }
    void append(std::string_view bytes);

    const std::filesystem::path& url() const { return file_; }
    std::filesystem::path previousURL() const { return file_.parent_path() / (file_.filename().string() + ".1"); }

private:
    void open();

    std::filesystem::path file_;
    std::size_t maxBytes_;
    int fd_ = -1;
    std::size_t size_ = 0;
};

}  // namespace quillmere::host
