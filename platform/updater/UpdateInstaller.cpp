#include "platform/updater/UpdateInstaller.h"

#include "platform/updater/UpdateError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <variant>
#include <vector>

namespace quillmere::platform {

namespace fs = std::filesystem;

namespace {

// An archive of more entries than this is not one of ours.
constexpr std::size_t kMaxEntries = 20000;

std::string tarProgram() {
    for (const char* candidate : {"/usr/bin/tar", "/bin/tar"})
        if (::access(candidate, X_OK) == 0) return candidate;
    throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be unpacked (no tar program)");
}

bool safeName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    for (const auto& part : fs::path(name))
        if (part == "..") return false;
    return true;
}

// The staging folder of one install, locked for as long as the install runs so that a sweep by
// another copy leaves it alone; removed whatever happens to the install.
struct Staging {
    fs::path path;
    int fd = -1;
    explicit Staging(fs::path folder) : path(std::move(folder)) {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            std::error_code ec;
            fs::remove_all(path, ec);
            if (fd >= 0) ::close(fd);
            throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");
        }
    }
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path, ec);
        ::close(fd);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
};

void writePrivate(const fs::path& file, const QByteArray& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");
    qsizetype done = 0;
    while (done < bytes.size()) {
        const auto n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n <= 0) {
            ::close(fd);
            throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");
        }
        done += n;
    }
    ::close(fd);
}

// Output at the cap may have been cut short, so the caller refuses it.
constexpr std::size_t kListingCap = 4 * 1024 * 1024;
constexpr std::size_t kManifestCap = 64 * 1024;

OneShotResult runTar(OneShotRunner& runner, std::vector<std::string> arguments, std::size_t cap = kListingCap) {
    OneShotSpec spec;
    spec.program = tarProgram();
    spec.arguments = std::move(arguments);
    spec.timeout = std::chrono::minutes(2);
    spec.environment = std::map<std::string, std::string>{{"LC_ALL", "C"}};
    spec.outputCap = cap;
    auto result = runner.run(spec);
    if (result.status != 0 || result.timedOut)
        throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be unpacked");
    return result;
}

// Where a replaced file keeps its second name while a file system without atomic exchange
// replaces it by a rename.
fs::path asidePath(const fs::path& staging, const fs::path& to) { return staging / "previous" / to; }

}  // namespace

bool UpdateInstaller::copyAside(const fs::path& file, const fs::path& aside) {
    const int in = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st { };
    const auto temporary = aside.parent_path() / ("." + aside.filename().string() + ".tmp");
    const int out = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode)
        ? ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
        : -1;
    bool ok = out >= 0;
    char buffer[64 * 1024];
    for (ssize_t n = 0; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
        ok = n > 0;
        for (ssize_t done = 0; ok && done < n;) {
            const auto w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
            ok = w > 0;
            done += w;
        }
    }
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
    if (out >= 0) ::close(out);
    ::close(in);
    ok = ok && ::rename(temporary.c_str(), aside.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

namespace {

UpdateInstaller::FileSteps withDefaults(const UpdateInstaller::FileSteps& steps) {
    UpdateInstaller::FileSteps out = steps;
    if (!out.rename)
        out.rename = [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; };
    if (!out.makeFolder) out.makeFolder = [](const fs::path& folder) { return ::mkdir(folder.c_str(), 0755) == 0; };
    if (!out.exchange)
        out.exchange = [](const fs::path& from, const fs::path& to) {
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
        };
    if (!out.keepAside)
        out.keepAside = [](const fs::path& file, const fs::path& aside) {
            return ::link(file.c_str(), aside.c_str()) == 0 || UpdateInstaller::copyAside(file, aside);
        };
    return out;
}

using UpdateInstaller::SwapFile;
using UpdateInstaller::SwapPlan;

constexpr const char* journalName = "swap.json";
constexpr qint64 kMaxJournalBytes = 32 * 1024 * 1024;

std::optional<std::uint64_t> inodeOf(const fs::path& path) {
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_ino);
}

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void writeJournal(const fs::path& staging, const SwapPlan& plan) {
    const QByteArray bytes = UpdateInstaller::journalBytes(plan);
    const auto temporary = staging / ".swap.json.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (qsizetype done = 0; written && done < bytes.size();) {
        const auto n = ::write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        written = n > 0;
        done += n;
    }
    written = written && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!written || ::rename(temporary.c_str(), (staging / journalName).c_str()) != 0)
        throw UpdateError(UpdateError::Code::installFailed, "the update could not be put in place");
    syncFolder(staging);
}

