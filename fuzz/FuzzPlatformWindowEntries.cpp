// What other programs hand us about their windows: an application entry's text (any text, parsed
// alone and as the file a window's class names), a window's class, and its _NET_WM_ICON value.
// An entry read is whole (a name shown) and unchanged by a later group; a found entry is one of the
// application folder's own files as parse reads it, never the file beside the folder a crafted
// class would name; the icon is a whole picture of the value, none of whose pictures is larger.
#include "fuzz/FuzzScratch.h"
#include "platform/windows/DesktopEntries.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

using namespace quillmere::platform;
namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
    static const quillmere::fuzz::Scratch folder("fuzz-window-entries");
    return folder.path();
}

void write(const fs::path& file, std::string_view text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void checkIcon(std::string_view bytes) {
    std::vector<std::uint32_t> value(bytes.size() / 4);
    if (!value.empty()) std::memcpy(value.data(), bytes.data(), value.size() * 4);
    const QImage icon = DesktopEntries::largestIcon(value);
    // The value's pictures, walked as the property lays them out, up to the first that is not whole.
    std::uint64_t largest = 0;
    bool matched = icon.isNull();
    for (std::size_t at = 0; value.size() - at >= 2;) {
        const std::uint64_t width = value[at], height = value[at + 1];
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || width * height > value.size() - at - 2) break;
        largest = std::max(largest, width * height);
        if (!icon.isNull() && !matched && std::uint64_t(icon.width()) == width &&
            std::uint64_t(icon.height()) == height) {
            matched = true;
            for (std::uint64_t y = 0; matched && y < height; ++y)
                for (std::uint64_t x = 0; matched && x < width; ++x)
                    matched = icon.pixel(static_cast<int>(x), static_cast<int>(y)) == value[at + 2 + y * width + x];
        }
        at += 2 + static_cast<std::size_t>(width * height);
    }
    if (!matched || (icon.isNull() != (largest == 0))) std::abort();
    if (!icon.isNull() && std::uint64_t(icon.width()) * std::uint64_t(icon.height()) != largest) std::abort();
}

}  // namespace

// Input: parts split at NUL bytes: the entry's text, the window's instance, its class, then the
// icon value's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= input.size() && parts.size() < 4;) {
        const auto end = parts.size() == 3 ? input.size() : std::min(input.find('\0', start), input.size());
        parts.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    parts.resize(4);
    const std::string text(parts[0]);

    for (const char* locale : {"de_AT", ""}) {
        const auto entry = DesktopEntries::parse(text, "id", locale);
        if (entry && (entry->id != "id" || entry->name.empty())) std::abort();
        const auto later =
            DesktopEntries::parse(text + "\n[Desktop Action New]\nName=Later\nIcon=later\n", "id", locale);
        if (later != entry) std::abort();
    }

    // The entry as the file the class names, beside entries of the folder's own and a file
    // outside the folder that a class climbing out would reach.
    static const fs::path folder = [] {
        const auto made = scratch() / "applications";
        fs::create_directories(made);
        write(scratch() / "secret.desktop", "[Desktop Entry]\nType=Application\nName=Secret\n");
        return made;
    }();
    const std::string spoof = "[Desktop Entry]\nType=Application\nName=Spoof\nStartupWMClass=../secret\n";
    write(folder / "spoof.desktop", spoof);
    write(folder / "other.desktop", text);
    const std::string named(parts[2].substr(0, 100));
    const bool plain =
        !named.empty() && named.front() != '.' && named.find_first_of(std::string("/\0", 2)) == std::string::npos;
    if (plain) write(folder / (named + ".desktop"), text);
    const auto found = DesktopEntries::find(parts[1], parts[2], {folder}, "de_AT");
    if (found) {
        const auto file = folder / (found->id + ".desktop");
        if (found->id.empty() || found->id.find('/') != std::string::npos || !fs::is_regular_file(file)) std::abort();
        if (DesktopEntries::parse(read(file), found->id, "de_AT") != found) std::abort();
    }

    std::error_code removed;
    if (plain && named != "other" && named != "spoof") fs::remove(folder / (named + ".desktop"), removed);

    checkIcon(parts[3]);
    return 0;
}
