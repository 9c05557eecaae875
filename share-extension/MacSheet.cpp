#include "share-extension/MacSheet.h"

#include "core/share-delivery/ShareDelivery.h"
#include "core/share-delivery/SharedLink.h"
#include "work/WorkError.h"

#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::share {
namespace {

namespace fs = std::filesystem;
using work::ShareSpool;

[[noreturn]] void invalid() { throw work::WorkError(work::WorkError::Code::invalid); }

bool isImage(const QMimeType& type) {
    if (type.name().startsWith("image/")) return true;
    for (const QString& ancestor : type.allAncestors())
        if (ancestor.startsWith("image/")) return true;
    return false;
}

bool isText(const QMimeType& type) { return type.inherits("text/plain"); }

// One offered type as this desktop knows it. The address type is no file type, so the MIME
// database does not list it; it is known by its name.
struct OfferedType {
    std::string name;
    QMimeType mime;
    bool url = false;
    bool image = false;
    bool text = false;
};

// The giver's types that this desktop knows, in order, and the one to read: an address first, then a
// picture, then plain text, then whatever comes first.
std::optional<OfferedType> chooseType(const std::vector<std::string>& names) {
    QMimeDatabase db;
    std::vector<OfferedType> known;
    for (const auto& name : names) {
        if (name == ShareInput::urlType) {
            known.push_back({name, {}, true});
            continue;
        }
        const QMimeType type = db.mimeTypeForName(QString::fromStdString(name));
        if (type.isValid()) known.push_back({type.name().toStdString(), type, false, isImage(type), isText(type)});
    }
    for (const auto rule : {&OfferedType::url, &OfferedType::image, &OfferedType::text})
        for (const auto& type : known)
            if (type.*rule) return type;
    if (known.empty()) return std::nullopt;
    return known.front();
}

// A regular file that this process may open for reading.
bool readableFile(const fs::path& path) {
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// At most `limit` bytes of the file; none when it holds more or cannot be read.
std::optional<crypto::Bytes> readAtMost(const fs::path& path, std::int64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st { };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    crypto::Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || static_cast<std::int64_t>(out.size()) + got > limit) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ::close(fd);
    return out;
}

std::optional<std::string> utf8(const crypto::Bytes& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// The first address of an address list (lines, "#" starting a comment).
std::optional<QUrl> addressIn(const std::string& text) {
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative()) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

}  // namespace

MacSheet::MacSheet(host::ShareBoxPlace place, platform::Clock& clock, const core::ImageCodec& codec, QObject* parent)
    : QObject(parent), place_(std::move(place)), clock_(clock), codec_(codec) { }

MacSheet::~MacSheet() = default;

void MacSheet::stage(Staged content, const std::string& name, const std::string& mime) {
    core::ShareStagedFile file;
    file.file = core::ShareIdSource::system().uuid();
    file.name = name;
    file.mime = mime.empty() ? "application/octet-stream" : mime;
    file.image = isImage(QMimeDatabase().mimeTypeForName(QString::fromStdString(file.mime)));
    bytes_.emplace(file.file, std::move(content));
    files_.push_back(std::move(file));
}

bool MacSheet::readAttachment(const ShareAttachment& attachment, core::ShareIntake& intake) {
    const auto type = chooseType(attachment.types);
    if (!type) return false;
    const std::string& name = type->name;

    std::optional<fs::path> file;
    const crypto::Bytes* data = nullptr;
    if (type->url && attachment.file) {
        file = attachment.file;
    } else {
        const auto found = attachment.data.find(name);
        if (found == attachment.data.end()) {
            if (!attachment.file) return false;
            file = attachment.file;
        } else {
            data = &found->second;
            if (static_cast<std::int64_t>(data->size()) > ShareSpool::maxAttachmentBytes) return false;
        }
    }

    if (type->url && data) {
        const auto text = utf8(*data);
        const auto url = text ? addressIn(*text) : std::nullopt;
        if (!url) return false;
        if (url->isLocalFile())
            file = fs::path(url->toLocalFile().toStdString());
        else {
            intake.urls.push_back(QString::fromUtf8(url->toEncoded()).toStdString());
            return true;
        }
    }
    if (file) {
        if (!readableFile(*file)) return false;
        // Named and typed by the file itself, as a file manager would show it.
        const QMimeType fileType =
            QMimeDatabase().mimeTypeForFile(QString::fromStdString(file->string()), QMimeDatabase::MatchExtension);
        const std::string mime = type->url ? fileType.name().toStdString() : name;
        stage(Staged(std::in_place_index<1>, *file), file->filename().string(), mime);
        return true;
    }
    if (type->text) {
        if (auto text = utf8(*data)) {
            intake.texts.push_back(std::move(*text));
            intake.hadTextAttachment = true;
            return true;
        }
    }
    const QString suffix = type->mime.preferredSuffix();
    // A program may suggest an empty name; the file still needs one.
    const bool named = attachment.suggestedName && !attachment.suggestedName->empty();
    stage(Staged(std::in_place_index<0>, *data),
        named ? *attachment.suggestedName : "Shared." + (suffix.isEmpty() ? std::string("bin") : suffix.toStdString()),
        name);
    return true;
}

void MacSheet::load(const ShareInput& input) {
    // A second read (a drop on the sheet) starts from nothing; a filed share stays filed.
    if (saved_) return;
    timer_.reset();
    box_.reset();
    tasks_.update({});
    url_.reset();
    label_.reset();
    note_.clear();
    files_.clear();
    bytes_.clear();
    route_ = core::ShareRoute::newTask();
    error_.reset();
    preview_.reset();

    std::optional<host::MacShareBox> box;
    try {
        box = host::MacShareBox::fromActive(place_);
    } catch (...) {
        error_ = readFailureText;
        emit changed();
        return;
    }

    core::ShareIntake intake;
    if (input.title) intake.metaTitles.push_back(*input.title);
    if (input.contentText) intake.contentTexts.push_back(*input.contentText);
    for (const auto& attachment : input.attachments) {
        if (!readAttachment(attachment, intake)) {
            error_ = readFailureText;
            emit changed();
            return;
        }
    }

    const auto decision = intake.decided();
    url_ = decision.url;
    label_ = decision.linkTitle;
    std::optional<std::string> note;
    for (const auto& text : intake.texts)
        if (!core::SharedLink::isBareURL(text)) {
            note = text;
            break;
        }
    if (!note) {
        if (!decision.title || (label_ == decision.title && url_))
            note = "";
        else
            note = decision.title;
    }
    note_ = *note;

    tasks_.update(box->readTasks());
    route_ = routeOptions(box->uid(), tasks_.list()).initial;
    box_ = std::move(box);
    makePreview();
    emit changed();

    box_->requestRefresh();
    followHostTasks();
}

void MacSheet::makePreview() {
    for (const auto& file : files_) {
        if (!file.image) continue;
        const Staged& staged = bytes_.at(file.file);
        std::optional<crypto::Bytes> read;
        const crypto::Bytes* data = std::get_if<crypto::Bytes>(&staged);
        if (!data) {
            read = readAtMost(std::get<fs::path>(staged), previewReadLimit);
            if (!read) return;
            data = &*read;
        }
        auto rendered = codec_.render(*data, previewSide, core::ImageCodec::Format::png, 100);
        if (auto* png = std::get_if<core::ImageBytes>(&rendered)) preview_ = std::move(*png);
        // Only the first picture is tried.
        return;
    }
}

void MacSheet::followHostTasks() {
    passes_ = 0;
    timer_ = clock_.start(platform::Millis(1000), [this] { pass(); });
}

void MacSheet::pass() {
    if (saved_ || !box_) {
        timer_.reset();
        return;
    }
    tasks_.update(box_->readTasks());
    emit changed();
    if (passes_ == 9) {
        timer_.reset();
        return;
    }
    ++passes_;
    timer_ = clock_.start(platform::Millis(1000), [this] { pass(); });
}

core::ShareRouteOptions MacSheet::routeOptions(
    const std::string& accountID, const std::vector<core::ShareDestination>& tasks) const {
    std::set<std::string> ids;
    for (const auto& task : tasks) ids.insert(task.id);
    std::int64_t images = 0;
    for (const auto& file : files_) images += file.image ? 1 : 0;
    return core::ShareRouteOptions(accountID, std::move(ids), std::nullopt, url_, images,
        static_cast<std::int64_t>(files_.size()) - images, true, true);
}

void MacSheet::select(const core::ShareRoute& route) {
    route_ = route;
    emit changed();
}

void MacSheet::setNote(const std::string& note) {
    if (note == note_) return;
    note_ = note;
    emit changed();
}

void MacSheet::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    emit changed();
}

