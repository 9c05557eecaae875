#include "host/clip/ClipController.h"

#include "host/HostError.h"
#include "host/clip/ClipAppIcon.h"
#include "host/clip/ClipId.h"
#include "host/core-link/CoreEvent.h"
#include "platform/files/PrivateFiles.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>

#include <thread>

namespace quillmere::host {

ClipDesktop ClipDesktop::system() {
    ClipDesktop desktop;
    desktop.hotKeys = platform::HotKeys::desktop();
    desktop.windows = platform::Windows::desktop();
    desktop.screen = platform::ScreenGrab::desktop();
    desktop.accessibility = platform::Accessibility::desktop();
    desktop.panels = ClipPanels::floating();
    desktop.clock = &platform::Clock::system();
    desktop.background = [](std::function<void()> job) { QThreadPool::globalInstance()->start(std::move(job)); };
    desktop.sleep = [](platform::Millis d) { std::this_thread::sleep_for(d); };
    desktop.ownPid = QCoreApplication::applicationPid();
    return desktop;
}

ClipController::ClipController(ClipControllerHost& host, ClipDesktop desktop, QObject* parent)
    : QObject(parent), host_(host), desktop_(std::move(desktop)) {
    QPointer<ClipController> self(this);
    desktop_.hotKeys->install(
        [self](int id) {
            if (self) self->hotKeyPressed(id);
        },
        [self](const std::string& line) {
            if (self) self->host_.clipLog(line);
        });
}

ClipController::~ClipController() {
    toastTimer_.reset();
    keepTimer_.reset();
    if (desktop_.panels) {
        desktop_.panels->closeCard();
        desktop_.panels->hideToast();
    }
}

void ClipController::hotKeyPressed(int id) {
    const bool region = id == 2;
    if (card_) {
        const ClipCapture open = card_->capture();
        dismissCard();
        open.discard();
    }
    capture(region);
}

void ClipController::capture(bool region) {
    if (!host_.clipPaired()) {
        host_.clipRequestWindow();
        return;
    }
    if (capturing_) return;
    // A desktop that shows no program its windows (a Wayland-only session) can capture nothing; the
    // menu command says so rather than doing nothing.
    if (!desktop_.windows->available()) {
        failed(ClipCapturer::kCouldNotCapture);
        return;
    }
    const auto front = ClipCapturer::front(*desktop_.windows, desktop_.ownPid);
    if (!front) return;
    capturing_ = true;
    if (!desktop_.accessibility->trusted(false)) desktop_.accessibility->trusted(true);
    const std::filesystem::path clips = host_.clipWorkFolder() / "clips";
    const std::string id = makeClipId();
    host_.clipLog(std::string("clip: capturing ") + (region ? "a region" : "the front window") + " of " +
        front->app.bundleId.value_or("?"));

    // The grab talks to the display, so it runs here; the files and the readers run on the worker.
    // None of our own panels goes into it (a card still fading out, a toast): a window's own
    // contents are read, and for a region they leave the screen first and the display is painted
    // again where they were before the picture is taken.
    desktop_.screen->clearForGrab(desktop_.panels->windowsShown(), region ? std::nullopt : front->windowId,
        [this] { desktop_.panels->hideForGrab(); });
    if (!region) {
        QImage image;
        std::optional<HostError> failure;
        {
            // Our panels come back however the grab ends, a failure of any kind included.
            const auto showAgain = qScopeGuard([this] { desktop_.panels->showAfterGrab(); });
            try {
                image = ClipCapturer::grabWindow(*desktop_.screen, *front);
            } catch (const HostError& error) {
                failure = error;
            }
        }
        if (failure) {
            finish(std::move(*failure), id);
            return;
        }
        write(*front, false, std::move(image), clips, id);
        return;
    }
    // The selection answers from the event loop once the user has dragged or pressed Escape; until
    // then this returns and the host goes on (a capture stays under way, so keys start no other).
    QPointer<ClipController> self(this);
    auto selected = [self, front = *front, clips, id](platform::GrabResult result) {
        if (!self) return;
        self->desktop_.panels->showAfterGrab();
        QImage image;
        try {
            image = ClipCapturer::regionImage(std::move(result));
        } catch (const HostError& error) {
            self->finish(error, id);
            return;
        }
        self->write(front, true, std::move(image), clips, id);
    };
    try {
        desktop_.screen->grabRegion(std::move(selected));
    } catch (const std::exception&) {
        desktop_.panels->showAfterGrab();
        finish(HostError(HostError::Code::clipFailed, ClipCapturer::kCouldNotCapture), id);
    }
}

void ClipController::write(const ClipCapturer::Front& front, bool region, QImage image,
    const std::filesystem::path& clips, const std::string& id) {
    QPointer<ClipController> self(this);
    desktop_.background([self, front, region, image = std::move(image), clips, id,
                            accessibility = desktop_.accessibility, clock = desktop_.clock, sleep = desktop_.sleep] {
        const ClipCapturer::Readers readers{*accessibility, *clock, sleep};
        Outcome outcome = HostError(HostError::Code::clipFailed, ClipCapturer::kCouldNotCapture);
        try {
            outcome = ClipCapturer::write(front, region, image, clips, id, readers);
        } catch (const HostError& error) {
            outcome = error;
        } catch (const std::exception&) {
            // Any other failure shows the generic sentence set above.
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, outcome = std::move(outcome), id]() mutable {
                if (self) {
                    self->finish(std::move(outcome), id);
                } else if (const auto* capture = std::get_if<ClipCapture>(&outcome)) {
                    capture->discard();
                }
            },
            Qt::QueuedConnection);
    });
}

