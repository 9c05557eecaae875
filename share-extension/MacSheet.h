#pragma once
// The share sheet's state and what it does: it reads the share and the box, offers where the share
// may go, follows the host's task list for about ten seconds, and files one sealed record on Save.
// The window (MacShareController) shows this state and calls these operations; it holds none itself.
//
// Everything runs on the main thread but the filing of a record, which runs on a worker while the
// window shows its progress and which Cancel can stop, and the opening of the box, which reads the
// keyring and so runs on the keyring's worker (the desktop's prompt may be up for as long as a
// person takes): the sheet reads (or saves) meanwhile, and a new share or a second Save does
// nothing. Files named by path are only checked while the share is read (each must be a regular
// file no larger than the spool takes; its device and inode are kept); their bytes are read one at
// a time while the record is written, so the spool's size rule answers, and only from the file that
// was checked: a name that leads elsewhere since (a pipe, a link, another file) fails the save. Each
// failure says what is wrong with which item.
#include "core/share-delivery/ImageNormalize.h"
#include "core/share-delivery/ShareDestinations.h"
#include "core/share-delivery/ShareIntake.h"
#include "core/share-delivery/ShareRecords.h"
#include "host/shares/MacShareBox.h"
#include "host/shares/NamedFile.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/KeychainQueue.h"
#include "platform/tasks/TaskScope.h"
#include "share-extension/ShareInput.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::share {

class MacSheet : public QObject {
    Q_OBJECT
public:
    static constexpr const char* readingText = "Reading share…";
    static constexpr const char* readFailureText =
        "Couldn’t read this share. Check that Quillmere Host is paired and try again.";
    static constexpr const char* saveFailureText =
        "The share couldn’t be saved. Check the account and destination, then share again.";
    // What is wrong with one item of the share, when that and not the box is what fails.
    static constexpr const char* badLinkText = "Couldn’t read this link: it isn’t a valid web address.";
    static constexpr const char* unknownKindText = "Couldn’t read this share: Quillmere can’t take this kind of item.";
    // "Couldn’t find “name”.", "… it isn’t a regular file.", "… it’s larger than 200 MB.", "… it can’t be
    // opened." for a file (or an item) of that name.
    static std::string fileProblemText(const std::string& name, core::ReadProblem problem);
    // The preview's longest side in pixels (twice its 90-point height on a dense screen).
    static constexpr std::int64_t previewSide = 180;
    // The first picture is read for its preview only up to this size.
    static constexpr std::int64_t previewReadLimit = 64 * 1024 * 1024;

    // The box's key is read through `keyring`, the worker of the place's keychain, which must outlive
    // the sheet.
    MacSheet(host::ShareBoxPlace place, platform::KeychainQueue& keyring, platform::Clock& clock,
        const core::ImageCodec& codec, QObject* parent = nullptr);
    ~MacSheet() override;

    // Reads the share and the box, then asks the host for a fresh list and starts following it. The
    // box opens later, once the keyring has answered; until then the sheet is reading.
    void load(const ShareInput& input);
    void select(const core::ShareRoute& route);
    void setNote(const std::string& note);
    void setQuery(const std::string& query);
    // Starts filing the share on a worker; `saving` holds until it ends, when `saved` is set or, on
    // failure, only `error` changes. Nothing else of the sheet changes meanwhile.
    void save();
    // Asks a filing in progress to stop. It ends with nothing filed and `stopped` set, unless its
    // record was already whole: then it ends saved, as any save does. Nothing while not saving.
    void cancelSave();
    // Whether pictures can be made on this copy (the canvas script is installed); without it the
    // "Make pictures from it" route is not offered. True unless set.
    void setPicturesAvailable(bool available);