std::optional<std::uint64_t> inodeText(const QJsonValue& value) {
    const auto bytes = value.toString().toStdString();
    std::uint64_t out = 0;
    const auto [end, error] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), out);
    if (bytes.empty() || error != std::errc() || end != bytes.data() + bytes.size()) return std::nullopt;
    return out;
}

struct NoJournal { };
struct UnreadableJournal { };
using Journal = std::variant<NoJournal, UnreadableJournal, SwapPlan>;

Journal journalIn(const fs::path& staging) {
    const auto path = staging / journalName;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return NoJournal{};
    QFile file(text(path));
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxJournalBytes || !file.open(QIODevice::ReadOnly))
        return UnreadableJournal{};
    auto plan = UpdateInstaller::readJournal(file.read(kMaxJournalBytes));
    if (!plan) return UnreadableJournal{};
    return std::move(*plan);
}

// Whether every new file of the swap is in its place.
bool placed(const fs::path& prefix, const SwapPlan& plan) {
    return std::ranges::all_of(
        plan.files, [&](const SwapFile& file) { return inodeOf(prefix / file.to) == file.incoming; });
}

// Puts every replaced file back and removes every new file and folder, last change first, from
// whatever step the swap reached.
void undo(const fs::path& prefix, const fs::path& staging, const SwapPlan& plan) {
    for (auto it = plan.files.rbegin(); it != plan.files.rend(); ++it) {
        const auto to = prefix / it->to;
        const auto here = inodeOf(to);
        if (!it->outgoing) {
            if (here == it->incoming) ::unlink(to.c_str());
            continue;
        }
        if (here == it->outgoing) continue;
        // An exchange left the old file where the new one was unpacked; a swap without one left it
        // under its second name, a link (the same inode) or a whole copy (another one).
        const auto unpacked = staging / it->staged;
        const auto aside = asidePath(staging, it->to);
        if (inodeOf(unpacked) == it->outgoing)
            ::rename(unpacked.c_str(), to.c_str());
        else if (inodeOf(aside))  // only a whole second name is ever made there
            ::rename(aside.c_str(), to.c_str());
    }
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it) ::rmdir((prefix / *it).c_str());
}

}  // namespace

UpdateInstaller::Listing UpdateInstaller::readListing(const std::string& output) {
    Listing out;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        auto name = output.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (out.names.size() >= kMaxEntries)
            throw UpdateError(UpdateError::Code::unpackFailed,
                "the update holds more than " + std::to_string(kMaxEntries) + " entries");
        if (!safeName(name))
            throw UpdateError(UpdateError::Code::unpackFailed, "the update holds a file outside its folder");
        out.hasManifest = out.hasManifest || name == manifestName;
        out.names.push_back(std::move(name));
    }
    return out;
}

std::optional<std::string> UpdateInstaller::manifestVersion(const std::string& text) {
    if (text.size() >= kManifestCap) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const auto version = document.object().value(QStringLiteral("version"));
    if (!version.isString() || version.toString().isEmpty()) return std::nullopt;
    return version.toString().toStdString();
}

QByteArray UpdateInstaller::journalBytes(const SwapPlan& plan) {
    QJsonArray folders;
    for (const auto& folder : plan.folders) folders.append(text(folder));
    QJsonArray files;
    for (const auto& file : plan.files) {
        QJsonObject entry{{"to", text(file.to)}, {"staged", text(file.staged)},
            {"new", QString::number(static_cast<qulonglong>(file.incoming))}};
        if (file.outgoing) entry["old"] = QString::number(static_cast<qulonglong>(*file.outgoing));
        files.append(entry);
    }
    return QJsonDocument(QJsonObject{{"folders", folders}, {"files", files}}).toJson();
}

