#pragma once
// What another program hands the share sheet: an optional title and content text, and attachments,
// each offering its data under one or more MIME types (in the giver's order of preference). A command
// line gives one: each argument a web address or a path, as a desktop entry's %U passes them, with
// --text and --title for programs that share text; a drop on the sheet gives another.
#include "crypto/Bytes.h"

#include <QMimeData>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::share {

struct ShareAttachment {
    std::vector<std::string> types{};
    // The data offered for each type (the URL type's data is the address's text).
    std::map<std::string, crypto::Bytes> data{};
    // A local file; it is checked when the sheet reads the share and read only when it is saved.
    std::optional<std::filesystem::path> file{};
    std::optional<std::string> suggestedName{};
    // The URL type's data is one address as a person typed it, not an address list: it is taken
    // whole, so a line break inside it is an error and not the start of a second address.
    bool oneAddress = false;
    bool operator==(const ShareAttachment&) const = default;
};

struct ShareInput {
    std::optional<std::string> title{};
    std::optional<std::string> contentText{};
    std::vector<ShareAttachment> attachments{};
    bool operator==(const ShareInput&) const = default;

    // The MIME type a web address or a file travels under.
    static constexpr const char* urlType = "text/uri-list";

    // The program's arguments after its name, as the bytes the system passed (a path keeps its bytes
    // whatever their encoding). Unknown options, --text/--title without a value, or either given more
    // than once, give none (with the reason in `problem`).
    static std::optional<ShareInput> fromArguments(
        const std::vector<std::string>& arguments, std::string* problem = nullptr);
    // The same, for arguments held as text (each taken as its UTF-8 bytes).
    static std::optional<ShareInput> fromArguments(const QStringList& arguments, std::string* problem = nullptr);
    // One attachment per dropped address (local files by path), then the drop's other data.
    static ShareInput fromMimeData(const QMimeData& mime);
};

// A local file address's path as bytes: its percent-escapes decoded into the bytes they stand for,
// which a decoding into text would lose where they are not UTF-8.
std::filesystem::path localFilePath(const QUrl& url);

// A file's name as a person reads it: its bytes as UTF-8, any that are not shown as U+FFFD.
std::string readableName(const std::filesystem::path& path);

}  // namespace quillmere::share