    // The routes offered for this account and list (link and files as read).
    core::ShareRouteOptions routeOptions(
        const std::string& accountID, const std::vector<core::ShareDestination>& tasks) const;
    // The task rows: the search result for a non-empty query, else the list as the host gave it.
    std::vector<core::ShareDestination> visibleTasks() const;
    bool canSave() const;
    // The bytes of one staged file: in memory, or read now from its path (at most the spool's limit).
    // Throws WorkError invalid for an unknown file or one that cannot be read (a filing says which
    // and why instead).
    crypto::Bytes stagedBytes(const core::ShareStagedFile& file) const;

    const std::optional<host::MacShareBox>& box() const { return box_; }
    const std::vector<core::ShareDestination>& tasks() const { return tasks_.list(); }
    const std::string& query() const { return query_; }
    const std::optional<std::string>& url() const { return url_; }
    const std::optional<std::string>& label() const { return label_; }
    const std::string& note() const { return note_; }
    const std::vector<core::ShareStagedFile>& files() const { return files_; }
    const core::ShareRoute& route() const { return route_; }
    const std::optional<std::string>& error() const { return error_; }
    bool saved() const { return saved_; }
    bool saving() const { return saving_; }
    // The box is being opened for a new share: the keyring has not answered yet.
    bool reading() const { return reading_; }
    // A filing was stopped before its record was whole: nothing of it was left in the spool.
    bool stopped() const { return stopped_; }
    // Files filed so far and in all, while saving.
    std::pair<std::int64_t, std::int64_t> progress() const { return {filed_, files_.size()}; }
    // Changes whenever the rows could change (the list, the query, the route, a new read), so a view
    // updates them only then and not at every keystroke in the note.
    std::uint64_t rowsVersion() const { return rowsVersion_; }
    // Changes at every read of a share (link, files and preview).
    std::uint64_t readVersion() const { return readVersion_; }
    // A PNG of the first staged picture, when its bytes make one.
    const std::optional<core::ImageBytes>& preview() const { return preview_; }
    bool polling() const { return timer_ != nullptr; }

signals:
    void changed();

private:
    struct NamedFile {
        std::filesystem::path path;
        host::FileIdentity identity;
    };
    using Staged = std::variant<crypto::Bytes, NamedFile>;
    void stage(Staged content, const std::string& name, const std::string& mime);
    // None when read; otherwise the text that says what is wrong with it.
    std::optional<std::string> readAttachment(const ShareAttachment& attachment, core::ShareIntake& intake);
    // A staged file's bytes for the record, or a throw of the text that says why it cannot be read.
    crypto::Bytes filedBytes(const core::ShareStagedFile& file) const;
    void makePreview();
    void followHostTasks();
    void pass();
    void filed(bool whole, std::optional<std::string> problem);
    // Opens the box "active" names on the keyring's worker.
    QCoro::Task<host::MacShareBox> openBox();
    QCoro::Task<> loadNow(ShareInput input);
    QCoro::Task<> saveNow();

    host::ShareBoxPlace place_;
    platform::KeychainQueue& keyring_;
    platform::Clock& clock_;
    const core::ImageCodec& codec_;

    std::optional<host::MacShareBox> box_;
    // The host's list, its titles folded once per list for the search at each keystroke.
    core::ShareDestinations::Searcher tasks_;
    std::string query_;
    std::optional<std::string> url_;
    std::optional<std::string> label_;
    std::string note_;
    std::vector<core::ShareStagedFile> files_;
    std::map<std::string, Staged> bytes_;
    core::ShareRoute route_ = core::ShareRoute::newTask();
    std::optional<std::string> error_;
    bool saved_ = false;
    bool saving_ = false;
    bool reading_ = false;
    bool stopped_ = false;
    bool picturesAvailable_ = true;
    std::int64_t filed_ = 0;
    std::uint64_t rowsVersion_ = 0;
    std::uint64_t readVersion_ = 0;
    std::thread worker_;
    std::stop_source stop_;
    std::optional<core::ImageBytes> preview_;

    int passes_ = 0;
    std::unique_ptr<platform::Timer> timer_;
    // The loads and saves waiting for the keyring. One whose answer comes after the sheet is gone
    // finds it gone and ends.
    platform::TaskScope scope_;
};

}  // namespace quillmere::share
