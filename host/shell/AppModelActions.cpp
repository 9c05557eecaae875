// Small operations of the model: the "Start when I log in" switch over the desktop's login item,
// going back to pairing from the unpaired screen, and the pairing folder's screens for the setup.
#include "host/shell/AppModel.h"

#include "host/pairing/PairScreen.h"
#include "host/pairing/MisplacedScreen.h"
#include "host/pairing/UnpairedScreen.h"

#include "platform/files/FileManager.h"
#include "platform/process/OneShotRun.h"

namespace quillmere::host {

// An empty configHome, meaning no configured folder, falls back to the home folder's own: with
// home /home/sam the entry goes under /home/sam/.config.
std::shared_ptr<platform::LoginItem> AppModel::autostartEntry(const std::filesystem::path& configHome,
    const std::filesystem::path& home, const std::filesystem::path& executable) {
    return std::make_shared<platform::AutostartEntry>(
        configHome.empty() ? home / ".config" : configHome, "quillmere-host.desktop", "Quillmere", executable);
}

// loginPATH_ is filled by bootstrap() from programsPATH(); until then the lookup gets an empty
// string as its search path.
std::optional<std::filesystem::path> AppModel::nodeProgram() const {
    return CoreProcess::nodeProgram(config_, loginPATH_.value_or(""));
}

std::optional<std::filesystem::path> AppModel::resourceFolder() const {
    auto folder = CoreProcess::resourceFolder();
    std::error_code ec;
    // The error_code overload turns a failed lookup into false instead of an exception, so a
    // missing folder, a plain file and an unreadable path all end as nullopt.
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

platform::OneShotRunner& AppModel::oneShotRunner() { return platform::OneShotRunner::system(); }

platform::FileManager& AppModel::fileManager() { return platform::FileManager::desktop(); }

void AppModel::refreshLaunchAtLogin() {
    // The demo's switch is only what is shown: after the start, the desktop's login item is neither
    // read nor written.
    if (demo_) return;
    const auto status = loginItem_->status();
    // Only enabled shows the switch as on; an item that still needs approval shows as off.
    setLaunchAtLoginShown(status == platform::LoginItem::Status::enabled);
    log_->write("launch at login: status " + std::to_string(static_cast<int>(status)) +
        " (0 not registered, 1 enabled, 2 needs approval, 3 not found)");
}

// The switch is set from the status read back afterwards, not from the wish: if registering fails,
// the error is logged and the switch returns to what the desktop reports.
void AppModel::setLaunchAtLogin(bool on) {
    if (demo_) return setLaunchAtLoginShown(on);
    try {
        on ? loginItem_->registerItem() : loginItem_->unregisterItem();
    } catch (const platform::LoginItemError& e) {
        log_->write(std::string("launch at login: ") + e.what());
    }
    refreshLaunchAtLogin();
}

// Works like setLaunchAtLogin(false), but leaves the demo's shown switch alone and writes no
// status line to the log.
void AppModel::stopLaunchAtLogin() {
    if (demo_) return;
    try {
        loginItem_->unregisterItem();
    } catch (const platform::LoginItemError& e) {
        log_->write(std::string("launch at login: ") + e.what());
    }
    setLaunchAtLoginShown(loginItem_->status() == platform::LoginItem::Status::enabled);
}

// The parent owns the new widget in the Qt way. Screens without a case of their own get the
// PairScreen.
QWidget* AppModel::makeScreen(Screen screen, QWidget* parent) {
    switch (screen) {
    case Screen::unpaired: return new UnpairedScreen(*this, parent);
    case Screen::misplaced: return new MisplacedScreen(parent);
    default: return new PairScreen(*this, parent);
    }
}

// The receiver is the connection's context, so the callback is no longer called once that object
// is destroyed.
void AppModel::watch(QObject* receiver, std::function<void(const QString&)> changed) {
    connect(this, &AppModel::changed, receiver, std::move(changed));
}

void AppModel::retryPairing() {
    setPairingError(std::nullopt);
    startPairing();
}

// The old offer is dropped before startPairing(), so the pairing screen does not go on showing a
// previous code while the new one is fetched.
void AppModel::pairAgain() {
    setFirstRunSetup(false);
    setScreen(Screen::pairing);
    setOffer(std::nullopt);
    startPairing();
}

}  // namespace quillmere::host
