#include "platform/autostart/LoginItem.h"

#include "core/sync/DurableFile.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace quillmere::platform {

AutostartEntry::AutostartEntry(
    std::filesystem::path configHome, std::string fileName, std::string name, std::filesystem::path executable)
    : configHome_(std::move(configHome)), fileName_(std::move(fileName)), name_(std::move(name)),
      executable_(std::move(executable)) { }

namespace {

// Whether a key of the entry's main group has exactly this value (keys are case-sensitive).
bool groupSays(const std::string& text, std::string_view key, std::string_view value) {
    bool inMain = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMain = line == "[Desktop Entry]";
        } else if (inMain && line.starts_with(key)) {
            auto rest = line.substr(key.size());
            while (rest.starts_with(' ')) rest.remove_prefix(1);
            if (rest.starts_with('=')) {
                rest.remove_prefix(1);
                while (rest.starts_with(' ')) rest.remove_prefix(1);
                while (rest.ends_with(' ')) rest.remove_suffix(1);
                if (rest == value) return true;
            }
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

LoginItem::Status AutostartEntry::status() const {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path(), ec)) return Status::notRegistered;
    const auto text = core::readWholeFile(path());
    if (!text) return Status::notRegistered;
    if (groupSays(*text, "Hidden", "true") || groupSays(*text, "X-GNOME-Autostart-enabled", "false"))
        return Status::notRegistered;
    return Status::enabled;
}

std::string AutostartEntry::execValue(const std::filesystem::path& program) {
    const std::string raw = program.string();
    std::string quoted = "\"";
    for (char c : raw) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            throw LoginItemError("the program's path cannot be written into an autostart entry");
        // Inside quotes these four are escaped with a backslash; "%" starts a field code.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        if (c == '%') quoted.push_back('%');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // The whole value is then a string of the format, whose own escape doubles every backslash.
    std::string value;
    for (char c : quoted) {
        if (c == '\\') value.push_back('\\');
        value.push_back(c);
    }
    return value;
}

std::string AutostartEntry::text() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
        name_ +
        "\n"
        "Exec=" +
        execValue(executable_) +
        "\n"
        "Icon=quillmere-host\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
}

void AutostartEntry::registerItem() {
    const std::string bytes = text();
    try {
        core::writeFileDurably(path(), bytes, core::FileOps::system());
    } catch (const std::system_error& e) {
        throw LoginItemError("could not write " + path().string() + ": " + e.what());
    }
}

void AutostartEntry::unregisterItem() {
    if (::unlink(path().c_str()) != 0 && errno != ENOENT)
        throw LoginItemError("could not remove " + path().string() + ": " + std::strerror(errno));
}

}  // namespace quillmere::platform
