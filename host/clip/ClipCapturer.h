#pragma once
// The rules of one capture that need no desktop: the preview, the proposed title and the document
// path. The capture itself, which talks to the desktop's layers, builds on these.
#include <QImage>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host::ClipCapturer {

// Longest side of a preview in pixels, and its JPEG quality (0-100).
inline constexpr int kPreviewSide = 2200;
inline constexpr int kPreviewQuality = 82;
// Most characters of a proposed title.
inline constexpr std::size_t kTitleCharacters = 120;

// The JPEG bytes of the preview: shrunk so that its longest side is at most 2200 pixels (sizes
// truncated), RGB without alpha. Empty when the image is null or cannot be encoded.
std::string previewJPEG(const QImage& image);
// Writes the preview whole (a reader never sees half of it); false when it could not be written.
bool writePreview(const QImage& image, const std::filesystem::path& to);

// The card's proposed title: the page title, else the window title, cleaned of an unread counter
// and of trailing or inner noise parts (app and service names, addresses); else the app name.
std::string interimTitle(
    const std::optional<std::string>& windowTitle, const std::optional<std::string>& pageTitle, const std::string& app);
// The parts of a title between " - ", " – ", " — ", " | " and " · ", trimmed, empty ones dropped.
std::vector<std::string> titleParts(std::string_view text);

// A window's document text as a path: a text starting with "/" as it is, a file URL's path, else none.
std::optional<std::string> documentPath(std::string_view document);

}  // namespace quillmere::host::ClipCapturer
