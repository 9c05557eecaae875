#pragma once
// The model's pairing operations: the pairing loop that joins a fresh computer to the account, the
// pair check of a paired one, the wipe that forgets the account, unpairing on request, and the
// small keychain operations beside them (saving a refreshed refresh token, the iCloud copy switch,
// the stored anchor of the encrypted board). Everything runs on the main thread; long operations
// are coroutines that check after each wait whether this service still exists.

#include "host/HostServices.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/CoreState.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "host/core-link/PhraseChangeState.h"
#include "host/pairing/Anchor.h"
#include "host/providers/CLIKind.h"
#include "host/pairing/PairingOffer.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/Keychain.h"
#include "platform/owner-auth/OwnerAuth.h"
#include "platform/power/PowerAssertion.h"

#include "crypto/Bytes.h"
#include "crypto/X25519PrivateKey.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host {

class Cancellation;
class FirebaseSession;
class HostAPI;

// What the pairing operations need from their owner besides its services (HostServices): the
// published state they read and reset, and the entry points of the other features that the pairing
// and the wipe hand over to.
class PairingHost {
public:
    virtual bool demo() const = 0;
    virtual bool isProduction() const = 0;
    virtual platform::PowerAssertion& power() = 0;
    // The synchronizing keychain that holds the account secret's iCloud copy.
    virtual platform::Keychain& synchronizing() = 0;
    virtual platform::OwnerAuth& ownerAuth() = 0;
    virtual void removeDefault(std::string_view key) = 0;
    // Stops the share box, except in the demo and with a profile or an emulator host.
    virtual void stopShareBoxIfAllowed() = 0;

    // Published state.
    virtual const Screen& screen() const = 0;
    virtual void setScreen(Screen value) = 0;
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual void setIdentity(std::optional<PairingIdentity> value) = 0;
    virtual void setOffer(std::optional<PairingOffer> value) = 0;
    virtual void setPairingError(std::optional<std::string> value) = 0;
    virtual void setFirstRunSetup(bool value) = 0;
    virtual void setWindowWanted(bool value) = 0;
    virtual void setNeedsBoardSetup(bool value) = 0;
    virtual void setCore(CoreState value) = 0;
    virtual void setConnectionNotice(std::optional<std::string> value) = 0;
    virtual void setInstallError(std::optional<std::string> value) = 0;
    virtual void setInstalling(std::optional<CLIKind> value) = 0;
    virtual void setClaude(std::optional<CLIInfo> value) = 0;
    virtual void setCodex(std::optional<CLIInfo> value) = 0;
    virtual void setAntigravity(std::optional<CLIInfo> value) = 0;
    virtual void setLastSync(std::optional<Date> value) = 0;
    virtual const bool& orvoBusy() const = 0;
    virtual void setPhraseChange(PhraseChangeState value) = 0;
    virtual void setLoginPATH(std::optional<std::string> path) = 0;
    virtual void setDeniedStreak(int value) = 0;
    virtual void setIdentityRetryAfter(std::optional<Date> value) = 0;
    virtual void clearDrainReasons() = 0;
    // Tells the views that the iCloud copy's state changed.
    virtual void announceICloudCopy() = 0;

    // The other features' entry points.
    virtual void stopTimers() = 0;
    virtual void cancelSignIn() = 0;
    // Takes the program out of the desktop's login start: an unpaired copy has nothing to run.
    virtual void stopLaunchAtLogin() = 0;
    virtual QCoro::Task<bool> confirmHostRecordGone() = 0;
    virtual QCoro::Task<> bootstrap(bool afterPairing) = 0;

protected:
    ~PairingHost() = default;
};

