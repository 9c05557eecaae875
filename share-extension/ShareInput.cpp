#include "share-extension/ShareInput.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace quillmere::share {
namespace {

namespace fs = std::filesystem;

crypto::Bytes bytesOf(const QByteArray& data) { return crypto::Bytes(data.begin(), data.end()); }

ShareAttachment textAttachment(const QString& text) {
    ShareAttachment a;
    a.types = {"text/plain"};
    a.data.emplace("text/plain", bytesOf(text.toUtf8()));
    return a;
}

ShareAttachment fileAttachment(const QString& path) {
    ShareAttachment a;
    a.types = {ShareInput::urlType};
    a.file = fs::path(QFileInfo(path).absoluteFilePath().toStdString());
    return a;
}

ShareAttachment addressAttachment(const QUrl& url) {
    if (url.isLocalFile()) return fileAttachment(url.toLocalFile());
    ShareAttachment a;
    a.types = {ShareInput::urlType};
    a.data.emplace(ShareInput::urlType, bytesOf(url.toEncoded()));
    return a;
}

// A desktop entry's %U passes addresses; a person typing the command passes paths.
ShareAttachment argumentAttachment(const QString& argument) {
    const QUrl url(argument, QUrl::StrictMode);
    if (url.isValid() && !url.isRelative() && url.scheme().size() > 1) return addressAttachment(url);
    return fileAttachment(argument);
}

}  // namespace

std::optional<ShareInput> ShareInput::fromArguments(const QStringList& arguments, std::string* problem) {
    ShareInput input;
    bool optionsEnd = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnd && argument == "--") {
            optionsEnd = true;
            continue;
        }
        if (!optionsEnd && (argument == "--text" || argument == "--title")) {
            if (i + 1 >= arguments.size()) {
                if (problem) *problem = argument.toStdString() + " needs a value";
                return std::nullopt;
            }
            const QString value = arguments[++i];
            if (argument == "--text")
                input.attachments.push_back(textAttachment(value));
            else
                input.title = value.toStdString();
            continue;
        }
        if (!optionsEnd && argument.startsWith("-") && argument.size() > 1) {
            if (problem) *problem = "unknown option " + argument.toStdString();
            return std::nullopt;
        }
        input.attachments.push_back(argumentAttachment(argument));
    }
    return input;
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
