/*
 * Turns the process environment and the build's constants into one set of settings, then derives
 * folder names, version texts and the computer's display name. The constructor takes an
 * environment map: in strict mode the test overrides must first pass acceptsOverrides as a group,
 * otherwise the built-in endpoints stay. The process-wide instance is built strictly on first use
 * and keeps what the environment held then. Folder and keychain names follow from the profile, so
 * runs with different profiles keep separate data. System facts are read in thin wrappers, while
 * the functions ending in From work on their arguments alone.
 */
#include "host/core-link/HostConfig.h"

#include "host/BuildSettings.h"

#include "crypto/Utf8.h"

#include "platform/system-info/SystemInfo.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <system_error>

// POSIX leaves this declaration to the program; processEnvironment walks the array up to its null
// entry.
extern char** environ;

namespace quillmere::host {
namespace {

namespace fs = std::filesystem;
namespace sys = quillmere::platform::SystemInfo;

// The constructor matches this prefix to notice test variables, so a new variable with it also
// counts as one unless exempted there as kWatch is.
constexpr const char* kPrefix = "QUILLMERE_HOST_";
constexpr const char* kWatch = "QUILLMERE_HOST_WATCH_SECONDS";
constexpr const char* kApiBase = "QUILLMERE_HOST_API_BASE";
constexpr const char* kAuth = "QUILLMERE_HOST_AUTH_EMULATOR";
constexpr const char* kFirestore = "QUILLMERE_HOST_FIRESTORE_EMULATOR";
constexpr const char* kStorage = "QUILLMERE_HOST_STORAGE_EMULATOR";
constexpr const char* kProfile = "QUILLMERE_HOST_PROFILE";
constexpr const char* kAppcast = "QUILLMERE_HOST_APPCAST";
constexpr const char* kNode = "QUILLMERE_HOST_NODE";
constexpr const char* kCore = "QUILLMERE_HOST_CORE_JS";

// Both are seconds: the default replaces missing or unreadable text, the minimum raises a readable
// value that is too small.
constexpr double kDefaultWatch = 300;
constexpr double kMinimumWatch = 5;

QUrl builtInOrigin() { return QUrl(QString::fromUtf8(BuildSettings::webOrigin), QUrl::StrictMode); }

// A variable set to empty text counts as unset, so "NAME=" cannot blank out a built-in value.
std::optional<std::string> nonEmpty(const HostConfig::Environment& env, const char* name) {
    auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// A URL for an override: it must parse and be absolute (a scheme); otherwise it is dropped.
std::optional<QUrl> parseURL(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

bool isLetterOrNumber(char32_t c) { return QChar::isLetterOrNumber(c); }

// Works on code points, not UTF-16 units, so a letter outside the basic plane is recognised
// instead of being seen as two surrogates.
bool hasLetterOrNumber(const std::string& text) {
    for (char32_t c : QString::fromStdString(text).toUcs4()) {
        if (isLetterOrNumber(c)) return true;
    }
    return false;
}

// Keeps letters, numbers and hyphens in any script, because the result becomes part of a folder
// name and a keychain service name: "dev/one-2" becomes "devone-2", with no path separator left.
std::string sanitizedProfile(const std::string& text) {
    QList<uint> kept;
    for (char32_t c : QString::fromStdString(text).toUcs4()) {
        if (isLetterOrNumber(c) || c == U'-') kept.push_back(c);
    }
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(kept.constData()), kept.size()).toStdString();
}

// Whole decimal or floating-point text, no surrounding spaces; non-finite values use the default.
double parseWatchInterval(const std::optional<std::string>& text) {
    if (!text) return kDefaultWatch;
    std::string_view s = *text;
    // from_chars does not accept a leading plus, so one is removed here. A second sign is refused
    // first, or "+-8" would be read as -8 instead of giving the default.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '-' || s.front() == '+')) return kDefaultWatch;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must use up the whole text: "12s" stops before the "s" and gives 300, as do empty
    // text and an overflowing "1e999".
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return kDefaultWatch;
    if (!std::isfinite(value)) return kDefaultWatch;
    // Small and negative values are raised, not rejected: "3" and "-1" both give 5, while "7.5"
    // stays as it is.
    return value <= kMinimumWatch ? kMinimumWatch : value;
}

// Splits "scheme://authority/..." and answers the authority text, or nothing without "//".
std::optional<std::string_view> authorityOf(std::string_view text, std::string_view* rest = nullptr) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto after = text.substr(colon + 1);
    if (after.substr(0, 2) != "//") return std::nullopt;
    after.remove_prefix(2);
    auto end = after.find_first_of("/?#");
    auto authority = after.substr(0, end);
    if (rest) *rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    return authority;
}

// The host part of an authority without user part: "[v6]" kept whole, else up to the port colon.
std::string_view hostOf(std::string_view authority) {
    // An IPv6 address has colons of its own, so "[::1]:9099" is cut after the bracket; cutting at
    // the first colon would leave just "[".
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

QString qtrimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// Follows symbolic links so that two spellings of one folder compare equal. A path that cannot be
// resolved, such as one that does not exist, is only tidied as text and no exception is thrown.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto real = fs::canonical(path, ec);
    if (ec) return path.lexically_normal();
    return real;
}

}  // namespace

// With no variables the strict check refuses overrides, so this gives the built-in endpoints and
// the default watch interval.
HostConfig::HostConfig() : HostConfig(Environment{}, true) { }

HostConfig::HostConfig(const Environment& environment, bool strict) {
    bool testVariablesPresent = false;
    for (const auto& [name, value] : environment) {
        // The watch interval is an ordinary setting and does not count as a test variable.
        // Presence is enough here, even with an empty value.
        if (name.starts_with(kPrefix) && name != kWatch) testVariablesPresent = true;
    }
    // Acceptance is all or nothing in strict mode: one missing or non-loopback endpoint drops the
    // whole group, so emulator and built-in endpoints are not mixed. Without strict, each override
    // stands alone.
    const bool accepted = strict ? acceptsOverrides(environment) : true;
    auto override = [&](const char* name) -> std::optional<std::string> {
        if (!accepted) return std::nullopt;
        return nonEmpty(environment, name);
    };

    apiBase = builtInOrigin();
    if (auto text = override(kApiBase)) {
        // Text that does not parse leaves the built-in origin in place.
        if (auto url = parseURL(*text)) apiBase = *url;
    }
    webBase = builtInOrigin();
    authEmulatorHost = override(kAuth);
    firestoreEmulatorHost = override(kFirestore);
    storageEmulatorHost = override(kStorage);
    if (auto text = override(kProfile)) profile = sanitizedProfile(*text);
    if (auto text = override(kAppcast)) appcastOverride = parseURL(*text);
    // Strict mode does not read these two paths even when the other overrides are accepted, so the
    // environment cannot choose the program or script there.
    if (!strict) {
        if (auto text = override(kNode)) nodeOverride = fs::path(*text);
        if (auto text = override(kCore)) coreOverride = fs::path(*text);
    }
    // Read from the environment directly, past the override gate, so it works in strict mode
    // without a test setup.
    watchInterval = parseWatchInterval(nonEmpty(environment, kWatch));
    firebaseAPIKey = BuildSettings::firebaseAPIKey;
    projectId = BuildSettings::projectId;
    storageBucket = BuildSettings::storageBucket;
    // Tells a run with no test variables apart from one whose variables were present but refused.
    ignoredOverrides = testVariablesPresent && !accepted;
    debugBuild = !strict;
}

HostConfig::Environment HostConfig::processEnvironment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Splits at the first equals sign, so a value may contain more: "A=b=c" gives "A" and
        // "b=c". If a name occurs twice, emplace keeps the first.
        auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return env;
}

