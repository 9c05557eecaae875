/*
 * Turns a window's class strings into an application entry, and its raw icon property into an
 * image. The lookup first builds file names from the class and the instance and tries them across
 * the folders; when none gives an entry, it scans the folders and compares StartupWMClass instead.
 * Both routes read through the same size-capped reader and the same line parser, which yields an
 * entry just for a visible application that has a name. Nothing is kept between calls, so a caller
 * that asks often has to do its own caching.
 */
#include "platform/windows/DesktopEntries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quillmere::platform::DesktopEntries {
namespace {

// An application entry is a few kilobytes; a larger file is not one we read.
constexpr std::uintmax_t kLargestEntry = 256 * 1024;
// A folder holds a few hundred entries; a scan stops long before a hostile one ends.
constexpr std::size_t kMostScanned = 5000;
// Also keeps a picture's area within 1024 x 1024 = 1048576 pixels, so the later casts of its sides
// to int cannot overflow.
constexpr std::uint32_t kLargestSide = 1024;

// Returns a view into the caller's text, so it is valid only as long as that text. The carriage
// return is dropped at the end alone, which lets files with CRLF line ends parse like the others.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Changes A to Z only and ignores the process locale; the bytes of a UTF-8 name pass through as
// they are.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

// A value's escapes (\s \n \t \r \\) as the entry format defines them.
std::string unescaped(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash with nothing after it is kept as a plain character, which also keeps the ++i
        // below inside the value.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Covers the escaped backslash and any unlisted escape: the backslash goes and the
        // character stays, so "\;" gives ";".
        default: out += value[i]; break;
        }
    }
    return out;
}

// Guards names that become part of a path: without a slash or a leading dot, "../x" cannot leave
// the folder. The limit of 200 bytes leaves room for the ".desktop" suffix. Bytes from 0x80 up
// pass, so UTF-8 names are accepted.
bool plainFileName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c == '/' || c < 0x20 || c == 0x7f; });
}

std::optional<std::string> readSmall(const std::filesystem::path& file) {
    std::error_code error;
    // Checked before opening, since opening a named pipe could block until something writes to it.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > kLargestEntry) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since its size was taken, so the text is cut to the bytes that were
    // really read.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Carries StartupWMClass beside the entry, as the folder scan needs it but DesktopEntry has no
// place for it. With no entry, the class stays empty too.
struct Fields {
    std::optional<DesktopEntry> entry;
    std::string startupClass;
};

Fields parseFields(std::string_view text, std::string id, std::string_view locale) {
    // "de_DE" gives "de". Without an underscore find returns npos and the whole locale is the
    // language; an empty locale leaves both empty, and just the plain Name counts.
    const std::string language(locale.substr(0, locale.find('_')));
    bool inMain = false;
    bool application = false;
    bool hidden = false;
    std::string name, localName, languageName, icon, startupClass;
    std::size_t start = 0;
    // Uses <= so that text ending in a newline, or empty text, gives one last empty line, which is
    // skipped. After the final line start is size + 1, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Each group header switches this on or off, so a Name or Icon in another group, such
            // as an action's, cannot replace the application's own.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        // Trimming comes before unescaping, so a space written as \s at either end of a value
        // survives. When a key is repeated, the last value wins.
        const std::string value = unescaped(trimmed(line.substr(equals + 1)));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Hidden")
            hidden = value == "true";
        else if (key == "Name")
            name = value;
        else if (!locale.empty() && key == "Name[" + std::string(locale) + "]")
            localName = value;
        else if (!language.empty() && key == "Name[" + language + "]")
            languageName = value;
        else if (key == "Icon")
            icon = value;
        else if (key == "StartupWMClass")
            startupClass = value;
    }
    Fields fields;
    if (!application || hidden) return fields;
    const std::string& shown = !localName.empty() ? localName : !languageName.empty() ? languageName : name;
    // An application without any usable name counts as no entry, so callers never get one with an
    // empty name.
    if (shown.empty()) return fields;
    fields.entry = DesktopEntry{std::move(id), shown, icon};
    fields.startupClass = std::move(startupClass);
    return fields;
}

}  // namespace

