#include "platform/updater/UpdateInstaller.h"

#include "platform/updater/UpdateError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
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

// Removes the staging folder whatever happens to the install.
struct Staging {
    fs::path path;
    ~Staging() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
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

// The version the archive's manifest names; none when it has no readable manifest.
std::optional<std::string> manifestVersion(const std::string& text) {
    if (text.size() >= kManifestCap) return std::nullopt;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const auto version = document.object().value(QStringLiteral("version"));
    if (!version.isString() || version.toString().isEmpty()) return std::nullopt;
    return version.toString().toStdString();
}

UpdateInstaller::FileSteps withDefaults(const UpdateInstaller::FileSteps& steps) {
    UpdateInstaller::FileSteps out = steps;
    if (!out.rename)
        out.rename = [](const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; };
    if (!out.makeFolder) out.makeFolder = [](const fs::path& folder) { return ::mkdir(folder.c_str(), 0755) == 0; };
    return out;
}

// What putting one file in place changed, so it can be undone.
struct Placed {
    fs::path to;
    std::optional<fs::path> previous;  // where the file it replaces waits
    bool moved = false;                // the new file is at `to`
};

// Puts back every previous file and removes every new file and folder, last change first.
void putBack(const std::vector<Placed>& placed, const std::vector<fs::path>& folders) {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        if (it->previous)
            ::rename(it->previous->c_str(), it->to.c_str());
        else if (it->moved)
            ::unlink(it->to.c_str());
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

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

void UpdateInstaller::install(const QByteArray& archive, const AppcastItem& item, const std::string& currentVersion,
    const UpdateSignature::PublicKey& key, const fs::path& prefix, OneShotRunner& runner, const FileSteps& given) {
    const FileSteps steps = withDefaults(given);
    if (Appcast::compareVersions(item.version, currentVersion) <= 0)
        throw UpdateError(UpdateError::Code::notNewer, "the update is not newer than this copy");
    if (archive.size() != item.length)
        throw UpdateError(UpdateError::Code::lengthMismatch, "the downloaded update has the wrong size");
    if (!UpdateSignature::verify(key, archive, item.signature))
        throw UpdateError(UpdateError::Code::badSignature, "the update's signature is not valid");
    if (!userOwned(prefix))
        throw UpdateError(UpdateError::Code::packageManaged, "updates for this copy come from the package manager");

    // Inside the prefix, so every rename below stays on one file system.
    std::string pattern = (prefix / (std::string(stagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be staged");
    Staging staging{pattern};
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
    std::size_t entries = 0;
    std::size_t start = 0;
    bool hasManifest = false;
    while (start < listing.out.size()) {
        auto end = listing.out.find('\n', start);
        if (end == std::string::npos) end = listing.out.size();
        const auto name = listing.out.substr(start, end - start);
        start = end + 1;
        if (name.empty()) continue;
        if (++entries > kMaxEntries)
            throw UpdateError(UpdateError::Code::unpackFailed,
                "the update holds more than " + std::to_string(kMaxEntries) + " entries");
        if (!safeName(name))
            throw UpdateError(UpdateError::Code::unpackFailed, "the update holds a file outside its folder");
        hasManifest = hasManifest || name == manifestName;
    }

    // The feed's version text is not signed; the manifest inside the signed archive is. An old
    // archive offered under a newer version names its own.
    const auto named = hasManifest
        ? manifestVersion(runTar(runner, {"-xzOf", file.string(), manifestName}, kManifestCap).out)
        : std::nullopt;
    if (!named) throw UpdateError(UpdateError::Code::versionMismatch, "the update does not name its version");
    if (Appcast::compareVersions(*named, item.version) != 0 || Appcast::compareVersions(*named, currentVersion) <= 0)
        throw UpdateError(UpdateError::Code::versionMismatch, "the update is not the version the feed offers");

    runTar(runner, {"-xzf", file.string(), "-C", tree.string(), "--no-same-owner", "--no-same-permissions"});

    std::vector<std::pair<fs::path, fs::path>> moves;  // staged file, its place in the prefix
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto status = it->symlink_status();
        if (fs::is_directory(status)) continue;
        if (it->path() == tree / manifestName) continue;
        if (!fs::is_regular_file(status))
            throw UpdateError(UpdateError::Code::unpackFailed, "the update holds something that is not a plain file");
        moves.emplace_back(it->path(), prefix / fs::relative(it->path(), tree));
    }
    if (ec) throw UpdateError(UpdateError::Code::unpackFailed, "the update could not be unpacked");
    if (moves.empty()) throw UpdateError(UpdateError::Code::unpackFailed, "the update is empty");

    // Each file the update replaces waits in the staging folder until every new file is in place;
    // a failed step puts them all back, so the prefix never holds old and new files mixed.
    const auto previous = staging.path / "previous";
    std::vector<Placed> placed;
    std::vector<fs::path> folders;  // made in the prefix for new files, outermost first
    const auto fail = [&] {
        putBack(placed, folders);
        throw UpdateError(UpdateError::Code::installFailed, "the update could not be put in place");
    };
    for (const auto& [from, to] : moves) {
        std::vector<fs::path> missing;
        for (auto folder = to.parent_path(); folder != prefix && !fs::exists(fs::symlink_status(folder, ec));
             folder = folder.parent_path())
            missing.push_back(folder);
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!steps.makeFolder(*it)) fail();
            folders.push_back(*it);
        }
        Placed step{to, std::nullopt, false};
        if (fs::exists(fs::symlink_status(to, ec))) {
            const auto aside = previous / fs::relative(to, prefix);
            fs::create_directories(aside.parent_path(), ec);
            if (ec || !steps.rename(to, aside)) fail();
            step.previous = aside;
        }
        placed.push_back(step);
        if (!steps.rename(from, to)) fail();
        placed.back().moved = true;
    }
}

}  // namespace quillmere::platform
