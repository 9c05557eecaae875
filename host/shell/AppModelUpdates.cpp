// The model's side of the update drain, the updater wrapper and the Google session vault: the
// owner interfaces those types need, answered from the model's fields and services.
#include "host/shell/AppModel.h"

#include "host/cloud/HostAPI.h"

#include <QPointer>

namespace quillmere::host {

// Gives the update drain and the updater wrapper one shared object to talk to, so both see the
// same update state and neither needs the whole model. It stores nothing but a reference, so it
// must not be used after the model is gone.
class UpdatesLink final : public UpdateDrainHost, public UpdaterHost {
public:
    explicit UpdatesLink(AppModel& model) : m(model) { }
    const UpdateState& update() const override { return m.update(); }
    void setUpdate(UpdateState value) override { m.setUpdate(std::move(value)); }
    const ReloadState& reload() const override { return m.reload(); }
    void setReload(ReloadState value) override { m.setReload(std::move(value)); }
    const CoreState& core() const override { return m.core(); }
    const std::optional<PairingIdentity>& identity() const override { return m.identity(); }
    void startHeartbeatTask() override { m.startHeartbeatTask(); }
    QCoro::Task<> heartbeat() override { return m.heartbeat(); }
    QCoro::Task<> runChecks() override { return m.runChecks(); }
    QCoro::Task<> refreshVersionFloors() override { return m.refreshVersionFloors(); }
    void launchCoreIfReady() override { m.launchCoreIfReady(); }
    void updateDownloaded(const std::string& version, std::function<void()> install) override {
        m.updateDownloaded(version, std::move(install));
    }
    void abandonUpdate() override { m.abandonUpdate(); }
    core::DefaultsStore& userDefaults() override { return *m.defaults_; }

private:
    AppModel& m;
};

// The link comes first because the drain is built on a reference to it. The supervisor, runtime
// process, keychain and clock are dereferenced here, so they must already be set.
void AppModel::wireUpdatesAndVault(platform::Keychain& synchronizing) {
    updatesLink_ = std::make_shared<UpdatesLink>(*this);
    updates_ = std::make_unique<UpdateDrain>(*updatesLink_, *supervisor_, services());
    vault_ = std::make_unique<GoogleVaultRelay>(*coreProcess_, *keychain_, *clock_);
    // Runs at each request and builds the shared part for the uid it is given. The synchronizing
    // keychain is captured by reference and must outlive the vault; of the clock only the pointer
    // is copied.
    vault_->googleShared = [&synchronizing, clock = clock_](const std::string& uid) {
        return std::optional<GoogleShellVault::Shared>(GoogleShellVault::Shared::live(synchronizing, *clock, uid));
    };
}

// Valid only after wireUpdatesAndVault has made the link.
UpdaterHost& AppModel::updaterHost() { return *updatesLink_; }

QCoro::Task<> AppModel::refreshVersionFloors() { return service_->refreshVersionFloors(); }

}  // namespace quillmere::host
