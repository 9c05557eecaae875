#include "host/shell/AppDelegate.h"
#include "core/documents/Zones.h"

#include "host/clip/ClipController.h"
#include "host/pairing/PhraseSheet.h"
#include "host/settings/SettingsSplitController.h"
#include "host/settings/SetupRoot.h"
#include "host/views/Views.h"

#include "host/clip/ClipPalette.h"

#include "platform/images/AppIcons.h"
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QIcon>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

#include <charconv>
#include <cmath>
#include <utility>
#include <limits>
#include <string_view>

namespace quillmere::host {

using namespace std::chrono_literals;

namespace {

constexpr QSize windowSize(780, 560);

// The whole text as a decimal integer with an optional sign; spaces or any other character, or a
// value out of range, make it no number.
std::optional<long long> decimalInteger(const std::string& text) {
    std::string_view digits(text);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    unsigned long long magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    constexpr auto max = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(magnitude);
    return static_cast<long long>(magnitude);
}

// A palette whose disabled texts all but vanish on their ground (some styles draw them a shade
// off the button colour) gets dimmed texts that still show: the enabled text, part way toward
// the ground. Palettes whose disabled texts show already stay as they are.
QPalette withVisibleDisabledTexts(QPalette p) {
    for (const auto& [role, groundRole] : {std::pair{QPalette::ButtonText, QPalette::Button},
             std::pair{QPalette::WindowText, QPalette::Window}, std::pair{QPalette::Text, QPalette::Base}}) {
        const QColor ground = p.color(QPalette::Disabled, groundRole);
        if (Views::contrastRatio(p.color(QPalette::Disabled, role), ground) >= 2.5) continue;
        const QColor text = p.color(QPalette::Active, role);
        constexpr double towardGround = 0.45;
        p.setColor(QPalette::Disabled, role,
            QColor::fromRgbF(float(text.redF() + (ground.redF() - text.redF()) * towardGround),
                float(text.greenF() + (ground.greenF() - text.greenF()) * towardGround),
                float(text.blueF() + (ground.blueF() - text.blueF()) * towardGround)));
    }
    return p;
}

// Push buttons with room beside their text: the desktop styles draw a text button barely wider
// than its text, so a short label ("Manage…") seems to touch its border.
class RoomyButtons final : public Views::ReadableStyle {
public:
    static constexpr int sidePadding = 8;
    using Views::ReadableStyle::ReadableStyle;
    QSize sizeFromContents(
        ContentsType type, const QStyleOption* option, const QSize& contents, const QWidget* widget) const override {
        QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        if (type == CT_PushButton)
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
                button && !button->text.isEmpty() && !(button->features & QStyleOptionButton::Flat))
                size.rwidth() += 2 * sidePadding;
        return size;
    }
};

// What the general pane may do with the delegate's updater.
class DelegateUpdates final : public UpdateControl {
public:
    DelegateUpdates(Updater& updater, platform::Clock& clock) : updater_(updater), clock_(clock) { }
    void checkNow() override { updater_.checkNow(); }
    void restartSchedule() override { updater_.restartSchedule(clock_); }

private:
    Updater& updater_;
    platform::Clock& clock_;
};

}  // namespace

AppDelegate::AppDelegate(std::unique_ptr<AppModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model)), nav_(std::make_unique<HostNavigation>()) {
    terminateApplication = [] { QCoreApplication::quit(); };
    openURL = [this](const QUrl& url) {
        if (QDesktopServices::openUrl(url)) return;
        // Nothing here opens web links: say where to go rather than do nothing.
        if (statusItem_ && statusItem_->isVisible())
            statusItem_->showMessage(QStringLiteral("Quillmere"), Views::noOpenerText(url));
    };
}

AppDelegate::~AppDelegate() {
    if (backdrop_) delete backdrop_.data();
    if (window_) delete window_.data();
}

namespace {
class GradientBackdrop final : public QWidget {
public:
    GradientBackdrop() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) { }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        const QColor colours[] = {QColor(255, 105, 180), QColor(255, 165, 0), QColor(255, 220, 0), QColor(60, 179, 113),
            QColor(30, 144, 255), QColor(148, 0, 211)};
        for (int i = 0; i < 6; ++i) g.setColorAt(i / 5.0, colours[i]);
        p.fillRect(rect(), g);
    }
};
}  // namespace