const HostConfig& HostConfig::current() {
    // A function-local static is initialised once even when threads race here; later changes to
    // the environment have no effect on it.
    static const HostConfig instance(processEnvironment(), true);
    return instance;
}

bool HostConfig::acceptsOverrides(const Environment& env) {
    if (env.empty()) return false;
    auto profileText = nonEmpty(env, kProfile);
    // Sanitizing would reduce a profile such as "!!" to nothing; requiring a letter or number
    // keeps the accepted profile's name non-empty.
    if (!profileText || !hasLetterOrNumber(*profileText)) return false;
    auto auth = nonEmpty(env, kAuth);
    if (!auth || !isLoopbackHostPort(*auth)) return false;
    auto firestore = nonEmpty(env, kFirestore);
    if (!firestore || !isLoopbackHostPort(*firestore)) return false;
    auto api = nonEmpty(env, kApiBase);
    if (!api || !isLoopbackURL(*api)) return false;
    // Storage and appcast may be absent, unlike the four above, but when set they must be loopback
    // too.
    if (auto storage = nonEmpty(env, kStorage); storage && !isLoopbackHostPort(*storage)) return false;
    if (auto appcast = nonEmpty(env, kAppcast); appcast && !isLoopbackURL(*appcast)) return false;
    return true;
}

bool HostConfig::isLoopbackHost(const std::string& host) {
    std::string_view h = host;
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
    // Only these literal addresses pass. "localhost" is refused, so the answer does not depend on
    // name resolution.
    return h == "127.0.0.1" || h == "::1";
}