std::optional<SwapPlan> UpdateInstaller::readJournal(const QByteArray& bytes) {
    if (bytes.size() > kMaxJournalBytes) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    SwapPlan plan;
    const auto named = [](const QJsonValue& value) -> std::optional<fs::path> {
        if (!value.isString() || !safeName(value.toString().toStdString())) return std::nullopt;
        return fs::path(value.toString().toStdString());
    };
    for (const auto& value : document.object().value("folders").toArray()) {
        const auto folder = named(value);
        if (!folder) return std::nullopt;
        plan.folders.push_back(*folder);
    }
    for (const auto& value : document.object().value("files").toArray()) {
        const auto entry = value.toObject();
        const auto to = named(entry.value("to"));
        const auto staged = named(entry.value("staged"));
        const auto incoming = inodeText(entry.value("new"));
        if (!to || !staged || !incoming) return std::nullopt;
        SwapFile file{*to, *staged, *incoming, std::nullopt};
        if (entry.contains("old")) {
            file.outgoing = inodeText(entry.value("old"));
            if (!file.outgoing) return std::nullopt;
        }
        plan.files.push_back(std::move(file));
    }
    return plan;
}

bool UpdateInstaller::exchangeUnsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

std::optional<fs::path> UpdateInstaller::prefixOf(const fs::path& executable) {
    std::error_code ec;
    const auto real = fs::canonical(executable, ec);
    if (ec || real.parent_path().filename() != "bin") return std::nullopt;
    return real.parent_path().parent_path();
}

bool UpdateInstaller::userOwned(const fs::path& prefix) {
    for (const auto& folder : {prefix, prefix / "bin"}) {
        struct stat st { };
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        if (st.st_uid != ::geteuid() || ::access(folder.c_str(), W_OK) != 0) return false;
    }
    return true;
}

void UpdateInstaller::recover(const fs::path& prefix) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::directory_iterator(prefix, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(stagingPrefix) && fs::is_directory(it->symlink_status(ec)))
            found.push_back(it->path());
    for (const auto& staging : found) {
        const int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // A running install holds its folder's lock; only a folder nobody holds is swept.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const auto journal = journalIn(staging);
            // Without its journal a swap that began could not be undone: that folder is kept.
            if (!std::holds_alternative<UnreadableJournal>(journal)) {
                if (const auto* plan = std::get_if<SwapPlan>(&journal); plan && !placed(prefix, *plan))
                    undo(prefix, staging, *plan);
                fs::remove_all(staging, ec);
            }
        }
        ::close(fd);
    }
}

