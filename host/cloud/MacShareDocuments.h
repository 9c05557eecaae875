#pragma once

// The share box's document client for the encrypted board. Unlike the plain document client it
// sends only an ID token whose claims were first checked to name this account and this computer on
// a device-hosted board, keeps every path inside the user's own tree, and writes the board epoch of
// the token into the sealed documents it writes. It serves the board state check, the list of open
// tasks a share can go to, the sealed canvas update of shared text, and, as the item store's
// OrvoDocuments client, the board's item documents.
//
// A small value: copies share one network manager (no cookies, no cache, 30 s time-out) and hold no
// other state. Main thread. The document root comes from the configuration (the production host, or
// the emulator host of an accepted loopback test profile).
//
// Errors are HostError: orvoInvalid for a path outside the rules or a reply of the wrong shape (no
// request is sent for a path error); orvoUnavailable for a token that fails its claims, a board that
// is not ready and every non-success reply; badRecord for a reply or claims that are not JSON; the
// cloud session's, the board cipher's and the transport's errors pass through.

#include "host/cloud/Cancellation.h"
#include "host/cloud/OrvoItemStore.h"
#include "host/core-link/HostConfig.h"
#include "platform/clock/Clock.h"

#include "core/share-delivery/ShareDestinations.h"
#include "work/BoardCipher.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmere::host {

class FirebaseSession;
class HostLog;

class MacShareDocuments final : public OrvoDocuments {
public:
    // The ID-token provider; true asks for a fresh token.
    using TokenProvider = std::function<QCoro::Task<std::string>(bool refresh)>;

    struct Options {
        platform::Clock* clock = nullptr;                  // the canvas update's time; required
        HostLog* log = nullptr;                            // where a task list that does not end is noted
        const Cancellation* cancel = nullptr;              // stops requests of a cancelled pass
        std::chrono::milliseconds requestTimeout{30'000};  // each request's own time-out
        // The document root ("<origin>/v1/projects/<id>/databases/(default)/documents"); none: the
        // configuration's.
        std::optional<std::string> root{};
    };

    static constexpr std::size_t taskPageSize = 500;
    static constexpr std::size_t maxTaskPages = 200;

    MacShareDocuments(
        const HostConfig& config, std::string uid, std::string pairing, TokenProvider token, Options options);

    // The ID token of the session after the claims check (refresh first forgets the cached token).
    static TokenProvider boardToken(FirebaseSession& session, std::string uid, std::string pairing);

    QCoro::Task<std::optional<nlohmann::json>> request(
        std::string path, std::optional<Fields> fields, Query query) override;
    std::optional<std::string> sealedValue(const std::optional<nlohmann::json>& document) const override;

    // Checks that the encrypted board is ready for the share box; returns its key generation.
    QCoro::Task<std::string> userBoardState(work::BoardCipher cipher);
    // The open tasks a share can go to: the 500 most recently touched, untouched ones last in arrival order.
    QCoro::Task<std::vector<core::ShareDestination>> taskPage(work::BoardCipher cipher);
    // Stores one sealed canvas update of shared text (the update is standard base64 text).
    QCoro::Task<void> writeCanvasUpdate(
        std::string taskId, std::string updateId, std::string update, work::BoardCipher cipher);

    const std::string& base() const { return base_; }
    const std::string& uid() const { return uid_; }
    const std::string& pairing() const { return pairing_; }

    // The address of a path below the root with the query items, each segment and each name and value
    // percent-encoded in full.
    std::string address(const std::string& path, const Query& query) const;

private:
    std::string base_;
    std::string uid_;
    std::string pairing_;
    TokenProvider token_;
    Options options_;
    std::shared_ptr<QNetworkAccessManager> http_;
};

}  // namespace quillmere::host
