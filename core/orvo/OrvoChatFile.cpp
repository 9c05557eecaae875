/*
 * Makes and checks the records of files attached to a chat message. make() derives size and digest
 * from the bytes, and matches() compares those two with other bytes. problem() gives the first
 * objection to a name, type and size; valid() applies it to each record of a list and adds the id,
 * path, digest and total checks. valid() sees no bytes, so only matches() ties a record to its
 * content.
 */
#include "core/orvo/OrvoChatFile.h"

#include "crypto/Sha256.h"

#include "core/documents/CoreError.h"
#include "core/text/TextRules.h"
#include "core/orvo/OrvoModel.h"

#include <algorithm>
#include <array>
#include <set>

namespace quillmere::core {
namespace {

constexpr std::array<std::string_view, 8> kAllowedTypes{
    "image/jpeg",
    "image/png",
    "image/webp",
    "image/gif",
    "application/pdf",
    "text/plain",
    "text/markdown",
    "text/csv",
};

std::string hexDigest(std::span<const std::uint8_t> data) { return crypto::sha256Hex(data); }

// A ULID has 128 bits but 26 characters of 5 bits carry 130, so the first character cannot pass
// "7". The length test comes first, which makes id[0] readable.
bool isFileId(std::string_view id) {
    if (id.size() != 26 || id[0] < '0' || id[0] > '7') return false;
    return std::all_of(
        id.begin(), id.end(), [](char c) { return OrvoModel::taskIdAlphabet.find(c) != std::string_view::npos; });
}

bool isLowerHexDigest(std::string_view text) {
    return text.size() == 64 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The limit counts bytes, not characters, so a name in accented letters reaches it sooner.
bool badName(std::string_view name) {
    if (text::trimmedWhitespace(name).empty()) return true;
    if (name.size() > OrvoChatFile::maxNameBytes) return true;
    if (name == "." || name == "..") return true;
    for (char c : name) {
        // Where char is signed, the bytes of non-ASCII letters are negative and would count as
        // control characters without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

}  // namespace

OrvoChatFile OrvoChatFile::make(
    std::string id, std::string name, std::string mime, std::span<const std::uint8_t> data, std::string path) {
    return OrvoChatFile{std::move(id), std::move(name), std::move(mime), static_cast<std::int64_t>(data.size()),
        std::move(path), hexDigest(data)};
}

bool OrvoChatFile::matches(std::span<const std::uint8_t> data) const {
    // A negative size is refused before the conversion to unsigned, and a differing size saves
    // computing the digest.
    if (size < 0 || static_cast<std::uint64_t>(size) != data.size()) return false;
    return hexDigest(data) == sha256;
}

std::optional<std::string> OrvoChatFile::problem(std::string_view name, std::string_view mime, std::int64_t size) {
    // The order decides which sentence the user sees when several apply. Types are compared
    // exactly, so "image/PNG" is refused, and a file of exactly maxFileBytes passes.
    if (badName(name)) return "Choose a shorter filename without slashes or control characters.";
    if (std::find(kAllowedTypes.begin(), kAllowedTypes.end(), mime) == kAllowedTypes.end())
        return "Choose an image, PDF, text, Markdown or CSV file.";
    if (size < 1) return "That file is empty.";
    if (size > maxFileBytes) return "Each file can be up to 5 MB.";
    return std::nullopt;
}

bool OrvoChatFile::valid(const std::vector<OrvoChatFile>& files, std::string_view uid, std::string_view thread) {
    if (files.empty() || files.size() > static_cast<std::size_t>(maxFiles)) return false;
    // The views point into `files`, which outlives the set.
    std::set<std::string_view> ids;
    for (const auto& file : files)
        if (!ids.insert(file.id).second) return false;
    std::int64_t total = 0;
    std::int64_t text = 0;
    for (const auto& file : files) {
        if (!isFileId(file.id)) return false;
        // The path is rebuilt from the caller's uid and thread, so a record naming another user's
        // or thread's file is refused.
        std::string expected = "users/";
        expected.append(uid).append("/attachments/").append(thread).append("/").append(file.id);
        if (file.path != expected) return false;
        if (!isLowerHexDigest(file.sha256)) return false;
        if (problem(file.name, file.mime, file.size)) return false;
        // Each size is 1 to 5 MB here, so five of them cannot overflow.
        total += file.size;
        if (file.mime.starts_with("text/")) text += file.size;
    }
    // Two files of 5,242,880 bytes just meet the message limit. A text file of 70,000 bytes passes
    // problem() but fails here, since text also counts against 65,536.
    return total <= maxMessageBytes && text <= maxTextBytes;
}

}  // namespace quillmere::core
