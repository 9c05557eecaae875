/*
 * Turns one capture plus the user's choices into the texts a card shows and the JSON command for
 * adding it. Both remembered switches are read once at construction and written back by their
 * setters, so the next model starts from the last choice. Each setter ends by emitting changed,
 * which tells a view to read the state again. add() only marks the model busy and hands it to
 * onAdd; clipCommand() builds the command separately and changes nothing.
 */
#include "host/clip/ClipCardModel.h"

#include "core/text/TextRules.h"
#include "host/clip/ClipText.h"

#include <QUrl>

namespace quillmere::host {
namespace {

// A missing key and a value that does not read as a boolean both count as on.
bool storedBool(const core::DefaultsStore& defaults, const char* key) {
    const auto value = defaults.valueForKey(key);
    if (!value) return true;
    return value->boolValue().value_or(true);
}

struct ParsedAddress {
    std::string host;
    std::string pathAndFragment;
};

std::optional<ParsedAddress> parseAddress(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
    // A relative address, or one without a host such as a plain file path, gives nothing, so the
    // card shows neither a site nor a link.
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) return std::nullopt;
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    QString path = url.path(QUrl::FullyDecoded);
    if (url.hasFragment()) path += QLatin1Char('#') + url.fragment(QUrl::FullyDecoded);
    return ParsedAddress{host.toStdString(), path.toStdString()};
}

}  // namespace

ClipCardModel::ClipCardModel(ClipCapture capture, core::DefaultsStore& defaults, QObject* parent)
    : QObject(parent), capture_(std::move(capture)), defaults_(defaults) {
    autoRun_ = storedBool(defaults_, kAutoRunKey);
    lastAutoRun_ = autoRun_;
    merge_ = storedBool(defaults_, kMergeKey);
    defaults_.removeValue(kLegacyAudioKey);
    focusSelection_ = selectionPresent();
    field_ = autoRun_ ? std::string() : capture_.interimTitle;
}

bool ClipCardModel::selectionPresent() const {
    return capture_.source.selection && !capture_.source.selection->empty();
}

void ClipCardModel::setField(std::string text) {
    field_ = std::move(text);
    emit changed();
}

void ClipCardModel::setAutoRun(bool on) {
    autoRun_ = on;
    defaults_.setValue(kAutoRunKey, on);
    // Compared with the last mode, so setting the same mode twice leaves the text alone. Turning
    // it on clears the field only if it still holds exactly the interim title; turning it off
    // fills only a blank field. Text the user typed survives both.
    if (autoRun_ != lastAutoRun_) {
        lastAutoRun_ = autoRun_;
        if (autoRun_) {
            if (field_ == capture_.interimTitle) field_.clear();
        } else if (ClipText::isBlankOnOneLine(field_)) {
            field_ = capture_.interimTitle;
        }
    }
    emit changed();
}

void ClipCardModel::setMerge(bool on) {
    merge_ = on;
    defaults_.setValue(kMergeKey, on);
    emit changed();
}

void ClipCardModel::setFocusSelection(bool on) {
    focusSelection_ = on;
    emit changed();
}

void ClipCardModel::setAdding(bool on) {
    adding_ = on;
    emit changed();
}

std::string ClipCardModel::defaultPrompt() const {
    return focusSelection_ && selectionPresent() ? "Summarize what I selected" : "Summarize it on the canvas";
}

std::optional<std::string> ClipCardModel::siteName() const {
    const auto parsed = parseAddress(capture_.source.url);
    if (!parsed) return std::nullopt;
    return parsed->host;
}

std::optional<std::string> ClipCardModel::linkText() const {
    const auto parsed = parseAddress(capture_.source.url);
    if (!parsed) return std::nullopt;
    // The view points into parsed, which lives until the return. Path "/docs/intro/" is cut to
    // "docs/intro"; path "/" becomes empty and the host stands alone.
    std::string_view path = parsed->pathAndFragment;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return parsed->host;
    return parsed->host + "/\u2026" + core::text::lastCharacters(path, 14);
}

void ClipCardModel::add() {
    if (adding_) return;
    // Set before onAdd runs, so a second click or Return during the callback stops at the check
    // above.
    adding_ = true;
    emit changed();
    if (onAdd) onAdd(*this);
}

void ClipCardModel::cancel() {
    if (onCancel) onCancel();
}

core::JSONObject ClipCardModel::clipCommand(const std::string& id) const {
    ClipSource source = capture_.source;
    // Only the copy loses its selection; the capture keeps it, so the switch can be turned back
    // on.
    if (!focusSelection_) source.selection.reset();
    const std::string text = ClipText::trimWhitespace(field_);
    core::JSONObject command;
    command.emplace("cmd", "clip");
    command.emplace("id", id);
    command.emplace("auto_run", autoRun_);
    command.emplace("interim_title", capture_.interimTitle);
    command.emplace("source", source.dictionary());
    if (autoRun_) {
        command.emplace("text", text.empty() ? defaultPrompt() : text);
        command.emplace("merge", merge_);
    } else {
        command.emplace("title", text.empty() ? capture_.interimTitle : text);
    }
    if (capture_.screenshotPath) {
        core::JSONObject screenshot;
        screenshot.emplace("path", capture_.screenshotPath->string());
        if (capture_.previewPath) screenshot.emplace("preview_path", capture_.previewPath->string());
        command.emplace("screenshot", std::move(screenshot));
    }
    if (capture_.pageTextPath) command.emplace("page_text_path", capture_.pageTextPath->string());
    return command;
}

}  // namespace quillmere::host
