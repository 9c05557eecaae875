#pragma once

// The host's running end of the share box: while this computer serves an account, one drain keeps
// "active" and "tasks" current, answers the sheet's "refresh" and delivers every spooled share.
// Start and stop are the only way in; the model decides when each is called.
//
// The drain is one coroutine on the main thread, held in this service's one slot. The spool's
// blocking calls and the file requests run on workers meanwhile; a worker that needs an ID token
// asks the main thread for one and waits, never the other way round. The account secret is held
// only inside its cipher and never logged; the only trace of a record that fails is one log line
// with its id and the error's code.
//
// Main thread only.

#include "core/share-delivery/ShareDelivery.h"
#include "host/cloud/MacShareDocuments.h"
#include "host/core-link/HostConfig.h"
#include "host/shares/MacShareBox.h"
#include "platform/keychain/KeychainQueue.h"
#include "host/shares/ShareReplay.h"

#include "crypto/Bytes.h"
#include "platform/tasks/TaskScope.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::core {
class HTTPTransport;
}
namespace quillmere::platform {
class Clock;
class SystemLog;
}  // namespace quillmere::platform

namespace quillmere::host {

class FirebaseSession;
class HostLog;

// Where the drain's requests go.
struct ShareBoxEndpoints {
    std::string documentOrigin;  // scheme and host of the document database
    std::string projectId;
    std::string apiBase;  // the service's web API
    std::string bucket;   // cloud storage bucket of the uploads
    std::string storageBase{core::kDefaultStorageBase};
    std::string secureTokenOrigin{core::kDefaultSecureTokenOrigin};
};

class MacShareBoxService {
public:
    using Endpoints = ShareBoxEndpoints;

    struct Setup {
        ShareBoxPlace place;
        platform::Clock* clock = nullptr;          // required: the drain's waits and the update times
        HostLog* log = nullptr;                    // where a failed record is noted
        std::filesystem::path canvasFolder;        // where the canvas script is
        platform::SystemLog* systemLog = nullptr;  // the script's exceptions; the process's when none
        // The program's network transport when none.
        std::shared_ptr<core::HTTPTransport> transport;
        // None: the production services of the configuration start is given.
        std::optional<Endpoints> endpoints;
        // The worker that reaches place.keychain (the host's keychain's own); none: one of the
        // service's own over place.keychain.
        std::shared_ptr<platform::KeychainQueue> keychainQueue;
    };

    static constexpr std::string_view documentOrigin = "https://firestore.googleapis.com";
    static constexpr std::string_view deviceId = "mac-share";

    explicit MacShareBoxService(Setup setup);
    ~MacShareBoxService();
    MacShareBoxService(const MacShareBoxService&) = delete;
    MacShareBoxService& operator=(const MacShareBoxService&) = delete;

    // Starts or restarts the drain for the account on this computer. Does nothing at all for a
    // configuration with a profile or an emulator host: the drain runs only against the production
    // cloud. Failures are silent: the drain then does not run until the next start. The box's key
    // is read (or made) through the keychain's worker, so the drain starts once it has answered,
    // unless a stop() or another start() came first.
    void start(const std::string& uid, const std::string& hostId, const crypto::SecretBytes& secret,
        FirebaseSession& session, const HostConfig& config);
    // Stops the drain and withdraws "active" and "tasks"; the spool, its records, "refresh" and the
    // spool key stay.
    void stop();

    // A drain is in the slot and has not ended.
    bool draining() const;

    // The production services of a configuration.
    static Endpoints endpointsOf(const HostConfig& config);

    // The canvas-update writer share replay is given: the update sealed with the account's board
    // cipher and written through the document client.
    static ShareReplay::CanvasWrite canvasWriter(MacShareDocuments docs, work::BoardCipher board);

    struct Run;

private:
    void cancelSlot();
    QCoro::Task<> startNow(std::string uid, std::string hostId, crypto::SecretBytes secret, FirebaseSession* session,
        const HostConfig* config);
    // Counts starts and stops: a start whose key comes after another start or a stop is dropped.
    unsigned turn_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    // The host log as the spool's workers reach it. The service empties it under its lock when it
    // goes, so no write is still under way once the log itself may go.
    struct LogSlot {
        std::mutex mutex;
        HostLog* log = nullptr;
    };

    Setup setup_;
    std::shared_ptr<LogSlot> logSlot_;
    std::shared_ptr<Run> run_;
    std::optional<QCoro::Task<void>> task_;
    // The token asks the workers hand to the main thread; the service's end cancels them.
    platform::TaskScope tasks_;
};

}  // namespace quillmere::host
