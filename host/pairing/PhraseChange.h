#pragma once
// The model's recovery-phrase operations on a paired computer: starting over with only this
// computer, changing the phrase (a local rotation, or one the service holds a reservation for),
// asking the runtime whether every device can follow a new key, showing the current phrase,
// checking both saved phrases of a held rotation, and carrying a stored pending rotation on at the
// next start of the runtime. Every operation runs on the main thread; after each wait it re-reads
// the pairing and the keychain items it relies on and refuses with HostError(startOverNoKey) when
// anything changed. Keychain items are written only after every check passed. No secret or word
// reaches a log line or an error text.

#include "host/HostServices.h"
#include "host/core-link/BoardMoveState.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "host/core-link/PhraseChangeState.h"
#include "host/pairing/Anchor.h"
#include "host/pairing/PhraseCheck.h"
#include "host/pairing/RecoveryShown.h"
#include "platform/clock/Clock.h"
#include "platform/keychain/Keychain.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quillmere::host {

class FirebaseSession;

// What the phrase operations need from their owner besides its services (HostServices).
class PairingService;

class PhraseHost {
public:
    virtual bool demo() const = 0;
    virtual bool isProduction() const = 0;
    virtual platform::Keychain& synchronizing() = 0;

    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual const BoardMoveState& boardMove() const = 0;
    virtual const bool& orvoBusy() const = 0;
    virtual void setPhraseChange(PhraseChangeState value) = 0;
    // Why the runtime is started without claiming tasks.
    virtual std::set<std::string>& drainReasons() = 0;

    virtual QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& who) = 0;
    // The pairing service, whose device-owner confirmation the confirmed steps ask.
    virtual PairingService& pairing() = 0;
    virtual void requestReload() = 0;
    virtual void stopShareBoxIfAllowed() = 0;
    virtual void startCore(std::optional<CoreLaunch::Rotation> rotation, std::optional<std::string> queueKey) = 0;
    // Hands the runtime's next "rekey-check" answer to `waiter`.
    virtual void parkPhraseCheck(std::function<void(bool, std::optional<std::string>)> waiter) = 0;

protected:
    ~PhraseHost() = default;
};

class PhraseChange : public QObject {
    Q_OBJECT
public:
    static constexpr const char* underWayText = "A change is already under way. It carries on by itself.";
    static constexpr const char* cannotMakeText = "Could not make a new phrase. Try again.";
    static constexpr const char* cannotSaveText = "Could not save the new key on this computer. Try again.";
    static constexpr const char* startOverFailedText = "Could not start over. Try again.";
    static constexpr const char* unreachableText = "Could not reach Quillmere. Try again.";
    // Shown where the step was asked for when this computer has no way to confirm its owner.
    static constexpr const char* noOwnerCheckText = "This computer has no way to confirm it's you.";
    static constexpr const char* unconfirmedText = PhraseChangeStates::unconfirmedText;
    static constexpr const char* startOverReason = "start over and show your recovery phrase";
    static constexpr const char* changeReason = "change your recovery phrase";
    static constexpr const char* revealReason = "show your recovery phrase";
    // The demo's phrase (a valid one of the word list).
    static constexpr const char* demoPhrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

    // How the device owner answered a confirmation; an evaluation that fails is thrown.
    enum class OwnerAnswer { confirmed, refused, unavailable };
    using ConfirmOwner = std::function<QCoro::Task<OwnerAnswer>(std::string reason)>;

    // `services` names the runtime's process.
    PhraseChange(PhraseHost& model, HostServices services);
    ~PhraseChange() override;

    // Asks the desktop's device-owner confirmation through the pairing service; a dismissed
    // request counts as refused.
    static QCoro::Task<OwnerAnswer> askOwner(PairingService& pairing, std::string reason);
    void setConfirmOwner(ConfirmOwner confirm) { confirmOwner_ = std::move(confirm); }

    QCoro::Task<std::vector<std::string>> startOver();
    QCoro::Task<RecoveryShown> changePhrase();
    QCoro::Task<PhraseCheck::Answer> phraseCheck() { return check_->check(); }
    // The current words, or nothing when they cannot be shown or the owner said no; throws
    // HostError(startOverFailed, noOwnerCheckText) when the owner cannot be asked here.
    QCoro::Task<std::optional<std::vector<std::string>>> revealPhrase();

    // Checks both phrases typed from saved copies for a rotation the service holds, and stores the
    // pending admission sealed under this computer's local edit key; the reload that follows
    // resumes it. Throws HostError(startOverNoKey) off a production host or for another kind.
    QCoro::Task<> verifyPhrases(
        RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed);
    // Carries a stored pending admission on: begins the rotation with the service, keeps the two
    // keys, and starts the runtime with the rotation, or ends the change when the service already
    // retired it. Safe to run again after a stop at any point.
    QCoro::Task<> resumeRecovery(platform::Bytes pending, PairingIdentity who);
    // The runtime's last "rekey" event of an admission-style rotation: checks the rotation against
    // the pending admission, anchors the new key and forgets the old one. False when it cannot.
    QCoro::Task<bool> finishRotation(std::string rotation);

    // See PhraseKeys::healEqualPrevious.
    QCoro::Task<bool> healAtStart();

private:
    // Throws HostError(startOverNoKey) unless the pairing, the secret and the absent previous
    // secret are as they were before the wait.
    QCoro::Task<> recheck(PairingIdentity who, crypto::SecretBytes secret);
    QCoro::Task<std::string> idToken();

    PhraseHost& model_;
    HostKeychain& keychain_;
    HostServices services_;
    std::unique_ptr<PhraseCheck> check_;
    ConfirmOwner confirmOwner_;
    // Expires first when this object goes: a wait that ends during the destruction sees it gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace quillmere::host