class PairingService : public QObject {
    Q_OBJECT
public:
    // The least time between two pairing starts and between two polls of one code.
    static constexpr std::chrono::milliseconds callSpacing{1000};
    static constexpr std::chrono::milliseconds mismatchPause{15'000};
    static constexpr std::chrono::milliseconds errorPause{10'000};
    static constexpr std::chrono::milliseconds coreLogRemovalDelay{2000};

    static constexpr const char* mismatchText = "The pairing words did not match. Check your network and try again.";
    static constexpr const char* unreachableText = "Can't reach Quillmere. Retrying…";
    // The keyring could not keep the pairing's keys: the loop stops until the user tries again.
    static constexpr const char* keyringText = "Quillmere can't use your keyring. Unlock or create one to continue.";
    static constexpr const char* unfinishedText = "Pairing did not finish. Pair again.";
    static constexpr const char* unconfirmedText = PhraseChangeStates::unconfirmedText;

    // `services` names the runtime's process.
    PairingService(PairingHost& model, HostServices services);
    ~PairingService() override;

    // Cancels the running pairing task, if any, and starts a new one.
    void startPairing();
    // Cancels the running pairing task: its waits and requests end and it sends nothing more.
    void cancelPairing();
    // Runs the pairing loop until this computer is paired or the cancellation fires.
    QCoro::Task<> pair(std::shared_ptr<Cancellation> cancel);
    // Whether a pairing task runs.
    bool pairingRuns() const { return pairingCancel_ != nullptr; }

    // True: still paired (or the demo); false: no longer paired and wiped; nothing: no answer.
    QCoro::Task<std::optional<bool>> pairCheck();
    // Removes everything this computer holds for the account and shows the unpaired screen; the
    // identity is gone at once, the keychain's items once it returns.
    QCoro::Task<> wipe();
    // Tells the service that this computer leaves, then wipes (also when the call fails).
    QCoro::Task<> unpair();
    // Keeps the cloud session's current refresh token in the keychain when it changed.
    QCoro::Task<> saveRefreshToken();
    // Turns the iCloud copy of the account secret on or off; throws the copy's HostError.
    QCoro::Task<> setICloudCopy(bool on);

    // Asks the device owner to confirm a sensitive step, with the step's own reason; a fresh
    // request every time, answered on the main thread.
    QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason);
    // The same, for steps that go on only when confirmed: anything else (refused, cancelled,
    // unavailable) throws HostError(startOverNotConfirmed), which callers show nothing for.
    QCoro::Task<> requireOwner(std::string reason);

    // The anchor of this pairing, or nothing when none is stored. Throws the keychain's HostError,
    // HostError(badRecord) for a record that does not decode, HostError(startOverNoKey) for an
    // anchor of another user or another computer.
    QCoro::Task<std::optional<Anchor>> storedAnchor(PairingIdentity who);

    // "users/<uid>/hosts/<hostId>" of the pairing record, or nothing when unpaired.
    std::optional<std::string> hostPath() const;
    // "2027-01-31 14:05:00 +0000": the moment in UTC, whatever the local zone.
    static std::string utcText(Date when);
    // ["a", "b"] as the mismatch line writes a word list.
    static std::string quotedList(const std::vector<std::string>& words);

private:
    struct Paired;
    QCoro::Task<crypto::X25519PrivateKey> deviceKey();
    QCoro::Task<> completePairing(const crypto::X25519PrivateKey& key, Paired paired, const Cancellation* cancel);
    // Waits until `spacing` has passed since `last` on the clock (at most `spacing` when the clock
    // went back), then stamps `last` with the clock's time.
    QCoro::Task<> keepApart(std::optional<Date>& last, const Cancellation* cancel);
    void removeCoreLogAfterStop();
    void removeWorkFolder();

    PairingHost& model_;
    HostKeychain& keychain_;
    HostServices services_;
    std::shared_ptr<Cancellation> pairingCancel_;
    std::optional<Date> lastBegin_;
    std::optional<Date> lastPoll_;
    std::unique_ptr<platform::Timer> coreLogTimer_;
    // A pairing the service approved whose keys are being written.
    bool approvedUnsaved_ = false;
};

}  // namespace quillmere::host
