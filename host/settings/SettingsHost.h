#pragma once
// What the window's setup steps, sidebar and settings panes read of the application model and
// the operations their controls call. The model announces a change of any of these through its
// changed(QString) signal, which `changeNotifier` names; the views re-read what they show then.

#include "host/HostServices.h"
#include "host/cloud/HostAPI.h"
#include "host/core-link/BoardMoveState.h"
#include "host/core-link/CoreCommand.h"
#include "host/core-link/CoreLaunch.h"
#include "host/core-link/CoreState.h"
#include "host/core-link/PairingIdentity.h"
#include "host/core-link/PermissionSetting.h"
#include "host/core-link/PhraseChangeState.h"
#include "host/pairing/PairingOffer.h"
#include "host/pairing/RecoveryShown.h"
#include "host/providers/CLIKind.h"
#include "host/providers/ProviderFlow.h"

#include "core/documents/JSONValue.h"
#include "core/documents/Ulid.h"
#include "platform/owner-auth/OwnerAuth.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace quillmere::platform {
class Clock;
class FileManager;
class OneShotRunner;
}  // namespace quillmere::platform

namespace quillmere::host {

class SignInSession;
class SubscriptionsPaneHost;
class ToolsPaneHost;

class SettingsHost {
public:
    // The window's screen and the first-run flag.
    virtual const Screen& screen() const = 0;
    virtual void setScreen(Screen value) = 0;
    virtual const bool& firstRunSetup() const = 0;
    virtual void setFirstRunSetup(bool value) = 0;
    virtual const std::optional<PairingOffer>& offer() const = 0;
    // The last pairing problem; the keyring's stops the pairing until the user has mended it.
    virtual const std::optional<std::string>& pairingError() const = 0;
    // The pairing, unpaired or misplaced screen of the pairing folder, for the setup to show.
    virtual QWidget* makeScreen(Screen screen, QWidget* parent) = 0;
    // The keyring could not be read at start; retryKeys reads it again (the Try Again action).
    virtual const bool& keysLocked() const = 0;
    virtual void retryKeys() = 0;

    // Pairing and the account.
    virtual const std::optional<PairingIdentity>& identity() const = 0;
    virtual std::string statusLine() const = 0;
    virtual const std::optional<PermissionSetting>& permission() const = 0;
    virtual const bool& googleBeta() const = 0;
    virtual const bool& runsOnMac() const = 0;
    virtual const bool& orvoWorker() const = 0;
    virtual QCoro::Task<> unpair() = 0;
    virtual void pairAgain() = 0;

    // The providers.
    virtual std::vector<CLIKind> workingProviders() const = 0;
    virtual bool needsSubscription() const = 0;
    virtual ProviderFlow flowFor(CLIKind kind) const = 0;
    virtual const std::shared_ptr<SignInSession>& signIn() const = 0;
    virtual const std::optional<CLIKind>& installing() const = 0;

    // The encrypted board's pending setup.
    virtual const bool& needsBoardSetup() const = 0;
    virtual const bool& boardReadable() const = 0;
    // Finishing it by hand: this computer's invitation (none when the board needs nothing more
    // from it), the enrolment (asking the owner first when told), the withdrawal of an invitation,
    // and `orvoBusy` while any board step runs.
    virtual const bool& orvoBusy() const = 0;
    virtual QCoro::Task<std::optional<HostAPI::Invitation>> fetchBoardInvitation() = 0;
    virtual QCoro::Task<> enrollBoard(
        HostAPI::Invitation invitation, std::optional<std::vector<std::string>> words, bool askOwner) = 0;
    virtual QCoro::Task<> cancelBoardInvitation(HostAPI::Invitation invitation) = 0;

    // The Google sheet's road to the runtime: a request and its answer (none when it was not sent,
    // not answered in time or the runtime stopped), and the browser-stay choice with its write.
    virtual QCoro::Task<std::optional<core::JSONObject>> googleRequest(const std::string& op, const std::string& uid,
        const std::vector<std::string>& tabs, const std::optional<std::string>& sub) = 0;
    virtual std::optional<std::string> browserStayChoice(const std::string& uid) const = 0;
    virtual bool setBrowserStay(bool on, const std::string& uid) = 0;
    // The device owner's answer to a step: it goes on only when confirmed; unavailable (no way to
    // ask on this desktop) is said where the step was asked for.
    virtual QCoro::Task<platform::OwnerCheck> confirmOwner(std::string reason) = 0;