std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Relative and empty paths are ignored, as they would depend on the current directory. If HOME
    // fails the same test, the list has no user folder.
    if (dataHome && *dataHome == '/') {
        folders.emplace_back(dataHome);
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        folders.push_back(std::filesystem::path(home) / ".local" / "share");
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string_view dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        if (!dir.empty() && dir.front() == '/') folders.emplace_back(std::string(dir));
        if (colon == std::string_view::npos) break;
        // "/a::b:/c" is cut at each colon: "/a" is taken, the empty part and the relative "b" are
        // skipped, and "/c" ends the loop because no colon follows it.
        dirs.remove_prefix(colon + 1);
    }
    for (auto& folder : folders) folder /= "applications";
    return folders;
}

std::optional<DesktopEntry> parse(std::string_view text, std::string id, std::string_view locale) {
    return parseFields(text, std::move(id), locale).entry;
}

std::optional<DesktopEntry> find(std::string_view instance, std::string_view windowClass,
    const std::vector<std::filesystem::path>& folders, std::string_view locale) {
    std::vector<std::string> names;
    for (const std::string_view candidate : {windowClass, instance}) {
        if (!plainFileName(candidate)) continue;
        // Class "Editor" with instance "editor" gives just two names, "Editor" and "editor", since
        // repeats are dropped before any file is read.
        for (const std::string& name : {std::string(candidate), lowered(candidate)})
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    // Names are the outer loop, so a match for the class in the last folder still beats a match
    // for the instance in the first.
    for (const std::string& name : names)
        for (const auto& folder : folders)
            if (auto text = readSmall(folder / (name + ".desktop")))
                if (auto entry = parse(*text, name, locale)) return entry;
    if (windowClass.empty() && instance.empty()) return std::nullopt;
    for (const auto& folder : folders) {
        std::error_code error;
        std::vector<std::filesystem::path> files;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (files.size() >= kMostScanned) break;
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        }
        // Directory order is unspecified; sorting makes the same file win each time when several
        // claim the class.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const auto text = readSmall(file);
            if (!text) continue;
            Fields fields = parseFields(*text, file.stem().string(), locale);
            // An entry without StartupWMClass must be skipped here, or its empty value would equal
            // an empty instance or class and match the wrong program.
            if (!fields.entry || fields.startupClass.empty()) continue;
            if (fields.startupClass == windowClass || fields.startupClass == instance) return fields.entry;
        }
    }
    return std::nullopt;
}

QImage largestIcon(std::span<const std::uint32_t> value) {
    std::size_t bestAt = 0;
    std::uint64_t bestArea = 0;
    std::uint32_t bestWidth = 0, bestHeight = 0;
    std::size_t at = 0;
    // at never passes the end, because a picture that overruns stops the loop before at moves; the
    // unsigned subtraction therefore cannot wrap.
    while (value.size() - at >= 2) {
        const std::uint32_t width = value[at], height = value[at + 1];
        // A bad header ends the walk instead of being skipped, since its size is what tells where
        // the next picture starts.
        if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) break;
        const std::uint64_t area = std::uint64_t{width} * height;
        if (area > value.size() - at - 2) break;
        // Strictly larger, so the first of several equal pictures is kept. A 16 x 16 picture at 0
        // has its pixels at 2 and moves at to 258, where the next header is read.
        if (area > bestArea) {
            bestArea = area;
            bestAt = at + 2;
            bestWidth = width;
            bestHeight = height;
        }
        at += 2 + static_cast<std::size_t>(area);
    }
    if (bestArea == 0) return {};
    // The pixels are copied row by row into an image that owns its memory, so the result outlives
    // the span.
    QImage image(static_cast<int>(bestWidth), static_cast<int>(bestHeight), QImage::Format_ARGB32);
    for (std::uint32_t y = 0; y < bestHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < bestWidth; ++x) line[x] = value[bestAt + std::size_t{y} * bestWidth + x];
    }
    return image;
}

}  // namespace quillmere::platform::DesktopEntries