void ClipController::finish(Outcome outcome, const std::string& id) {
    capturing_ = false;
    if (auto* capture = std::get_if<ClipCapture>(&outcome)) {
        showCard(std::move(*capture), id);
        return;
    }
    const HostError& error = std::get<HostError>(outcome);
    if (error.code() == HostError::Code::clipCancelled) return;
    failed(error.code() == HostError::Code::clipFailed ? error.message() : ClipCapturer::kCouldNotCapture);
}

void ClipController::failed(const std::string& message) {
    host_.clipLog("clip: capture failed: " + message);
    showToast(message, kFailureToast);
}

void ClipController::showCard(ClipCapture capture, const std::string& id) {
    // A card still open (a menu capture does not close it first) is given up with its folder, as a
    // hot key does, so no capture folder is left that nothing will ever send.
    if (card_) {
        const ClipCapture earlier = card_->capture();
        dismissCard();
        earlier.discard();
    }
    card_ = std::make_unique<ClipCardModel>(std::move(capture), host_.clipDefaults());
    QPointer<ClipController> self(this);
    card_->onCancel = [self] {
        if (self) self->cancelCard();
    };
    card_->onAdd = [self, id](ClipCardModel& card) {
        if (self) self->add(card, id);
    };
    keepContents();
    desktop_.panels->showCard(*card_, true);
}

void ClipController::dismissCard() {
    if (!card_) return;
    desktop_.panels->closeCard();
    // The model may be the caller (its add or cancel); it goes once the call has returned.
    card_.release()->deleteLater();
    letContentsGo();
}

void ClipController::keepContents() {
    keepTimer_.reset();
    desktop_.screen->keepContents(true);
}

void ClipController::letContentsGo() {
    if (card_ || toastShown_) return;
    // Not before the panels' fades are over: they still cover what is under them.
    QPointer<ClipController> self(this);
    keepTimer_ = desktop_.clock->start(kKeepAfterPanels, [self] {
        if (self && !self->card_ && !self->toastShown_) self->desktop_.screen->keepContents(false);
    });
}

void ClipController::cancelCard() {
    if (!card_) return;
    const ClipCapture capture = card_->capture();
    dismissCard();
    capture.discard();
}

void ClipController::add(ClipCardModel& card, const std::string& id) {
    if (host_.clipCoreRunning()) {
        pending_ = id;
        host_.clipSend(card.clipCommand(id));
        dismissCard();
        return;
    }
    card.setAdding(false);
    showToast("Quillmere is not connected yet. Try again in a moment.", kNotConnectedToast);
}

void ClipController::handle(const CoreEvent& event) {
    if (const auto* failed = std::get_if<CoreEvent::ClipFailed>(&event.value)) {
        if (!pending_ || *pending_ != failed->id) return;
        pending_.reset();
        host_.clipLog("clip: the core could not add it");
        showToast(failed->reason, kRefusedToast);
    } else if (const auto* clipped = std::get_if<CoreEvent::Clipped>(&event.value)) {
        if (pending_ && *pending_ == clipped->id) pending_.reset();
    }
}

void ClipController::showToast(const std::string& text, platform::Millis duration) {
    toastTimer_.reset();
    keepContents();
    desktop_.panels->showToast(text);
    toastShown_ = true;
    QPointer<ClipController> self(this);
    toastTimer_ = desktop_.clock->start(duration, [self] {
        if (self) self->hideToast();
    });
}

void ClipController::hideToast() {
    if (toastTimer_) toastTimer_->cancel();
    if (!toastShown_) return;
    toastShown_ = false;
    desktop_.panels->hideToast();
    letContentsGo();
}

void ClipController::demoCapture(const QString& imagePath) {
    const std::filesystem::path demo = host_.clipWorkFolder() / "clips" / "demo";
    platform::PrivateFiles::makeFolder(demo);
    ClipCapture capture;
    capture.source = ClipSource{.app = "Google Chrome",
        .bundleId = "google-chrome",
        .windowTitle = "Quarterly numbers - sam@example.com - Example Mail - Google Chrome - Sam Doe",
        .url = "https://mail.example.com/mail/u/0/#inbox/message-1",
        .pageTitle = "Quarterly numbers",
        .selection = "The third quarter closed above the plan.",
        .kind = "window"};
    capture.interimTitle =
        ClipCapturer::interimTitle(capture.source.windowTitle, capture.source.pageTitle, capture.source.app);
    capture.dir = demo;
    capture.screenshotPath = std::filesystem::path(imagePath.toStdString());
    QImageReader reader(imagePath);
    capture.image = reader.read();
    capture.appIcon = ClipAppIcon::installed(*capture.source.bundleId);
    capture.pageTextChars = 11040;
    if (card_) dismissCard();
    card_ = std::make_unique<ClipCardModel>(std::move(capture), host_.clipDefaults());
    QPointer<ClipController> self(this);
    card_->onCancel = [self] {
        if (self) self->dismissCard();
    };
    card_->onAdd = [self](ClipCardModel&) {
        if (self) self->dismissCard();
    };
    keepContents();
    desktop_.panels->showCard(*card_, false);
}

}  // namespace quillmere::host
