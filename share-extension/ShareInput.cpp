#include "share-extension/ShareInput.h"

#include <QUrl>

namespace quillmere::share {
namespace {

namespace fs = std::filesystem;

crypto::Bytes bytesOf(const QByteArray& data) { return crypto::Bytes(data.begin(), data.end()); }

// As given: text that is not UTF-8 is shared as a file, as the sheet treats such text.
ShareAttachment textAttachment(const std::string& text) {
    ShareAttachment a;
    a.types = {"text/plain"};
    a.data.emplace("text/plain", crypto::Bytes(text.begin(), text.end()));
    return a;
}

// The path's bytes are kept as given: a name that is not UTF-8 still names its file.
ShareAttachment fileAttachment(const fs::path& path) {
    ShareAttachment a;
    a.types = {ShareInput::urlType};
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    a.file = error ? path : absolute;
    return a;
}

ShareAttachment addressAttachment(const QUrl& url) {
    if (url.isLocalFile()) return fileAttachment(localFilePath(url));
    ShareAttachment a;
    a.types = {ShareInput::urlType};
    a.data.emplace(ShareInput::urlType, bytesOf(url.toEncoded()));
    return a;
}

// "scheme://" at the start: meant as an address even when it does not parse as one.
bool looksLikeAddress(const std::string& argument) {
    const auto colon = argument.find("://");
    if (colon == std::string::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(argument[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) return false;
    }
    return true;
}

// A desktop entry's %U passes addresses; a person typing the command passes paths. An argument that
// starts as an address but does not parse as one is kept as typed, so the sheet can say the link is
// bad instead of looking for a file of that name.
ShareAttachment argumentAttachment(const std::string& argument) {
    const QUrl url(QString::fromUtf8(argument), QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && url.scheme().size() > 1) {
        ShareAttachment a = addressAttachment(url);
        a.oneAddress = !a.file;
        return a;
    }
    if (looksLikeAddress(argument)) {
        ShareAttachment a;
        a.types = {ShareInput::urlType};
        a.data.emplace(ShareInput::urlType, crypto::Bytes(argument.begin(), argument.end()));
        a.oneAddress = true;
        return a;
    }
    return fileAttachment(fs::path(argument));
}

}  // namespace

fs::path localFilePath(const QUrl& url) {
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    if (!url.host().isEmpty() && url.host() != "localhost") bytes.prepend("//" + url.host().toUtf8());
    return fs::path(bytes.toStdString());
}

std::string readableName(const fs::path& path) {
    fs::path name = path.filename();
    // "folder/" names its folder.
    if (name.empty()) name = path.parent_path().filename();
    if (name.empty()) name = path;
    const std::string& bytes = name.native();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
}

std::optional<ShareInput> ShareInput::fromArguments(const std::vector<std::string>& arguments, std::string* problem) {
    ShareInput input;
    bool optionsEnd = false;
    bool hadText = false;
    auto refuse = [&](std::string why) -> std::optional<ShareInput> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnd && argument == "--") {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && (argument == "--text" || argument == "--title")) {
            if (i + 1 >= arguments.size()) return refuse(argument + " needs a value");
            // A second one would have to replace or join the first; neither is what every caller
            // means, so the command is refused rather than a value silently dropped.
            const bool text = argument == "--text";
            if (text ? hadText : input.title.has_value()) return refuse(argument + " is given more than once");
            const std::string& value = arguments[++i];
            if (text) {
                hadText = true;
                input.attachments.push_back(textAttachment(value));
            } else {
                input.title = QString::fromUtf8(value).toStdString();
            }
            continue;
        }
        if (!optionsEnd && argument.starts_with("-") && argument.size() > 1)
            return refuse("unknown option " + QString::fromUtf8(argument).toStdString());
        input.attachments.push_back(argumentAttachment(argument));
    }
    return input;
}

std::optional<ShareInput> ShareInput::fromArguments(const QStringList& arguments, std::string* problem) {
    std::vector<std::string> bytes;
    bytes.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& argument : arguments) bytes.push_back(argument.toStdString());
    return fromArguments(bytes, problem);
}

ShareInput ShareInput::fromMimeData(const QMimeData& mime) {
    ShareInput input;
    for (const QUrl& url : mime.urls()) input.attachments.push_back(addressAttachment(url));
    ShareAttachment rest;
    for (const QString& format : mime.formats()) {
        if (format == urlType) continue;
        rest.types.push_back(format.toStdString());
        rest.data.emplace(format.toStdString(), bytesOf(mime.data(format)));
    }
    // A dropped address usually comes with its own text; the addresses already carry it.
    const bool onlyAddressText = mime.hasUrls() && rest.types.size() == 1 && rest.types[0] == "text/plain";
    if (!rest.types.empty() && !onlyAddressText) input.attachments.push_back(std::move(rest));
    return input;
}

}  // namespace quillmere::share
