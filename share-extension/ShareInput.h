#pragma once
// What another program hands the share sheet: an optional title and content text, and attachments,
// each offering its data under one or more MIME types (in the giver's order of preference). A command
// line gives one: each argument a web address or a path, as a desktop entry's %U passes them, with
// --text and --title for programs that share text; a drop on the sheet gives another.
#include "crypto/Bytes.h"

#include <QMimeData>
#include <QStringList>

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
    bool operator==(const ShareAttachment&) const = default;
};

struct ShareInput {
    std::optional<std::string> title{};
    std::optional<std::string> contentText{};
    std::vector<ShareAttachment> attachments{};
    bool operator==(const ShareInput&) const = default;

    // The MIME type a web address or a file travels under.
    static constexpr const char* urlType = "text/uri-list";

    // The program's arguments after its name. Unknown options, or --text/--title without a value, give
    // none (with the reason in `problem`).
    static std::optional<ShareInput> fromArguments(const QStringList& arguments, std::string* problem = nullptr);
    // One attachment per dropped address (local files by path), then the drop's other data.
    static ShareInput fromMimeData(const QMimeData& mime);
};

}  // namespace quillmere::share
