#pragma once
// One finished capture: its folder with the screenshot, preview and page text, the picture itself,
// the front application's icon, where it came from and the title the card proposes.
#include "host/clip/ClipSource.h"

#include <QImage>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::host {

struct ClipCapture {
    ClipSource source;
    std::string interimTitle;
    std::filesystem::path dir;
    std::optional<std::filesystem::path> screenshotPath;
    std::optional<std::filesystem::path> previewPath;
    QImage image;
    QImage appIcon;
    std::optional<std::filesystem::path> pageTextPath;
    std::size_t pageTextChars = 0;

    // Removes the capture folder with everything in it; a failure is ignored (nothing reads it then).
    void discard() const;
    bool operator==(const ClipCapture&) const = default;
};

}  // namespace quillmere::host