bool HostConfig::isLoopbackHostPort(const std::string& hostPort) {
    // The scheme is added so that the same URL parsing can be applied to a bare "host:port".
    const std::string text = "http://" + hostPort;
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    std::string_view rest;
    auto authority = authorityOf(text, &rest);
    if (!authority || authority->empty()) return false;
    if (authority->find('@') != std::string_view::npos) return false;
    auto query = rest.find_first_of("?#");
    auto path = rest.substr(0, query);
    if (!path.empty()) return false;
    if (query != std::string_view::npos && rest[query] == '?') return false;
    return isLoopbackHost(std::string(hostOf(*authority)));
}

bool HostConfig::isLoopbackURL(const std::string& text) {
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
    auto authority = authorityOf(text);
    if (!authority || authority->empty()) return false;
    if (authority->find('@') != std::string_view::npos) return false;
    return isLoopbackHost(std::string(hostOf(*authority)));
}

// The data, state and log folders are built on this name, so changing its form makes the host look
// in new, empty places.
std::string HostConfig::appFolderName() const {
    if (profile) return "Quillmere Host (" + *profile + ")";
    return debugBuild ? "Quillmere Host (debug)" : "Quillmere Host";
}

std::string HostConfig::keychainService() const {
    // A debug build without a profile has its own folder name but shares this service name with a
    // normal build.
    if (profile) return "org.quillmere.host." + *profile;
    return "org.quillmere.host";
}

fs::path HostConfig::dataFolder() const { return sys::dataHome() / appFolderName(); }
fs::path HostConfig::logsFolder() const { return sys::stateHome() / appFolderName() / "logs"; }
fs::path HostConfig::demoLogsFolder() const { return sys::stateHome() / (appFolderName() + " (demo)") / "logs"; }
fs::path HostConfig::catalogFile() const { return dataFolder() / "catalog.json"; }
fs::path HostConfig::workFolder() const { return dataFolder() / "work"; }
fs::path HostConfig::programsFolder() const { return dataFolder() / "programs"; }

std::string HostConfig::appVersion() {
    std::string v = BuildSettings::appVersion;
    return v.empty() ? "0.0.0" : v;
}

std::string HostConfig::buildNumber() {
    std::string v = BuildSettings::buildNumber;
    return v.empty() ? "0" : v;
}

// NAME "Debian" with VERSION_ID "12" gives "Debian 12"; without a version the name stands alone,
// and without a name "Linux" takes its place.
std::string HostConfig::osVersionFrom(const std::map<std::string, std::string>& osRelease) {
    auto get = [&](const char* key) -> std::string {
        auto it = osRelease.find(key);
        return it == osRelease.end() ? std::string() : qtrimmed(it->second).toStdString();
    };
    std::string name = get("NAME");
    if (name.empty()) name = "Linux";
    std::string version = get("VERSION_ID");
    return version.empty() ? name : name + " " + version;
}

std::string HostConfig::osVersion() { return osVersionFrom(sys::osRelease()); }

bool HostConfig::isInstalledInApplications(const fs::path& executablePath, const fs::path& home) {
    if (executablePath.empty()) return false;
    const fs::path parent = resolved(executablePath).parent_path();
    std::vector<fs::path> folders = {BuildSettings::installBinDir, "/usr/bin", "/usr/local/bin", "/opt/quillmere/bin"};
    if (!home.empty()) folders.push_back(home / ".local" / "bin");
    for (const auto& folder : folders) {
        // Relative or empty folders are skipped, since resolving them would depend on the current
        // directory.
        if (folder.empty() || !folder.is_absolute()) continue;
        if (resolved(folder) == parent) return true;
    }
    // Accepts other install prefixes by their layout: for "/opt/x/bin" it looks for
    // "/opt/x/share/quillmere" and the desktop entry. The error-code overloads turn an unreadable
    // path into false instead of an exception.
    const fs::path prefix = parent.parent_path();
    std::error_code ec;
    return parent.filename() == "bin" && fs::is_directory(prefix / "share" / "quillmere", ec) &&
        fs::is_regular_file(prefix / "share" / "applications" / "quillmere-host.desktop", ec);
}

