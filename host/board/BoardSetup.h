#pragma once
// Finishing the encrypted board on this computer: whether it still has to (the setup need), whether
// the service shows the board confirmed for this computer's anchor (the board status), and the
// enrolment itself: the invitation, the admission proof, the anchor marked pending before the
// service is asked and confirmed after, and the withdrawal of a failed invitation. One step runs at
// a time (`orvoBusy`); every step re-reads the pairing and the keys after each wait and refuses with
// HostError(startOverNoKey) when anything changed. Main thread only.

#include "host/HostServices.h"
#include "host/cloud/HostAPI.h"
#include "host/core-link/BoardMoveState.h"
#include "host/core-link/HostConfig.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "host/pairing/Anchor.h"
#include "platform/clock/Clock.h"
#include "platform/owner-auth/OwnerAuth.h"
#include "platform/tasks/TaskScope.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class FirebaseSession;

// What the board steps need from their owner besides its services: the published state they read
// and set, and the other features' entry points they hand over to.
class BoardSetupHost {
public:
    virtual ~BoardSetupHost() = default;

    virtual bool isProduction() const = 0;

    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual bool runsOnMac() const = 0;
    virtual bool boardReadable() const = 0;
    virtual const BoardMoveState& boardMove() const = 0;
    virtual bool orvoBusy() const = 0;
    virtual void setOrvoBusy(bool value) = 0;
    virtual void setNeedsBoardSetup(bool value) = 0;

    // The anchor of this pairing (throws as the pairing's reader does).
    virtual QCoro::Task<std::optional<Anchor>> storedAnchor(const PairingIdentity& who) = 0;
    // Forgets the last device report, so the next report is filed at once.
    virtual void clearLastDeviceReport() = 0;
    // Files this computer's device report; never throws.
    virtual QCoro::Task<> reportDevice() = 0;
    virtual void requestReload() = 0;
    // Asks the device owner to confirm a step for the reason given: the owner's answer (unavailable
    // when this desktop has no way to ask); an error of the confirmation layer itself is thrown.
    virtual QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) = 0;
};

class BoardSetup : public QObject {
    Q_OBJECT
public:
    static constexpr const char* ownerReason = "finish your encrypted board on this computer";
    static constexpr const char* finishedLine = "encrypted board setup finished on its own";
    static constexpr const char* unfinishedLine = "encrypted board setup did not finish on its own: ";
    // The review account never needs board setup.
    static constexpr const char* reviewUid = "review_quillmere";

    BoardSetup(BoardSetupHost& host, HostServices services);
    ~BoardSetup() override;

    // Decides `needsBoardSetup` from the stored anchor and the account secret, and starts the
    // automatic setup when it is needed. Never fails.
    void refreshBoardSetupNeed();
    // Starts the automatic setup once per user and computer in the life of the process, when every
    // precondition holds; otherwise does nothing.
    void startAutoBoardSetup();
    // The same two, for a caller that waits for the decision (the keychain answers later); the
    // first waits for the second when it starts the setup.
    QCoro::Task<> refreshBoardSetupNeedNow();
    QCoro::Task<> startAutoBoardSetupNow();
    // True when the account document shows this computer enrolled on the same instance and its key
    // proof opens with the anchor's secret; false when there is no anchor or no board yet.
    // HostError(startOverNoKey) for an inconsistent or foreign board; the errors of the keychain, the
    // anchor, the document read and the cipher pass on.
    QCoro::Task<bool> boardStatus(
        PairingIdentity who, std::optional<std::string> generation, std::optional<std::string> keyProof);

    // This computer's invitation, or none when the board is already confirmed for it (a pending
    // anchor is then finished).
    QCoro::Task<std::optional<HostAPI::Invitation>> fetchBoardInvitation();
    // Proves the key with the invitation, marks the anchor pending, asks the service to enrol and
    // confirms the anchor. HostError(startOverNotConfirmed) when the owner declines.
    QCoro::Task<> enrollBoard(
        HostAPI::Invitation invitation, std::optional<std::vector<std::string>> words, bool askOwner);
    // Withdraws an invitation; never fails.
    QCoro::Task<> cancelBoardInvitation(HostAPI::Invitation invitation);
    // Fetch, enrol without asking the owner, withdraw on failure; logs how it ended.
    QCoro::Task<> autoBoardSetupTask();

    // The "uid/hostId" the automatic setup was last started for.
    const std::optional<std::string>& autoEnrollTried() const { return autoEnrollTried_; }

private:
    PairingIdentity setupGuard() const;
    HostAPI api() const;
    QCoro::Task<std::string> idToken();
    // Writes the anchor and reads it back; HostError(startOverNoKey) unless the same bytes come back.
    QCoro::Task<> writeAnchor(Anchor anchor);

    BoardSetupHost& host_;
    HostServices services_;
    std::optional<std::string> autoEnrollTried_;
    platform::TaskScope tasks_;  // the automatic setup; dropping the setup cancels it
};

}  // namespace quillmere::host
