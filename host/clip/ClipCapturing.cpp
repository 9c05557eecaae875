/*
 * Takes a capture from the desktop to a folder on disk. front() names the program and window,
 * grabWindow() or regionImage() turns a grab into a picture or throws a HostError, and write()
 * stores the picture and then asks the program about itself. A screenshot that cannot be stored
 * removes the folder and ends the capture, whereas a missing preview, page text or address just
 * leaves its field empty. write() uses one AXReader throughout, so later steps reuse the window
 * and web page found by earlier ones.
 */
#include "host/clip/ClipCapturing.h"

#include "core/sync/DurableFile.h"
#include "core/text/TextRules.h"
#include "host/HostError.h"
#include "host/clip/ClipCapturer.h"
#include "host/clip/ClipText.h"
#include "platform/files/PrivateFiles.h"

#include <QBuffer>
#include <QImageWriter>

#include <array>
#include <string_view>
#include <system_error>

namespace quillmere::host::ClipCapturer {
namespace {

HostError couldNotCapture() { return HostError(HostError::Code::clipFailed, kCouldNotCapture); }

std::string pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return {};
    return bytes.toStdString();
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<Front> front(platform::Windows& windows, std::int64_t ownPid) {
    auto app = windows.frontApplication();
    if (!app || app->pid == ownPid) return std::nullopt;
    Front result{*app, std::nullopt};
    // A window that names no process is captured by itself: matching by process would pick another
    // unnamed window, or the program behind it.
    // A minimized window is named so the grab can say why there is no picture of it.
    if (app->pid <= 0 || app->minimized) {
        result.windowId = app->window;
        return result;
    }
    for (const auto& entry : windows.windowsFrontToBack()) {
        // The list runs front to back, so the first entry of this process in layer 0 is its
        // frontmost ordinary window. Without a match windowId stays empty and grabWindow() throws
        // clipNoWindow.
        if (entry.pid != app->pid || entry.layer != 0) continue;
        result.windowId = entry.id;
        break;
    }
    return result;
}

QImage regionImage(platform::GrabResult result) {
    if (std::holds_alternative<platform::GrabCancelled>(result))
        throw HostError(HostError::Code::clipCancelled, "The region was cancelled.");
    // std::get throws when the variant holds another type, so cancellation has to be ruled out
    // first.
    QImage image = std::get<QImage>(std::move(result));
    if (image.isNull()) throw couldNotCapture();
    return image;
}

QImage grabWindow(platform::ScreenGrab& screen, const Front& front) {
    if (!front.windowId) throw HostError(HostError::Code::clipNoWindow, kCouldNotCapture);
    platform::WindowGrab result = screen.grabWindow(*front.windowId);
    if (std::holds_alternative<platform::WindowGone>(result))
        throw HostError(HostError::Code::clipFailed, kWindowClosed);
    if (std::holds_alternative<platform::WindowMinimized>(result))
        throw HostError(HostError::Code::clipFailed, kWindowMinimized);
    QImage image = std::get<QImage>(std::move(result));
    if (image.isNull()) throw HostError(HostError::Code::clipFailed, kScreenshotRefused);
    return image;
}

bool isBrowser(const std::string& bundleId) {
    static constexpr std::array<std::string_view, 17> browsers = {"google-chrome", "google-chrome-beta",
        "google-chrome-unstable", "com.google.Chrome", "chromium", "chromium-browser", "org.chromium.Chromium",
        "microsoft-edge", "microsoft-edge-beta", "brave-browser", "com.brave.Browser", "vivaldi-stable", "opera",
        "firefox", "firefox-esr", "org.mozilla.firefox", "epiphany"};
    std::string_view id = bundleId;
    // An id may carry its file ending: "firefox.desktop" is compared as "firefox". The match is
    // exact and case-sensitive.
    if (id.ends_with(".desktop")) id.remove_suffix(8);
    for (const auto b : browsers)
        if (b == id) return true;
    return false;
}

std::optional<Tab> browserTab(const std::optional<std::string>& bundleId, AXReader& reader) {
    // Checked first, so other programs do not spend the search time here.
    if (!bundleId || !isBrowser(*bundleId)) return std::nullopt;
    const auto page = reader.webArea();
    if (!page) return std::nullopt;
    auto address = AXReader::url(*page);
    // The prefix also accepts "https"; a page with another scheme, such as a local file, gives no
    // tab.
    if (!address || !startsWith(*address, "http")) return std::nullopt;
    std::optional<std::string> title;
    if (auto name = page->name()) {
        std::string trimmed = ClipText::trimSpaces(*name);
        if (!trimmed.empty()) title = std::move(trimmed);
    }
    return Tab{std::move(*address), std::move(title)};
}

std::optional<std::string> finderSelection() { return std::nullopt; }

ClipCapture write(const Front& front, bool region, const QImage& image, const std::filesystem::path& clips,
    const std::string& id, const Readers& readers) {
    ClipCapture capture;
    capture.dir = clips / id;
    if (!platform::PrivateFiles::makeFolder(capture.dir)) throw couldNotCapture();
    const auto screenshot = capture.dir / "screenshot.png";
    try {
        const std::string png = pngBytes(image);
        // Thrown into the handler below, so that a failed encoding removes the folder just as a
        // failed write does.
        if (png.empty()) throw std::system_error(std::make_error_code(std::errc::io_error));
        core::writeFileDurably(screenshot, png, core::FileOps::system());
    } catch (const std::system_error&) {
        capture.discard();
        throw couldNotCapture();
    }
    const auto preview = capture.dir / "preview.jpg";
    const bool previewWritten = writePreview(image, preview);

    ClipSource& source = capture.source;
    // This name also becomes the proposed title when neither the page nor the window gives a
    // usable one.
    source.app = front.app.name.empty() ? "an app" : front.app.name;
    source.bundleId = front.app.bundleId;
    source.kind = region ? "region" : "window";
    capture.appIcon = front.app.icon;
    capture.screenshotPath = screenshot;
    if (previewWritten) capture.previewPath = preview;
    capture.image = image;

    AXReader reader(readers.accessibility, front.app.pid, readers.clock, readers.sleep);
    // Turns true once an address came from the tab or the document; both outrank the web page's
    // own address read near the end.
    bool addressKnown = false;
    if (auto tab = browserTab(source.bundleId, reader)) {
        source.url = tab->url;
        source.pageTitle = tab->title;
        addressKnown = true;
    }
    // Read after browserTab(), whose search may have replaced the focused window with a newer one.
    source.windowTitle = reader.windowTitle();
    if (auto document = reader.document()) {
        if (startsWith(*document, "http")) {
            if (!source.url) source.url = *document;
            addressKnown = true;
        } else {
            source.document = documentPath(*document);
        }
    }
    if (!source.document) source.document = finderSelection();
    source.selection = reader.selectedText();
    if (auto text = reader.pageText(kPageTextLimit)) {
        const auto file = capture.dir / "page-text.txt";
        try {
            core::writeFileDurably(file, *text, core::FileOps::system());
            // Set only after the write succeeded, so path and count are filled together.
            capture.pageTextPath = file;
            capture.pageTextChars = core::text::characterCount(*text);
        } catch (const std::system_error&) {
            // The clip goes on without its page text.
        }
        // pageText() has already searched, so this returns the kept answer without waiting. It
        // serves programs that browserTab() turned away, whose web page can still give a title and
        // address.
        if (const auto page = reader.webArea()) {
            if (!source.pageTitle) source.pageTitle = page->name();
            if (!addressKnown) source.url = AXReader::url(*page);
        }
    }
    // Comes last because the page title may have been filled in only just above.
    capture.interimTitle = interimTitle(source.windowTitle, source.pageTitle, source.app);
    return capture;
}

}  // namespace quillmere::host::ClipCapturer
