#include "share-extension/MacSheet.h"

#include "core/share-delivery/ShareDelivery.h"
#include "core/share-delivery/SharedLink.h"
#include "work/WorkError.h"

#include <QMetaObject>
#include <QPointer>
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

std::optional<std::string> utf8(const crypto::Bytes& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

// The first address of an address list (lines, "#" starting a comment), or the one address typed
// as is. A local file's path keeps its bytes.
std::optional<QUrl> addressIn(const std::string& text, bool one) {
    if (one) {
        // Typed whole: a control character (a line break among them) makes it no address.
        for (const char c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid() || url.isRelative()) return std::nullopt;
        return url;
    }
    for (const QString& line : QString::fromStdString(text).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#')) continue;
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.isRelative()) return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// What the filing's byte reader throws for a file that cannot be filed: the words for it.
struct FileProblem {
    std::string text;
};

}  // namespace

MacSheet::MacSheet(host::ShareBoxPlace place, platform::KeychainQueue& keyring, platform::Clock& clock,
    const core::ImageCodec& codec, QObject* parent)
    : QObject(parent), place_(std::move(place)), keyring_(keyring), clock_(clock), codec_(codec) { }

MacSheet::~MacSheet() {
    // A record being filed ends (whole or not at all) before what it reads goes away; nobody waits
    // for it any more, so it stops at its next file unless it is already whole.
    stop_.request_stop();
    if (worker_.joinable()) worker_.join();
}

std::string MacSheet::fileProblemText(const std::string& name, core::ReadProblem problem) {
    const std::string quoted = "“" + name + "”";
    switch (problem) {
    case core::ReadProblem::missing: return "Couldn’t find " + quoted + ".";
    case core::ReadProblem::notRegularFile: return "Couldn’t read " + quoted + ": it isn’t a regular file.";
    case core::ReadProblem::tooLarge: return "Couldn’t read " + quoted + ": it’s larger than 200 MB.";
    case core::ReadProblem::unreadable: break;
    }
    return "Couldn’t read " + quoted + ": it can’t be opened.";
}

void MacSheet::stage(Staged content, const std::string& name, const std::string& mime) {
    core::ShareStagedFile file;
    file.file = core::ShareIdSource::system().uuid();
    file.name = name;
    file.mime = mime.empty() ? "application/octet-stream" : mime;
    file.image = isImage(QMimeDatabase().mimeTypeForName(QString::fromStdString(file.mime)));
    bytes_.emplace(file.file, std::move(content));
    files_.push_back(std::move(file));
}

std::optional<std::string> MacSheet::readAttachment(const ShareAttachment& attachment, core::ShareIntake& intake) {
    const auto type = chooseType(attachment.types);
    if (!type) return unknownKindText;
    const std::string& name = type->name;
    const QString suffix = type->mime.isValid() ? type->mime.preferredSuffix() : QString();
    // A program may suggest an empty name; the file still needs one.
    const std::string dataName = attachment.suggestedName && !attachment.suggestedName->empty()
        ? *attachment.suggestedName
        : "Shared." + (suffix.isEmpty() ? std::string("bin") : suffix.toStdString());

    std::optional<fs::path> file;
    const crypto::Bytes* data = nullptr;
    if (type->url && attachment.file) {
        file = attachment.file;
    } else {
        const auto found = attachment.data.find(name);
        if (found == attachment.data.end()) {
            if (!attachment.file) return unknownKindText;
            file = attachment.file;
        } else {
            data = &found->second;
            if (static_cast<std::int64_t>(data->size()) > ShareSpool::maxAttachmentBytes)
                return fileProblemText(dataName, core::ReadProblem::tooLarge);
        }
    }

    if (type->url && data) {
        const auto text = utf8(*data);
        const auto url = text ? addressIn(*text, attachment.oneAddress) : std::nullopt;
        if (!url) return badLinkText;
        if (url->isLocalFile())
            file = localFilePath(*url);
        else {
            intake.urls.push_back(QString::fromUtf8(url->toEncoded()).toStdString());
            return std::nullopt;
        }
    }
    if (file) {
        // The size is checked now, so a file the spool would refuse is never offered.
        core::ReadProblem problem = core::ReadProblem::unreadable;
        const auto identity = host::regularFileAt(*file, ShareSpool::maxAttachmentBytes, &problem);
        const std::string shown = readableName(*file);
        if (!identity) return fileProblemText(shown, problem);
        // Named and typed by the file itself, as a file manager would show it; the name's bytes stay
        // in the path, the record carries the name as it reads.
        const QMimeType fileType =
            QMimeDatabase().mimeTypeForFile(QString::fromStdString(shown), QMimeDatabase::MatchExtension);
        const std::string mime = type->url ? fileType.name().toStdString() : name;
        stage(Staged(std::in_place_index<1>, NamedFile{*file, *identity}), shown, mime);
        return std::nullopt;
    }
    if (type->text) {
        if (auto text = utf8(*data)) {
            intake.texts.push_back(std::move(*text));
            intake.hadTextAttachment = true;
            return std::nullopt;
        }
    }
    stage(Staged(std::in_place_index<0>, *data), dataName, name);
    return std::nullopt;
}

QCoro::Task<host::MacShareBox> MacSheet::openBox() {
    // The job owns its copy of the place; the keyring it reads is the one the worker is given.
    auto open = [place = place_](platform::Keychain& keyring) {
        host::ShareBoxPlace here = place;
        here.keychain = &keyring;
        return host::MacShareBox::fromActive(here);
    };
    auto turn = keyring_.run<host::MacShareBox>(std::move(open));
    co_return co_await turn;
}

void MacSheet::load(const ShareInput& input) {
    // A second read (a drop on the sheet) starts from nothing; a filed share stays filed, and one
    // being filed is read by the worker until it is. A share handed over while the box opens for the
    // last one is not taken.
    if (saved_ || saving_ || reading_) return;
    stopped_ = false;
    ++readVersion_;
    ++rowsVersion_;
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

    reading_ = true;
    scope_.start(loadNow(input));
}

QCoro::Task<> MacSheet::loadNow(ShareInput input) {
    QPointer<MacSheet> self(this);
    std::optional<host::MacShareBox> box;
    bool opened = true;
    try {
        auto opening = openBox();
        box.emplace(co_await opening);
    } catch (...) {
        opened = false;
    }
    if (!self) co_return;
    reading_ = false;
    if (!opened) {
        error_ = readFailureText;
        emit changed();
        co_return;
    }

    core::ShareIntake intake;
    if (input.title) intake.metaTitles.push_back(*input.title);
    if (input.contentText) intake.contentTexts.push_back(*input.contentText);
    for (const auto& attachment : input.attachments) {
        if (auto problem = readAttachment(attachment, intake)) {
            error_ = std::move(*problem);
            emit changed();
            co_return;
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
            const auto& named = std::get<NamedFile>(staged);
            read = host::readRegularFile(named.path, previewReadLimit, named.identity);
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
    ++rowsVersion_;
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
        static_cast<std::int64_t>(files_.size()) - images, true, picturesAvailable_);
}

void MacSheet::setPicturesAvailable(bool available) {
    picturesAvailable_ = available;
    ++rowsVersion_;
}

void MacSheet::select(const core::ShareRoute& route) {
    if (saving_) return;
    route_ = route;
    ++rowsVersion_;
    emit changed();
}

void MacSheet::setNote(const std::string& note) {
    if (note == note_ || saving_) return;
    note_ = note;
    emit changed();
}

void MacSheet::setQuery(const std::string& query) {
    if (query == query_) return;
    query_ = query;
    ++rowsVersion_;
    emit changed();
}

std::vector<core::ShareDestination> MacSheet::visibleTasks() const {
    if (query_.empty()) return tasks_.list();
    return tasks_.search(query_);
}

bool MacSheet::canSave() const {
    if (!box_ || error_ || saved_ || saving_) return false;
    return url_ || !files_.empty() || !QString::fromStdString(note_).trimmed().isEmpty();
}

crypto::Bytes MacSheet::stagedBytes(const core::ShareStagedFile& file) const {
    try {
        return filedBytes(file);
    } catch (const FileProblem&) {
        invalid();
    }
}

crypto::Bytes MacSheet::filedBytes(const core::ShareStagedFile& file) const {
    const auto found = bytes_.find(file.file);
    if (found == bytes_.end()) invalid();
    if (const auto* bytes = std::get_if<crypto::Bytes>(&found->second)) return *bytes;
    // One byte past the limit is enough for the spool to refuse a file that grew since it was read;
    // a name that no longer leads to the checked file is refused whatever it leads to now.
    const auto& named = std::get<NamedFile>(found->second);
    core::ReadProblem problem = core::ReadProblem::unreadable;
    auto read = host::readRegularFile(named.path, ShareSpool::maxAttachmentBytes, named.identity, &problem);
    if (!read) throw FileProblem{fileProblemText(file.name, problem)};
    return std::move(*read);
}

void MacSheet::save() {
    if (!canSave()) return;
    // Opening the box reads the keyring, which answers later: queued work (a second Save, a new
    // share) can run meanwhile. The sheet counts as saving from here, so that work finds nothing to
    // do instead of starting a second filing over this one.
    saving_ = true;
    stopped_ = false;
    filed_ = 0;
    scope_.start(saveNow());
    // The window shows the save from the click on, while the keyring is read too.
    emit changed();
}

QCoro::Task<> MacSheet::saveNow() {
    QPointer<MacSheet> self(this);
    std::optional<host::MacShareBox> fresh;
    std::optional<core::ShareQueueItem> item;
    try {
        auto opening = openBox();
        fresh.emplace(co_await opening);
    } catch (...) {
        fresh.reset();
    }
    if (!self) co_return;
    try {
        if (!fresh) invalid();
        if (fresh->hostId() != box_->hostId()) invalid();
        const auto options = routeOptions(fresh->uid(), fresh->readTasks());
        if (!options.accepts(route_, box_->uid())) invalid();
        std::optional<std::string> taskId;
        if (const auto* existing = std::get_if<core::ShareRoute::ExistingTask>(&route_.value)) taskId = existing->id;
        item.emplace(core::ShareIdSource::system().uuid(), box_->uid(), note_, url_, label_,
            core::ShareDate::from(clock_.now()), false, files_, taskId, std::nullopt, std::nullopt, std::nullopt);
    } catch (...) {
        saving_ = false;
        error_ = saveFailureText;
        emit changed();
        co_return;
    }
    filed_ = 0;
    stop_ = std::stop_source();
    emit changed();
    // Sealing and writing thousands of files takes seconds: the window keeps painting meanwhile. The
    // sheet's staged files do not change while it saves (reads and edits wait for the end).
    const std::int64_t total = static_cast<std::int64_t>(files_.size());
    worker_ = std::thread(
        [this, box = std::move(*fresh), item = std::move(*item), route = route_, total, stop = stop_.get_token()] {
            std::optional<std::string> problem;
            bool whole = false;
            std::int64_t done = 0;
            std::int64_t shown = 0;
            try {
                whole = box.spool().enqueue(
                    item, route,
                    [&](const core::ShareStagedFile& file) {
                        auto bytes = filedBytes(file);
                        ++done;
                        // At most a hundred steps reach the window, however many files there are.
                        if (done == total || (done - shown) * 100 >= total) {
                            shown = done;
                            QMetaObject::invokeMethod(
                                this,
                                [this, done] {
                                    filed_ = done;
                                    emit changed();
                                },
                                Qt::QueuedConnection);
                        }
                        return bytes;
                    },
                    core::ShareIdSource::system(), stop);
            } catch (const FileProblem& file) {
                problem = file.text;
            } catch (...) {
                problem = saveFailureText;
            }
            QMetaObject::invokeMethod(
                this, [this, whole, problem] { filed(whole, problem); }, Qt::QueuedConnection);
        });
}

void MacSheet::cancelSave() {
    if (saving_) stop_.request_stop();
}

void MacSheet::filed(bool whole, std::optional<std::string> problem) {
    if (worker_.joinable()) worker_.join();
    saving_ = false;
    if (problem)
        error_ = std::move(problem);
    else if (whole)
        saved_ = true;
    else
        stopped_ = true;
    emit changed();
}

}  // namespace quillmere::share
