#pragma once
// The host's thin wrapper over its update machinery: it chooses the feed (the loopback test set's
// override, else the build's) and the channels offered ("beta" when the user default "betaChannel"
// is on), starts the machinery with a background check, offers the settings window a check now,
// and turns the machinery's reports into the model's update state. It never lets the machinery
// install by itself: a ready update's install action goes to the model, which drains first.

#include "host/core-link/CoreState.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostLog.h"
#include "platform/clock/Clock.h"
#include "platform/updater/UpdateDriver.h"

#include "core/documents/Ulid.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace quillmere::host {

// What the wrapper drives in its owner.
class UpdaterHost {
public:
    virtual const UpdateState& update() const = 0;
    virtual void setUpdate(UpdateState value) = 0;
    virtual void updateDownloaded(const std::string& version, std::function<void()> install) = 0;
    virtual void abandonUpdate() = 0;
    // The standard user defaults ("betaChannel").
    virtual core::DefaultsStore& userDefaults() = 0;

protected:
    ~UpdaterHost() = default;
};

class Updater final : public QObject, private platform::UpdateDriverDelegate {
    Q_OBJECT
public:
    static constexpr const char* betaChannelKey = "betaChannel";

    // How often the schedule checks, and how long after a restart of the schedule its check comes.
    static constexpr std::chrono::hours checkInterval{24};
    static constexpr std::chrono::milliseconds restartDelay{1000};

    // `lifetime` is the model's object: once it is gone every report leaves the model alone. The
    // schedule runs on `clock`.
    Updater(UpdaterHost& model, QObject* lifetime, std::unique_ptr<platform::UpdateDriver> driver,
        const HostConfig& config, HostLog& log, platform::Clock& clock = platform::Clock::system());
    Updater() = delete;
    ~Updater() override;

    // The desktop's machinery for the program at `executable`: the build's feed and signing key,
    // installs into the program's own prefix, and a fresh copy of the program after an install.
    static std::unique_ptr<platform::UpdateDriver> desktopDriver(const std::filesystem::path& executable);

    // Starts the machinery with a background check, then one check a day on the clock.
    void start();
    // Whether start() got the machinery running (a build without a signing key or a copy the
    // package manager updates never does).
    bool started() const { return started_; }
    void checkNow();
    // Restarts the schedule: one background check `restartDelay` from now on `clock` (so it uses a
    // channel chosen meanwhile), and the daily checks counted from it. Asked again before then, the
    // one check moves.
    void restartSchedule(platform::Clock& clock);

    // The delegate's answers, open for inspection.
    std::optional<std::string> feedAddress() override;
    std::set<std::string> allowedChannels() override;

private:
    void didFindValidUpdate(const platform::AppcastItem& item) override;
    void didNotFindUpdate() override;
    void didAbort(const platform::UpdateError& error) override;
    bool willInstallOnQuit(const platform::AppcastItem& item, std::function<void()> installNow) override;
    bool modelGone() const;
    // A check the schedule asks for: none while a check or an update is under way.
    void scheduledCheck(bool restarted = false);
    void armDaily();

    UpdaterHost& model_;
    QPointer<QObject> lifetime_;
    std::unique_ptr<platform::UpdateDriver> driver_;
    const HostConfig& config_;
    HostLog& log_;
    platform::Clock* clock_;
    bool started_ = false;
    bool checkRunning_ = false;  // from a check's start to the machinery's answer
    std::unique_ptr<platform::Timer> daily_;
    std::unique_ptr<platform::Timer> restart_;
};

}  // namespace quillmere::host
