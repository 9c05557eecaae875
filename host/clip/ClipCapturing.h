#pragma once
// One capture through the desktop's layers: the front window, the grab (main thread), then the
// capture folder with its screenshot, preview, source and page text (worker thread). Failures are
// HostErrors: clipCancelled (the user pressed Escape; never shown), clipNoWindow, clipFailed (its
// sentence is shown as it is).
#include "host/clip/AXReader.h"
#include "host/clip/ClipCapture.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/capture/ScreenGrab.h"
#include "platform/windows/Windows.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::host::ClipCapturer {

inline constexpr const char* kCouldNotCapture = "Quillmere could not capture that.";
inline constexpr const char* kScreenshotRefused = "This computer did not allow the screenshot.";
inline constexpr const char* kWindowClosed = "That window closed before Quillmere could capture it.";
inline constexpr const char* kWindowMinimized = "Quillmere cannot capture a window while it is minimized.";
inline constexpr std::size_t kPageTextLimit = 200000;

struct Front {
    platform::FrontApplication app;
    std::optional<std::uint32_t> windowId;
    bool operator==(const Front&) const = default;
};

// The front application and its front ordinary window; none when nothing or this program is in front.
std::optional<Front> front(platform::Windows& windows, std::int64_t ownPid);

// Grabs the front window's own contents. Main thread.
QImage grabWindow(platform::ScreenGrab& screen, const Front& front);
// The picture of a finished region selection; a cancelled one throws clipCancelled.
QImage regionImage(platform::GrabResult result);

// What the readers need, handed to the worker.
struct Readers {
    platform::Accessibility& accessibility;
    platform::Clock& clock;
    AXReader::Sleep sleep;
};

// Writes the capture folder "<clips>/<id>" for a grabbed image and fills the source. Worker thread.
ClipCapture write(const Front& front, bool region, const QImage& image, const std::filesystem::path& clips,
    const std::string& id, const Readers& readers);

// The browser's page address and title, read from its focused web document; none for other programs.
struct Tab {
    std::string url;
    std::optional<std::string> title;
};
std::optional<Tab> browserTab(const std::optional<std::string>& bundleId, AXReader& reader);
bool isBrowser(const std::string& bundleId);

// The file manager's selection has no reader on this desktop: always none.
std::optional<std::string> finderSelection();

}  // namespace quillmere::host::ClipCapturer