void AppDelegate::showBackdrop() {
    if (!window_) return;
    if (!backdrop_) backdrop_ = new GradientBackdrop;
    backdrop_->setGeometry(window_->frameGeometry().adjusted(-60, -60, 60, 60));
    backdrop_->show();
    backdrop_->stackUnder(window_);
    window_->raise();
}

void AppDelegate::later(std::chrono::milliseconds delay, std::function<void()> action) {
    QPointer<AppDelegate> self(this);
    timers_.push_back(model_->clock().start(delay, [self, action = std::move(action)] {
        if (self) action();
    }));
}

void AppDelegate::applicationDidFinishLaunching(bool trayAvailable) {
    if (model_->hasEnvironment("XCTestConfigurationFilePath")) return;
    launched_ = true;
    updater_ = std::make_unique<Updater>(model_->updaterHost(), model_.get(),
        Updater::desktopDriver(model_->executablePath()), model_->config(), model_->log(), model_->clock());
    if (auto* source = model_->sleepSource())
        sleepWatcher_ = std::make_unique<SleepWatcher>(*model_, model_.get(), *source);
    if (auto* source = model_->networkSource())
        networkWatcher_ = std::make_unique<NetworkWatcher>(*model_, model_.get(), *source, model_->clock());

    if (!dynamic_cast<RoomyButtons*>(QApplication::style())) QApplication::setStyle(new RoomyButtons);
    // Every window of the program carries its icon, and its disabled controls stay visible.
    QApplication::setWindowIcon(platform::AppIcons::applicationIcon());
    if (const QPalette visible = withVisibleDisabledTexts(qApp->palette()); visible != qApp->palette())
        qApp->setPalette(visible);
    statusItem_ = std::make_unique<QSystemTrayIcon>();
    // The tray's ink follows the panel: the desktop's colour scheme, else the palette.
    connect(&ClipAppearance::shared(), &ClipAppearance::changed, this, [this] { applyCoreState(); });
    statusItem_->setToolTip(QStringLiteral("Quillmere"));
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, &AppDelegate::buildMenu);
    statusItem_->setContextMenu(menu_.get());
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    applyCoreState();
    if (trayAvailable) statusItem_->show();

    connect(model_.get(), &AppModel::changed, this, [this](const QString& field) {
        if (field == QLatin1String("windowWanted")) {
            const bool wanted = model_->windowWanted();
            if (wanted != lastWindowWanted_) {
                lastWindowWanted_ = wanted;
                if (wanted) {
                    QPointer<AppDelegate> self(this);
                    QTimer::singleShot(0, this, [self] {
                        if (self) self->openWindow();
                    });
                }
            }
        } else if (field == QLatin1String("core")) {
            applyCoreState();
        } else if ((field == QLatin1String("screen") || field == QLatin1String("firstRunSetup")) && window_) {
            updateWindowContent(nav_->pane());
        }
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);

    if (model_->hasArgument("-DemoState")) {
        if (model_->hasArgument("-DemoDark")) qApp->setPalette(Views::demoDarkPalette());
        model_->seedDemoState();
    } else {
        model_->start();
        if (model_->screen() != Screen::misplaced) updater_->start();
    }
    clip_ = std::make_unique<ClipController>(*model_, ClipDesktop::system());
    QPointer<AppDelegate> self(this);
    model_->supervisor().onClipEvent = [self](const CoreEvent& event) {
        if (self && self->clip_) self->clip_->handle(event);
    };
    readLaunchArguments();

    // Without a tray there is no other way in: show the window.
    if (!trayAvailable) openWindow();
}

