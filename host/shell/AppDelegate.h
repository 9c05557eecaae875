#pragma once
// The tray program's delegate: owns the tray icon and its menu, the one window (first-run setup
// or settings) that opens on demand, and the clip controller; runs the launch sequence and reads
// the launch arguments. Where the desktop has no tray, the window opens at launch instead, so the
// program is never invisible.

#include "host/settings/HostNavigation.h"
#include "host/shell/AppModel.h"
#include "host/shell/StatusMenu.h"
#include "platform/tasks/TaskScope.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace quillmere::platform {
class SingleInstance;
class TerminationSignals;
}  // namespace quillmere::platform

namespace quillmere::host {

class ClipController;
class SettingsSplitController;
class SetupRoot;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* runningSymbol = "circle.hexagongrid.circle.fill";
    static constexpr const char* idleSymbol = "circle.hexagongrid.fill";

    explicit AppDelegate(std::unique_ptr<AppModel> model, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence; `trayAvailable` is whether the desktop shows tray icons.
    void applicationDidFinishLaunching(bool trayAvailable);
    void applicationShouldHandleReopen();
    // The process's own events: a later copy's reopen request opens the window, an ending signal
    // takes the Quit path.
    void listen(platform::TerminationSignals& endings, platform::SingleInstance* guard);
    void applicationWillTerminate();

    // The status menu's commands (the items' actions call it).
    void perform(MenuCommand command);
    // Quit: the runtime is asked to drain now; half a second later, whether it answered or not,
    // the model's work is ended, and the program ends once that work has unwound (at most
    // settleBound later). The ending signals (SIGTERM, SIGINT, SIGHUP) take this path too.
    void quit();
    static constexpr std::chrono::milliseconds settleBound{1000};
    // The host log's share of the quit: what has not reached the disk by then is dropped and counted.
    static constexpr std::chrono::milliseconds logBound{500};
    // Rebuilds the status menu from the model; runs each time the menu is about to show.
    void buildMenu();
    QMenu* menu() const { return menu_.get(); }
    // How the program ends and how a web address opens; tests replace both.
    std::function<void()> terminateApplication;
    std::function<void(const QUrl&)> openURL;

    void openWindow(std::optional<HostPane> pane = std::nullopt);
    void updateWindowContent(HostPane pane);
    // Demo only: a coloured window behind the host window, for screenshots.
    void showBackdrop();
    QWidget* backdrop() const { return backdrop_; }

    AppModel& model() { return *model_; }
    HostNavigation& nav() { return *nav_; }
    QMainWindow* window() const { return window_; }
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    ClipController* clip() const { return clip_.get(); }
    Updater* updater() const { return updater_.get(); }
    // The symbol the tray icon shows (runningSymbol or idleSymbol).
    QString statusSymbol() const { return statusSymbol_; }
    // Whether the window shows the settings (true) or the first-run setup.
    bool showsSettings() const;
    // Whether a toolbar shows under the window's title (never: it would stand empty).
    bool hasToolbar() const;
    int windowOpenings() const { return openings_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void readLaunchArguments();
    void applyCoreState();
    void later(std::chrono::milliseconds delay, std::function<void()> action);

    std::unique_ptr<AppModel> model_;
    std::unique_ptr<HostNavigation> nav_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> menu_;
    QPointer<QMainWindow> window_;
    QPointer<QWidget> backdrop_;
    QPointer<SetupRoot> setupContent_;
    QPointer<SettingsSplitController> settingsContent_;
    std::unique_ptr<SleepWatcher> sleepWatcher_;
    std::unique_ptr<NetworkWatcher> networkWatcher_;
    std::unique_ptr<ClipController> clip_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<UpdateControl> updateControl_;  // the settings' hold on a started updater
    std::vector<std::unique_ptr<platform::Timer>> timers_;
    void finishQuit();
    void endApplication();
    bool quitting_ = false;
    bool ended_ = false;
    // Owns the wait for the model's work to unwind at quit.
    platform::TaskScope tasks_;
    bool lastWindowWanted_ = false;
    bool launched_ = false;
    QString statusSymbol_ = idleSymbol;
    int openings_ = 0;
};

}  // namespace quillmere::host
