/*
 * Facts come from files under /etc and /sys, the environment, the password database and a few
 * system calls, and a failed read becomes an empty optional, an empty map or a fallback path. The
 * os-release and machine-info texts take one route: readFile loads them, then parseOsRelease
 * trims, splits and unquotes them line by line. Folder lookups form a chain in which an XDG
 * variable comes first, then HOME, then the password entry, and finally the root folder.
 */
#include "platform/system-info/SystemInfo.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

namespace quillmere::platform::SystemInfo {
namespace {

// Reads at most `limit` bytes; a longer file is cut there without an error, and an empty file
// gives an empty string, not nullopt.
std::optional<std::string> readFile(const std::filesystem::path& path, std::size_t limit = 64 * 1024) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    text.resize(limit);
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than the limit sets eofbit and failbit, so only badbit can tell a real read
    // error from a normal end.
    if (in.bad()) return std::nullopt;
    return text;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(ws);
    // For " ID=debian\r", b is 1 and e is 9, so nine characters remain and the carriage return is
    // gone.
    return s.substr(b, e - b + 1);
}

bool validKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Unquotes one value: "double" (with \\ \" \$ \` escapes), 'single' (literal), or bare.
std::optional<std::string> unquote(const std::string& raw) {
    if (raw.empty()) return std::string();
    char q = raw.front();
    if (q != '"' && q != '\'') return raw;
    // The size test stops a lone quote from counting as both its opening and its closing mark.
    if (raw.size() < 2 || raw.back() != q) return std::nullopt;
    std::string inner = raw.substr(1, raw.size() - 2);
    if (q == '\'') return inner;
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        // A backslash before any other character stays, so \n inside double quotes remains two
        // characters. The bound keeps the look-ahead inside the string.
        if (c == '\\' && i + 1 < inner.size()) {
            char n = inner[i + 1];
            if (n == '\\' || n == '"' || n == '$' || n == '`') {
                out += n;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::optional<std::string> passwdField(bool fullName) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A user without an entry is reported as return value 0 with a null result, so both are
    // checked. The entry's strings point into `buffer`, which is why the field is copied before
    // returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    const char* field = fullName ? result->pw_gecos : result->pw_dir;
    if (field == nullptr) return std::nullopt;
    std::string value(field);
    if (fullName) {
        // "Test User,Room 1" becomes "Test User"; without a comma the whole field is the name.
        auto comma = value.find(',');
        if (comma != std::string::npos) value.resize(comma);
    }
    if (value.empty()) return std::nullopt;
    return value;
}

std::filesystem::path xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // An empty variable has the terminator as its first character, so it falls through to the
    // default just like a relative path.
    if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
    return homeFolder() / fallback;
}

}  // namespace

std::map<std::string, std::string> parseOsRelease(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::string t = trimmed(line);
        if (t.empty() || t.front() == '#') continue;
        // Splitting at the first '=' lets a value hold more of them: A=b=c gives key A and value
        // b=c.
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = t.substr(0, eq);
        // Only the whole line was trimmed, so "ID =debian" leaves the key "ID " with a space and
        // is skipped here.
        if (!validKey(key)) continue;
        auto value = unquote(t.substr(eq + 1));
        // A repeated key keeps its last well-formed value; one that fails to unquote leaves the
        // earlier value in place.
        if (value) out[key] = *value;
    }
    return out;
}

std::map<std::string, std::string> osRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        // The first file that reads wins outright, even if it is empty; the two are not merged.
        if (auto text = readFile(path)) return parseOsRelease(*text);
    }
    return {};
}

std::optional<std::string> productName() { return readFile("/sys/devices/virtual/dmi/id/product_name", 4096); }

std::optional<std::string> prettyHostname() {
    auto text = readFile("/etc/machine-info");
    if (!text) return std::nullopt;
    auto values = parseOsRelease(*text);
    auto it = values.find("PRETTY_HOSTNAME");
    if (it == values.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

std::optional<std::string> hostName() {
    char buffer[256] = {};
    // The last byte is held back and stays zero, because a truncated name may come without a
    // terminator.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
    std::string name(buffer);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> userFullName() { return passwdField(true); }

std::filesystem::path homeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
    if (auto dir = passwdField(false)) return std::filesystem::path(*dir);
    return std::filesystem::path("/");
}

std::filesystem::path dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }

std::filesystem::path configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> executablePath() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return path;
}

bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    // The file type is tested as well because X_OK also succeeds on a folder that can be searched.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace quillmere::platform::SystemInfo
