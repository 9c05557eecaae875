/*
 * Sends checks to an update driver, daily or on request, and turns its answers into the model's
 * update state. start() must succeed before any timer exists. From then on each check sets
 * checkRunning_, and an answer of nothing found, an abort or a ready update clears it. A found
 * update leaves the flag set and moves the state to Downloading, so the flag and the state
 * together hold the timer back. Every answer tests the lifetime object before it touches the
 * model.
 */
#include "host/updates/Updater.h"

#include "host/BuildSettings.h"
#include "platform/updater/FeedUpdateDriver.h"
#include "platform/instance/SingleInstance.h"
#include "platform/updater/UpdateInstaller.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

namespace quillmere::host {

namespace {

// Without an application object there is no thread to compare with, so the check passes.
bool onMainThread() {
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// "Debian GNU/Linux 12" gives "12": the minimum system versions of the feed name the release.
std::optional<std::string> systemRelease() {
    const auto text = HostConfig::osVersion();
    const auto space = text.find_last_of(' ');
    auto last = space == std::string::npos ? text : text.substr(space + 1);
    // "Arch Linux" yields "Linux", which is no release number, so the result is empty. An empty
    // version text ends here too.
    if (last.empty() || last.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return last;
}

}  // namespace

Updater::Updater(UpdaterHost& model, QObject* lifetime, std::unique_ptr<platform::UpdateDriver> driver,
    const HostConfig& config, HostLog& log, platform::Clock& clock)
    : model_(model), lifetime_(lifetime), driver_(std::move(driver)), config_(config), log_(log), clock_(&clock) {
    driver_->delegate = this;
}

// The driver is destroyed only after this body, as a member, so its pointer back here is cleared
// first.
Updater::~Updater() { driver_->delegate = nullptr; }

std::unique_ptr<platform::UpdateDriver> Updater::desktopDriver(const std::filesystem::path& executable) {
    platform::FeedUpdateDriver::Options options;
    options.feed = BuildSettings::updateFeed;
    options.key = platform::UpdateSignature::publicKeyFromBase64(BuildSettings::updatePublicKey);
    options.currentVersion = HostConfig::appVersion();
    options.systemVersion = systemRelease();
    options.prefix = platform::UpdateInstaller::prefixOf(executable);
    options.relaunch = [executable] {
        // The new copy waits for this one's single-instance guard instead of handing it a reopen
        // request while it quits.
        QProcess successor;
        successor.setProgram(QString::fromStdString(executable.string()));
        // Drops the program name, which setProgram already supplies.
        successor.setArguments(QCoreApplication::arguments().mid(1));
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromUtf8(platform::SingleInstance::successorVariable), QStringLiteral("1"));
        successor.setProcessEnvironment(environment);
        // Detached, so the new process outlives both this local object and the process that quits
        // next.
        successor.startDetached();
        QCoreApplication::quit();
    };
    return std::make_unique<platform::FeedUpdateDriver>(std::move(options));
}

// model_ is a plain reference and cannot tell that its object has gone; the QPointer turns null by
// itself.
bool Updater::modelGone() const { return !lifetime_; }

void Updater::start() {
    try {
        driver_->start();
    } catch (const platform::UpdateError& e) {
        if (!modelGone()) log_.write(std::string("updater would not start: ") + e.what());
        // started_ stays false here, which keeps restartSchedule() without effect.
        return;
    }
    started_ = true;
    // Set before the call: an answer given inside it clears the flag, and setting it afterwards
    // would block the schedule.
    checkRunning_ = true;
    driver_->checkInBackground();
    armDaily();
}

void Updater::armDaily() {
    QPointer<Updater> self(this);
    daily_ = clock_->start(
        checkInterval,
        [self] {
            if (self) self->scheduledCheck();
        },
        true);
}

void Updater::scheduledCheck(bool restarted) {
    // A restart's check is asked for even while one runs: the machinery drops it then.
    if (modelGone() || (checkRunning_ && !restarted)) return;
    // The state holds back a restart's check as well. Idle and Failed let it through, so a failed
    // update is looked for again the next day.
    const auto& state = model_.update().value;
    if (std::holds_alternative<UpdateState::WaitingForDrain>(state) ||
        std::holds_alternative<UpdateState::Downloading>(state) ||
        std::holds_alternative<UpdateState::Installing>(state) || std::holds_alternative<UpdateState::Checking>(state))
        return;
    checkRunning_ = true;
    driver_->checkInBackground();
}

void Updater::restartSchedule(platform::Clock& clock) {
    if (!started_) return;
    clock_ = &clock;
    // The old daily timer ends now and the new one is armed when the delayed check fires: a
    // restart at 12:00:00 checks at 12:00:01, then at 12:00:01 the next day.
    daily_.reset();
    QPointer<Updater> self(this);
    restart_ = clock.start(restartDelay, [self] {
        if (!self) return;
        self->scheduledCheck(true);
        self->armDaily();
    });
}

void Updater::checkNow() {
    if (!modelGone()) {
        const auto& state = model_.update().value;
        if (std::holds_alternative<UpdateState::WaitingForDrain>(state) ||
            std::holds_alternative<UpdateState::Downloading>(state) ||
            std::holds_alternative<UpdateState::Installing>(state))
            return;
        model_.setUpdate(UpdateState{UpdateState::Checking{}});
    }
    if (started_) checkRunning_ = true;
    driver_->checkInBackground();
}

std::optional<std::string> Updater::feedAddress() {
    Q_ASSERT(onMainThread());
    if (!config_.appcastOverride) return std::nullopt;
    return config_.appcastOverride->toString().toStdString();
}

std::set<std::string> Updater::allowedChannels() {
    Q_ASSERT(onMainThread());
    if (modelGone()) return {};
    const auto value = model_.userDefaults().valueForKey(betaChannelKey);
    // Only a stored boolean true counts; the text "true" and the number 1 give no boolean.
    const auto on = value ? value->boolValue() : std::nullopt;
    if (on && *on) return {"beta"};
    return {};
}

void Updater::didFindValidUpdate(const platform::AppcastItem& item) {
    Q_ASSERT(onMainThread());
    if (modelGone()) return;
    log_.write("update found: " + item.displayVersion + " (" + item.version + ")");
    model_.setUpdate(UpdateState{UpdateState::Downloading{}});
}

void Updater::didNotFindUpdate() {
    Q_ASSERT(onMainThread());
    checkRunning_ = false;
    if (modelGone()) return;
    // Only checkNow() sets Checking, so a background check that finds nothing leaves a Failed text
    // in place.
    if (std::holds_alternative<UpdateState::Checking>(model_.update().value))
        model_.setUpdate(UpdateState{UpdateState::Idle{}});
}

void Updater::didAbort(const platform::UpdateError& error) {
    Q_ASSERT(onMainThread());
    checkRunning_ = false;
    if (modelGone()) return;
    log_.write(std::string("update check ended: ") + error.what());
    const auto& state = model_.update().value;
    if (std::holds_alternative<UpdateState::Idle>(state) || std::holds_alternative<UpdateState::Checking>(state) ||
        std::holds_alternative<UpdateState::Failed>(state)) {
        model_.setUpdate(UpdateState{UpdateState::Idle{}});
        return;
    }
    // Read before setUpdate(), since `state` refers into the value that call replaces.
    const bool wasDownloading = std::holds_alternative<UpdateState::Downloading>(state);
    if (error.code == platform::UpdateError::Code::installationCanceled)
        model_.setUpdate(UpdateState{UpdateState::Idle{}});
    else
        model_.setUpdate(UpdateState{UpdateState::Failed{error.what()}});
    // While Downloading, the model has not been given an install action yet; in later states it
    // may hold one and has to let go of it.
    if (!wasDownloading) model_.abandonUpdate();
}

bool Updater::willInstallOnQuit(const platform::AppcastItem& item, std::function<void()> installNow) {
    Q_ASSERT(onMainThread());
    // From here on only the model's state holds the schedule back.
    checkRunning_ = false;
    if (modelGone()) return false;
    model_.updateDownloaded(item.displayVersion, std::move(installNow));
    return true;
}

}  // namespace quillmere::host
