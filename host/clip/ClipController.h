#pragma once
// Where a clip begins and ends: the two hot keys and the menu commands start one capture of the front
// window or of a dragged region, the finished capture shows as a card, the card's result goes to the
// agent runtime as one "clip" command, and failures and the runtime's refusal show as a short toast.
// Main thread only; the capture's files and readers run on a worker and come back by a queued call.
#include "host/HostError.h"
#include "host/clip/ClipCapture.h"
#include "host/clip/ClipCapturer.h"
#include "host/clip/ClipCapturing.h"
#include "host/clip/ClipCardModel.h"
#include "host/clip/ClipControllerHost.h"
#include "host/clip/ClipPanels.h"
#include "platform/accessibility/Accessibility.h"
#include "platform/capture/ScreenGrab.h"
#include "platform/clock/Clock.h"
#include "platform/hotkeys/HotKeys.h"
#include "platform/windows/Windows.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::host {

struct CoreEvent;

// The desktop the controller works on; tests hand it doubles.
struct ClipDesktop {
    std::unique_ptr<platform::HotKeys> hotKeys;
    std::unique_ptr<platform::Windows> windows;
    std::unique_ptr<platform::ScreenGrab> screen;
    // Shared with a running capture's worker, which may outlive the controller.
    std::shared_ptr<platform::Accessibility> accessibility;
    std::unique_ptr<ClipPanels> panels;
    platform::Clock* clock = nullptr;
    // Runs one job off the main thread.
    std::function<void(std::function<void()>)> background;
    // Blocks the worker (the readers' waits).
    AXReader::Sleep sleep;
    std::int64_t ownPid = 0;

    // This desktop's layers, the system clock and the thread pool.
    static ClipDesktop system();
};

class ClipController : public QObject {
    Q_OBJECT
public:
    ClipController(ClipControllerHost& host, ClipDesktop desktop, QObject* parent = nullptr);
    ~ClipController() override;

    void capture(bool region);
    void hotKeyPressed(int id);
    // Takes the runtime's answers for the pending clip and ignores every other event.
    void handle(const CoreEvent& event);
    // The sample card of the "-ClipDemo" launch: shown at once; its add and cancel only close it.
    void demoCapture(const QString& imagePath);

    bool capturing() const { return capturing_; }
    ClipCardModel* card() const { return card_.get(); }
    const std::optional<std::string>& pending() const { return pending_; }

    static constexpr platform::Millis kFailureToast{6000};
    static constexpr platform::Millis kNotConnectedToast{5000};
    static constexpr platform::Millis kRefusedToast{8000};
    // How long windows keep their own contents after our last panel went: past its fade.
    static constexpr platform::Millis kKeepAfterPanels{1000};

private:
    using Outcome = std::variant<ClipCapture, HostError>;
    void write(const ClipCapturer::Front& front, bool region, QImage image, const std::filesystem::path& clips,
        const std::string& id);
    void finish(Outcome outcome, const std::string& id);
    void keepContents();
    void letContentsGo();
    void showCard(ClipCapture capture, const std::string& id);
    void dismissCard();
    void cancelCard();
    void add(ClipCardModel& card, const std::string& id);
    void showToast(const std::string& text, platform::Millis duration);
    void hideToast();
    void failed(const std::string& message);

    ClipControllerHost& host_;
    ClipDesktop desktop_;
    std::unique_ptr<ClipCardModel> card_;
    std::unique_ptr<platform::Timer> toastTimer_;
    std::unique_ptr<platform::Timer> keepTimer_;
    bool toastShown_ = false;
    std::optional<std::string> pending_;
    bool capturing_ = false;
};

}  // namespace quillmere::host