void UpdateInstaller::install(const QByteArray& archive, const AppcastItem& item, const std::string& currentVersion,
    const UpdateSignature::PublicKey& key, const fs::path& prefix, OneShotRunner& runner, const FileSteps& given) {
    // A version that cannot be weighed is not newer.
    if (const auto order = Appcast::compareVersions(item.version, currentVersion); !order || *order <= 0)
        throw UpdateError(UpdateError::Code::notNewer, "the update is not newer than this copy");
    if (archive.size() != item.length)
        throw UpdateError(UpdateError::Code::lengthMismatch, "the downloaded update has the wrong size");
    if (!UpdateSignature::verify(key, archive, item.signature))
        throw UpdateError(UpdateError::Code::badSignature, "the update's signature is not valid");
    if (!userOwned(prefix))
        throw UpdateError(UpdateError::Code::packageManaged, "updates for this copy come from the package manager");

    // What an install that ended early (a kill, a power cut) left behind goes first.
    recover(prefix);

    // Inside the prefix, so every rename below stays on one file system.
    std::string pattern = (prefix / (std::string(stagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");
    Staging staging{pattern};
    const FileSteps steps = withDefaults(given);
    const auto file = staging.path / "update.tar.gz";
    const auto tree = staging.path / "tree";
    writePrivate(file, archive);
    std::error_code ec;
    if (!fs::create_directory(tree, ec) || ec)
        throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");

    // Every name is checked before tar writes anything.
    const auto listing = runTar(runner, {"-tzf", file.string()});
    if (listing.out.size() >= kListingCap)
        throw UpdateError(UpdateError::Code::unpackFailed, "the update's list of files is too long");
    const bool hasManifest = readListing(listing.out).hasManifest;

    // The feed's version text is not signed; the manifest inside the signed archive is. An old
    // archive offered under a newer version names its own.
    const auto named = hasManifest
        ? UpdateInstaller::manifestVersion(runTar(runner, {"-xzOf", file.string(), manifestName}, kManifestCap).out)
        : std::nullopt;
    if (!named) throw UpdateError(UpdateError::Code::versionMismatch, "the update does not name its version");
    const auto asOffered = Appcast::compareVersions(*named, item.version);
    const auto againstThis = Appcast::compareVersions(*named, currentVersion);
    if (!asOffered || *asOffered != 0 || !againstThis || *againstThis <= 0)
        throw UpdateError(UpdateError::Code::versionMismatch, "the update is not the version the feed offers");

    runTar(runner, {"-xzf", file.string(), "-C", tree.string(), "--no-same-owner", "--no-same-permissions"});

    // Each file's name in the prefix, taken from the tree as it stands: through a folder of the
    // prefix that is a link (share/ kept elsewhere, say) the names still read share/…, so the
    // journal can be read back and the program still goes last.
    std::vector<fs::path> names;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        if (fs::is_directory(status)) continue;
        if (it->path() == tree / manifestName) continue;
        if (!fs::is_regular_file(status))
            throw UpdateError(UpdateError::Code::unpackFailed, "the update holds something that is not a plain file");
        names.push_back(it->path().lexically_relative(tree));
    }
    if (ec) throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be unpacked");
    if (names.empty()) throw UpdateError(UpdateError::Code::unpackFailed, "the update is empty");

    // The executables go last: a swap cut short before them leaves the old program, which undoes
    // it at its next start; once they are in, every file is, and the new program keeps them.
    std::stable_partition(names.begin(), names.end(), [](const fs::path& name) { return *name.begin() != "bin"; });
    SwapPlan plan;
    std::set<fs::path> planned;
    for (const auto& name : names) {
        std::vector<fs::path> missing;
        for (auto folder = name.parent_path();
             !folder.empty() && !planned.contains(folder) && !fs::exists(fs::symlink_status(prefix / folder, ec));
             folder = folder.parent_path())
            missing.push_back(folder);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            planned.insert(*it);
            plan.folders.push_back(*it);
        }
        const auto staged = tree.filename() / name;
        const auto incoming = inodeOf(staging.path / staged);
        if (!incoming) throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be unpacked");
        plan.files.push_back({name, staged, *incoming, inodeOf(prefix / name)});
    }

    if (steps.begin && !steps.begin())
        throw UpdateError(UpdateError::Code::installFailed, "the update was not put in place: the program is quitting");
    // From here each step is one atomic change, and the journal says how to undo any of them: a
    // failed step undoes them all now, a kill leaves that to the next start.
    writeJournal(staging.path, plan);
    const auto fail = [&] {
        undo(prefix, staging.path, plan);
        throw UpdateError(UpdateError::Code::installFailed, "the update could not be put in place");
    };
    for (const auto& folder : plan.folders)
        if (!steps.makeFolder(prefix / folder)) fail();
    for (const auto& file : plan.files) {
        const auto from = staging.path / file.staged;
        const auto to = prefix / file.to;
        if (!file.outgoing) {
            if (!steps.rename(from, to)) fail();
            continue;
        }
        // A replaced file is exchanged with the new one, so its name never goes missing.
        const int refused = steps.exchange(from, to);
        if (refused == 0) continue;
        if (!exchangeUnsupported(refused)) fail();
        // Nor here: the old file keeps a second name in the staging folder, for the journal to
        // undo by, and the new one replaces it under its own name in one rename.
        const auto aside = asidePath(staging.path, file.to);
        std::error_code made;
        fs::create_directories(aside.parent_path(), made);
        if (made || !steps.keepAside(to, aside) || !steps.rename(from, to)) fail();
    }
    ::unlink((staging.path / journalName).c_str());
    syncFolder(staging.path);
}

}  // namespace quillmere::platform