nlohmann::json HostConfig::installReport(const fs::path& executablePath, const fs::path& home) {
    std::string path = executablePath.lexically_normal().string();
    std::string homeText = home.lexically_normal().string();
    while (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
    // Requiring the slash keeps similar names apart: with home "/home/ada", "/home/ada/bin/q"
    // becomes "~/bin/q" but "/home/adam/q" is unchanged.
    if (!homeText.empty() && (path == homeText || path.starts_with(homeText + "/"))) {
        path = "~" + path.substr(homeText.size());
    }
    QString text = QString::fromStdString(path);
    auto codePoints = text.toUcs4();
    // The limit counts code points after the home folder is shortened, so the cut cannot split a
    // surrogate pair.
    if (codePoints.size() > 512) {
        codePoints.resize(512);
        text = QString::fromUcs4(reinterpret_cast<const char32_t*>(codePoints.constData()), codePoints.size());
    }
    return nlohmann::json{
        {"in_applications", isInstalledInApplications(executablePath, home)}, {"path", text.toStdString()}};
}

std::optional<std::string> HostConfig::hardwareFamily(const std::string& id) {
    // The first matching prefix wins, so longer ones must come first: "MacBookPro18,3" also starts
    // with "MacBook", and "iMacPro1,1" with "iMac".
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"MacBookPro", "MacBook Pro"},
        {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},
        {"Macmini", "Mac mini"},
        {"MacStudio", "Mac Studio"},
        {"MacPro", "Mac Pro"},
        {"iMacPro", "iMac Pro"},
        {"iMac", "iMac"},
    };
    for (const auto& [prefix, family] : table) {
        if (id.starts_with(prefix)) return family;
    }
    return std::nullopt;
}

std::string HostConfig::modelFamily(const std::string& modelName) {
    for (const char* family :
        {"MacBook Pro", "MacBook Air", "MacBook", "Mac mini", "Mac Studio", "Mac Pro", "iMac Pro", "iMac"}) {
        if (modelName.starts_with(family)) return family;
    }
    if (auto family = hardwareFamily(modelName)) return *family;
    return genericModel;
}

std::string HostConfig::modelNameFrom(const std::optional<std::string>& productName) {
    if (productName) {
        // Drops everything from the first NUL byte on; without one, find answers npos and the
        // whole text is kept.
        std::string bytes = productName->substr(0, productName->find('\0'));
        if (crypto::isValidUtf8(bytes)) {
            std::string name = qtrimmed(bytes).toStdString();
            if (!name.empty()) {
                // A Mac identifier becomes its family name; any other product name is returned
                // trimmed, and missing, blank or non-UTF-8 text gives the generic model.
                if (auto family = hardwareFamily(name)) return *family;
                return name;
            }
        }
    }
    return genericModel;
}

std::string HostConfig::macModelName() { return modelNameFrom(sys::productName()); }

// Recognises names that look machine-made, so that computerNameFrom can build a friendlier one.
// "ip-10-0-0-5" is a placeholder because it is plain ASCII with a digit; "macbook-pro" has no
// digit and is kept, and a name with a space passes the digit rule untouched.
bool HostConfig::isPlaceholderName(const std::string& name) {
    const QString t = qtrimmed(name);
    if (t.isEmpty()) return true;
    const QString lower = t.toLower();
    if (lower.contains(QLatin1String("mbsetupuser"))) return true;
    if (t.startsWith(QLatin1Char('_'))) return true;
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (!plain.match(t).hasMatch()) return false;
    for (QChar c : t) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) return true;
    }
    return lower.startsWith(QLatin1String("m-"));
}

std::string HostConfig::computerNameFrom(const std::optional<std::string>& configuredName,
    const std::optional<std::string>& fullName, const std::string& modelName) {
    const std::string name = qtrimmed(configuredName.value_or("")).toStdString();
    // A usable configured name wins unchanged; the owner's name and the model matter only after
    // this.
    if (!isPlaceholderName(name)) return name;
    const std::string family = modelFamily(modelName);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = QString::fromStdString(fullName.value_or("")).split(spaces, Qt::SkipEmptyParts);
    const std::string first = words.isEmpty() ? std::string() : words.front().toStdString();
    // The first word of the full name passes the same test, so an account called "user1" gives
    // just the model family. With "Ada" and a "MacBook Air" the result is "Ada’s MacBook Air".
    if (isPlaceholderName(first)) return family;
    // A family name stays as it is written ("Ada’s MacBook Pro"); the plain word is lower case in
    // the middle of a name ("Ada’s computer").
    return first + "\u2019s " + (family == genericModel ? std::string("computer") : family);
}

std::string HostConfig::computerName() {
    auto configured = sys::prettyHostname();
    // The host name is asked for only when no pretty name exists; a pretty name that is a
    // placeholder leads to the owner-based name instead.
    if (!configured) configured = sys::hostName();
    return computerNameFrom(configured, sys::userFullName(), macModelName());
}

}  // namespace quillmere::host