void AppDelegate::readLaunchArguments() {
    const auto& args = model_->arguments();
    auto valueOf = [&](const std::string& flag) -> std::optional<std::string> {
        auto it = std::find(args.begin(), args.end(), flag);
        if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
        return *std::next(it);
    };
    if (auto n = valueOf("-SettingsTab")) {
        if (const auto value = decimalInteger(*n)) {
            constexpr HostPane tabs[] = {
                HostPane::general, HostPane::tools, HostPane::general, HostPane::subscriptions};
            nav_->setPane(tabs[std::clamp<long long>(*value, 0, 3)]);
        }
    }
    if (auto name = valueOf("-Pane"))
        if (auto pane = hostPaneFromString(QString::fromStdString(*name))) nav_->setPane(*pane);
    if (model_->hasArgument("-DemoSettings")) nav_->setPane(HostPane::subscriptions);
    if (model_->hasArgument("-ShowSettings")) openWindow();
    if (model_->hasArgument("-Reload")) later(8s, [this] { model_->requestReload(); });
    if (auto path = valueOf("-ClipDemo"))
        if (clip_) clip_->demoCapture(QString::fromStdString(*path));
    if (model_->hasArgument("-DemoBackdrop") && model_->demo()) later(300ms, [this] { showBackdrop(); });
    if (model_->hasArgument("-ShowMenu"))
        later(2s, [this] {
            if (menu_) menu_->popup(QCursor::pos());
        });
}

void AppDelegate::applyCoreState() {
    const bool running = model_->core().isRunning();
    statusSymbol_ = running ? runningSymbol : idleSymbol;
    if (statusItem_) statusItem_->setIcon(platform::AppIcons::trayIcon(running, ClipAppearance::shared().dark()));
}

void AppDelegate::buildMenu() {
    model_->recheckIfStale();
    const auto items = StatusMenu::items(model_->statusFacts(), QLocale::system(), core::Zones::deviceId());
    QPointer<AppDelegate> self(this);
    StatusMenu::fill(*menu_, items, [self](MenuCommand command) {
        if (self) self->perform(command);
    });
}

void AppDelegate::perform(MenuCommand command) {
    const bool settings = StatusRules::showsSettings(model_->statusFacts());
    switch (command) {
    case MenuCommand::none: break;
    case MenuCommand::statusAction:
        if (settings) {
            if (model_->needsSubscription()) model_->recheckIfStale();
            openWindow(HostPane::subscriptions);
        } else {
            openWindow();
        }
        break;
    case MenuCommand::subscriptionAction: openWindow(HostPane::subscriptions); break;
    case MenuCommand::openQuillmere: openURL(model_->config().webBase); break;
    case MenuCommand::reloadAction: model_->requestReload(); break;
    case MenuCommand::clipWindow:
    case MenuCommand::clipRegion: {
        const bool region = command == MenuCommand::clipRegion;
        later(350ms, [this, region] {
            if (clip_) clip_->capture(region);
        });
        break;
    }
    case MenuCommand::fakeRun: model_->coreProcess().send(CoreCommand::FakeRun{.seconds = 30}); break;
    case MenuCommand::quit: quit(); break;
    case MenuCommand::showWindowAction:
    case MenuCommand::openSettings: openWindow(); break;
    case MenuCommand::tryAgain: model_->retryKeys(); break;
    }
}

void AppDelegate::quit() {
    model_->supervisor().drainReasons().insert("quit");
    model_->coreProcess().send(CoreCommand::Drain{.mode = CoreCommand::DrainMode::now, .reason = "quit"});
    later(500ms, [this] { finishQuit(); });
}

void AppDelegate::finishQuit() {
    if (quitting_) return;
    quitting_ = true;
    // Ended while every object still lives, so no coroutine is left suspended when they go. The
    // keychain's call in flight is given up (a prompt no longer keeps the host), and every call
    // waiting answers that the host is quitting, so the work waiting for them unwinds in the wait
    // below.
    model_->endWork();
    model_->keychain().queue()->stop();
    if (model_->runningTasks() == 0) return endApplication();
    later(settleBound, [this] { endApplication(); });
    tasks_.start([](AppDelegate* self) -> QCoro::Task<> {
        co_await self->model_->settled();
        self->endApplication();
    }(this));
}

void AppDelegate::endApplication() {
    if (ended_) return;
    ended_ = true;
    terminateApplication();
}

