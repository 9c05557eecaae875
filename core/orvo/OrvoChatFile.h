#pragma once
// The record of one file attached to an Orvo chat message: made from the file's bytes (size and
// SHA-256 are computed), able to tell whether downloaded bytes are that file, and checked as a list
// before a message carrying such records is accepted. Pure; any thread.
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::core {

struct OrvoChatFile {
    std::string id;  // a ULID whose first character is "0" to "7"
    std::string name;
    std::string mime;
    std::int64_t size = 0;
    std::string path;    // "users/<uid>/attachments/<thread>/<id>"
    std::string sha256;  // 64 lower-case hexadecimal digits

    static constexpr std::int64_t maxFiles = 5;
    static constexpr std::int64_t maxFileBytes = 5'242'880;
    static constexpr std::int64_t maxMessageBytes = 10'485'760;
    static constexpr std::int64_t maxTextBytes = 65'536;
    static constexpr std::size_t maxNameBytes = 255;

    bool operator==(const OrvoChatFile&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("id", &OrvoChatFile::id), required("name", &OrvoChatFile::name),
            required("mime", &OrvoChatFile::mime), required("size", &OrvoChatFile::size),
            required("path", &OrvoChatFile::path), required("sha256", &OrvoChatFile::sha256));
    }

    // No check is made here; see valid().
    static OrvoChatFile make(
        std::string id, std::string name, std::string mime, std::span<const std::uint8_t> data, std::string path);

    // The bytes are the file this record describes.
    bool matches(std::span<const std::uint8_t> data) const;

    // The one sentence telling the user why the file cannot be attached, or none.
    static std::optional<std::string> problem(std::string_view name, std::string_view mime, std::int64_t size);

    // Whether one message may carry these records; never throws.
    static bool valid(const std::vector<OrvoChatFile>& files, std::string_view uid, std::string_view thread);
};

}  // namespace quillmere::core
