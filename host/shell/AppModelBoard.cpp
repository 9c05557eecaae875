// The model's side of the encrypted board steps (host/board/BoardSetup): what those steps read and
// set of the model, given to them through their host interface.

#include "host/board/BoardSetup.h"
#include "host/shell/AppModel.h"
#include "host/core-link/ICloudKeychain.h"

namespace quillmere::host {

namespace {

class ModelBoardHost final : public BoardSetupHost {
public:
    explicit ModelBoardHost(AppModel& model) : m_(model) { }

    bool isProduction() const override { return m_.isProduction(); }

    const std::optional<PairingIdentity>& identity() const override { return m_.identity(); }
    bool runsOnMac() const override { return m_.runsOnMac(); }
    bool boardReadable() const override { return m_.boardReadable(); }
    const BoardMoveState& boardMove() const override { return m_.boardMove(); }
    bool orvoBusy() const override { return m_.orvoBusy(); }
    void setOrvoBusy(bool value) override { m_.setOrvoBusy(value); }
    void setNeedsBoardSetup(bool value) override { m_.setNeedsBoardSetup(value); }

    QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& who) override {
        return m_.storedAnchor(who);
    }
    void clearLastDeviceReport() override { m_.service().clearLastDeviceReport(); }
    QCoro::Task<> reportDevice() override { return m_.reportDevice(); }
    void requestReload() override { m_.requestReload(); }
    QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) override {
        co_return co_await m_.pairing().confirmOwner(std::move(reason));
    }

private:
    AppModel& m_;
};

}  // namespace

BoardSetup& AppModel::board() {
    if (!board_) {
        boardHost_ = std::make_unique<ModelBoardHost>(*this);
        board_ = std::make_unique<BoardSetup>(*boardHost_, services());
    }
    return *board_;
}

// A store that answers "not available" is no store: the switch over it would claim a copy that
// cannot exist, since reading the copy's choice there reads as wanted.
bool AppModel::iCloudCopyAvailable() {
    // Demo mode touches no keychain.
    if (demo_) return false;
    try {
        synchronizing().accounts(config_.keychainService(), ICloudKeychainCopy::accessGroup(), true);
    } catch (const platform::KeychainFailure& failure) {
        return failure.status != platform::KeychainStatus::notAvailable;
    }
    return true;
}

bool AppModel::iCloudCopyWanted(const std::string& uid) {
    return !demo_ && ICloudKeychainCopy::wanted(synchronizing(), uid);
}

QCoro::Task<platform::OwnerCheck> AppModel::confirmOwner(std::string reason) {
    co_return co_await pairing().confirmOwner(std::move(reason));
}

QString AppModel::webOrigin() const {
    QString base = config_.webBase.toString();
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return base;
}

}  // namespace quillmere::host