std::vector<core::ShareDestination> MacSheet::visibleTasks() const {
    if (query_.empty()) return tasks_.list();
    return tasks_.search(query_);
}

bool MacSheet::canSave() const {
    if (!box_ || error_ || saved_) return false;
    return url_ || !files_.empty() || !QString::fromStdString(note_).trimmed().isEmpty();
}

crypto::Bytes MacSheet::stagedBytes(const core::ShareStagedFile& file) const {
    const auto found = bytes_.find(file.file);
    if (found == bytes_.end()) invalid();
    if (const auto* bytes = std::get_if<crypto::Bytes>(&found->second)) return *bytes;
    // One byte past the limit is enough for the spool to refuse a file that grew since it was read.
    auto read = readAtMost(std::get<fs::path>(found->second), ShareSpool::maxAttachmentBytes + 1);
    if (!read) invalid();
    return std::move(*read);
}

void MacSheet::save() {
    if (saved_ || error_) return;
    try {
        const auto fresh = host::MacShareBox::fromActive(place_);
        if (!box_ || fresh.hostId() != box_->hostId()) invalid();
        const auto options = routeOptions(fresh.uid(), fresh.readTasks());
        if (!options.accepts(route_, box_->uid())) invalid();
        std::optional<std::string> taskId;
        if (const auto* existing = std::get_if<core::ShareRoute::ExistingTask>(&route_.value)) taskId = existing->id;
        const core::ShareQueueItem item(core::ShareIdSource::system().uuid(), box_->uid(), note_, url_, label_,
            core::ShareDate::from(clock_.now()), false, files_, taskId, std::nullopt, std::nullopt, std::nullopt);
        fresh.spool().enqueue(item, route_, [this](const core::ShareStagedFile& file) { return stagedBytes(file); });
    } catch (...) {
        error_ = saveFailureText;
        emit changed();
        return;
    }
    saved_ = true;
    emit changed();
}

}  // namespace quillmere::share