    // The board pane: the board's move to the sealed form, the phrase change, the devices that
    // cannot open the board yet, and the recovery operations (each asks the owner first).
    virtual const BoardMoveState& boardMove() const = 0;
    virtual void setBoardMove(BoardMoveState value) = 0;
    virtual const PhraseChangeState& phraseChange() const = 0;
    virtual void setPhraseChange(PhraseChangeState value) = 0;
    virtual const std::vector<std::string>& devicesWithoutKey() const = 0;
    virtual QCoro::Task<std::optional<std::vector<std::string>>> revealPhrase() = 0;
    virtual QCoro::Task<std::vector<std::string>> startOver() = 0;
    virtual QCoro::Task<RecoveryShown> changePhrase() = 0;
    virtual QCoro::Task<> verifyPhrases(
        RecoveryShown shown, std::vector<std::string> current, std::vector<std::string> proposed) = 0;
    // The synchronizing copy of the account secret: whether a store for it exists on this
    // computer, whether the user wants it, and turning it on or off (throws when the store refuses).
    virtual bool iCloudCopyAvailable() = 0;
    virtual bool iCloudCopyWanted(const std::string& uid) = 0;
    virtual QCoro::Task<> setICloudCopy(bool on) = 0;
    // The runtime: whether its process runs, a command for it (dropped when it does not), the
    // launch gate, and the host's log.
    virtual bool isProduction() const = 0;
    virtual bool coreConnected() const = 0;
    virtual void sendCore(const CoreCommand& command) = 0;
    virtual void launchCoreIfReady() = 0;
    virtual void writeLog(std::string_view line) = 0;
    // The service's web origin, which the phrase sheet's recovery link starts with.
    virtual QString webOrigin() const = 0;

    // Launch at login and the computer-use helper.
    virtual const bool& launchAtLogin() const = 0;
    virtual void refreshLaunchAtLogin() = 0;
    virtual void setLaunchAtLogin(bool on) = 0;
    virtual const std::optional<CoreLaunch::Computer>& computer() const = 0;
    virtual void refreshComputerUse() = 0;

    // The browser connection, offered only on a test host: the JavaScript runtime as the agent
    // runtime finds it (none when there is none), the folder that holds the native host script and
    // the extension folders (none when it is missing), the user's home folder, and the services the
    // connection runs its child and reveals its folders through.
    virtual bool isTestOrvoHost() const = 0;
    virtual std::optional<std::filesystem::path> nodeProgram() const = 0;
    virtual std::optional<std::filesystem::path> resourceFolder() const = 0;
    virtual std::filesystem::path homeFolder() const = 0;
    virtual platform::OneShotRunner& oneShotRunner() = 0;
    virtual platform::FileManager& fileManager() = 0;
    virtual platform::Clock& clock() = 0;

    // Updates and the runtime.
    virtual const UpdateState& update() const = 0;
    virtual const CoreState& core() const = 0;
    virtual std::string updateStatusText() const = 0;
    virtual void installNow() = 0;
    virtual std::string appVersion() const = 0;
    virtual std::string buildNumber() const = 0;

    // Demo mode and the process's launch arguments.
    virtual bool demo() const = 0;
    virtual bool hasArgument(const std::string& argument) const = 0;
    // The standard user defaults ("launchAtLoginOffered", "betaChannel").
    virtual core::DefaultsStore& defaults() = 0;

    // The models of the two panes that other folders build, and the model's services the tools pane
    // is made with.
    virtual SubscriptionsPaneHost& subscriptionsHost() = 0;
    virtual ToolsPaneHost& toolsHost() = 0;
    virtual HostServices services() = 0;
    virtual QObject* changeNotifier() = 0;

protected:
    ~SettingsHost() = default;
};

// What the general pane asks of the software-update wrapper.
class UpdateControl {
public:
    virtual ~UpdateControl() = default;
    virtual void checkNow() = 0;
    // The next check a short delay from now, on the channel chosen meanwhile.
    virtual void restartSchedule() = 0;
};

// Device names as one English phrase: "A", "A and B", "A, B and C"; "" for none.
QString joinedNames(const std::vector<QString>& names);
// Provider names joined the way the current locale joins a list ("Claude and ChatGPT").
QString joinedProviderNames(const std::vector<CLIKind>& kinds);
// The day of the date in the current locale's medium date style and the device's time zone.
QString mediumDate(Date date);

}  // namespace quillmere::host