void AppDelegate::applicationShouldHandleReopen() { openWindow(); }

void AppDelegate::listen(platform::TerminationSignals& endings, platform::SingleInstance* guard) {
    connect(&endings, &platform::TerminationSignals::received, this, [this] { quit(); });
    if (guard)
        connect(guard, &platform::SingleInstance::reopenRequested, this, [this] { applicationShouldHandleReopen(); });
}

void AppDelegate::applicationWillTerminate() {
    // A quit that did not come through quit() (the last window closed, an update's relaunch).
    model_->endWork();
    model_->keychain().queue()->stop();
    // The runtime finishes on its closed input. The process waits for that (up to the stop
    // grace, then asks it to terminate), because once the host is gone the parent-death signal
    // would cut the runtime short.
    QPointer<platform::ChildProcess> child = model_->coreProcess().process();
    model_->coreProcess().stop();
    if (child && child->running() && !child->waitForExited(int(CoreProcess::stopGrace / 1ms))) {
        child->terminate();
        if (child) child->waitForExited(int(CoreProcess::killGrace / 1ms));
    }
    // Delivers the runtime's exit to the model, so the log tells how it ended.
    QCoreApplication::sendPostedEvents();
    model_->power().release();
    model_->log().flush(logBound);
}

void AppDelegate::openWindow(std::optional<HostPane> pane) {
    if (pane) nav_->setPane(*pane);
    if (!window_) {
        window_ = new QMainWindow;
        window_->setWindowTitle(QStringLiteral("Quillmere"));
        window_->setFixedSize(windowSize);
        window_->installEventFilter(this);
        // No toolbar: with nothing on it, a toolbar is only an empty strip under the title.
        auto* stack = new QStackedWidget(window_);
        window_->setCentralWidget(stack);
        connect(nav_.get(), &HostNavigation::paneChanged, this, [this](HostPane p) { updateWindowContent(p); });
        updateWindowContent(nav_->pane());
        if (auto* screen = QGuiApplication::primaryScreen())
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    ++openings_;
    window_->show();
    window_->raise();
    window_->activateWindow();
}

bool AppDelegate::showsSettings() const {
    if (!window_) return false;
    auto* stack = qobject_cast<QStackedWidget*>(window_->centralWidget());
    return stack && settingsContent_ && stack->currentWidget() == settingsContent_;
}

bool AppDelegate::hasToolbar() const {
    if (!window_) return false;
    for (auto* bar : window_->findChildren<QToolBar*>())
        if (bar->isVisibleTo(window_)) return true;
    return false;
}

void AppDelegate::updateWindowContent(HostPane pane) {
    if (!window_) return;
    auto* stack = qobject_cast<QStackedWidget*>(window_->centralWidget());
    const bool settings =
        (model_->screen() == Screen::checks || model_->screen() == Screen::ready) && !model_->firstRunSetup();
    QWidget* chosen = nullptr;
    if (settings) {
        if (!settingsContent_) {
            // The general pane gets the updater only once it runs (never in demo mode, for a copy the
            // package manager updates, or a build without a signing key).
            if (updater_ && updater_->started() && !updateControl_)
                updateControl_ = std::make_unique<DelegateUpdates>(*updater_, model_->clock());
            settingsContent_ = new SettingsSplitController(*model_, *nav_, updateControl_.get(), stack);
            stack->addWidget(settingsContent_);
        }
        chosen = settingsContent_;
    } else {
        if (!setupContent_) {
            QPointer<AppDelegate> self(this);
            setupContent_ = new SetupRoot(
                *model_, *nav_,
                [self] {
                    if (self && self->window_) self->window_->close();
                },
                stack);
            stack->addWidget(setupContent_);
        }
        chosen = setupContent_;
    }
    if (stack->currentWidget() != chosen) {
        stack->setCurrentWidget(chosen);
        window_->setFixedSize(windowSize);
    }
    window_->setWindowTitle(settings ? paneTitle(pane) : QStringLiteral("Quillmere"));
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && window_ && watched == window_.data()) {
        // Closing only hides the window; the next request opens the same one again.
        model_->setWindowWanted(false);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quillmere::host
