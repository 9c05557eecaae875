#pragma once

// The host's typed client of the service's own web API: the pairing code and its wait, the version
// floors, starting over, unpairing, and the encrypted board's account calls (invitation and its
// withdrawal, rekey check, enrolment, start of a key rotation). Each operation is one request and one
// reply; nothing is retried, except that a rate-limited pairing wait pauses 5 s before it answers
// "waiting". Also holds the dotted-version comparison applied to the floors.
//
// Copies share one network manager; operations run as coroutines on the main thread. Every operation
// takes an optional Cancellation that aborts the request in flight and the pause of a rate-limited wait.
//
// Errors (all HostError): the host calls fail with apiRefused {status, finished sentence}; the account
// calls (under "api/account/") with badURL (a base that is neither the built-in origin nor a loopback
// address; nothing is sent) or badServerResponse (the reply failed its checks); a reply that does not
// decode with badRecord; transport failures with their transport code.

#include "host/cloud/Cancellation.h"
#include "host/HostError.h"
#include "platform/clock/Clock.h"
#include "host/core-link/HostConfig.h"
#include "work/OrvoAdmission.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillmere::host {

class HostAPI {
public:
    using Reservation = work::OrvoAdmission::Reservation;

    using Object = nlohmann::json::object_t;

    struct Begin {
        std::string code;
        std::string secret;
        std::string url;
        double expires_at = 0;  // milliseconds since 1970
        std::vector<std::string> fingerprint;
        bool operator==(const Begin&) const = default;
        static auto wireFields();  // the reply's keys, for the record engine
    };

    struct Floors {
        std::int64_t protocol_ = 0;
        std::int64_t min_protocol = 0;
        std::optional<std::string> min_host_version;
        std::map<std::string, std::string> cli_floors;
        bool operator==(const Floors&) const = default;
        static auto wireFields();  // the reply's keys, for the record engine
    };

    struct Invitation {
        std::string generation;
        std::string wrapped;
        std::string instance;
        std::optional<std::string> taskId;
        std::optional<std::string> title;
        std::optional<std::string> epoch;
        std::int64_t expires = 0;
        bool operator==(const Invitation&) const = default;
        static auto wireFields();  // the reply's keys, for the record engine
    };

    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Expired {
        bool operator==(const Expired&) const = default;
    };
    struct Paired {
        std::string customToken;
        std::string uid;
        std::string hostId;
        std::string wrappedKey;
        std::optional<std::string> email;
        bool operator==(const Paired&) const = default;
    };
    using WaitOutcome = std::variant<Waiting, Expired, Paired>;

    struct ResetCounts {
        std::int64_t revokedKeys = 0;
        std::int64_t unpairedMacs = 0;
        bool operator==(const ResetCounts&) const = default;
        static auto wireFields();  // the reply's keys, for the record engine
    };

    struct RekeyStart {
        Reservation reservation;
        bool retired = false;
        bool operator==(const RekeyStart&) const = default;
    };

    struct Options {
        platform::Clock* clock = nullptr;                  // for the rate-limit pause; required, given by the owner
        std::chrono::milliseconds requestTimeout{60'000};  // each request's own time-out
        std::chrono::milliseconds sessionTimeout{40'000};  // the network manager's default
    };

    static constexpr std::chrono::seconds rateLimitPause{5};

    // The base is the configuration's apiBase; the built-in origin of the account guard is that of
    // the built-in configuration.
    HostAPI(const HostConfig& config, Options options);
    HostAPI(QUrl base, Options options);
    // At quit: the requests and pauses of this client and of its copies end now with
    // HostError::Code::cancelled, and every later one at once.
    void endRequests() const { ending_->cancel(); }

    const QUrl& base() const { return base_; }

    QCoro::Task<Begin> begin(std::string publicKey, const Cancellation* cancel = nullptr) const;
    QCoro::Task<WaitOutcome> wait(std::string code, std::string secret, const Cancellation* cancel = nullptr) const;
    QCoro::Task<Floors> floors(const Cancellation* cancel = nullptr) const;
    QCoro::Task<ResetCounts> resetDevices(std::string token, const Cancellation* cancel = nullptr) const;
    QCoro::Task<void> unpair(std::string deviceId, std::string token, const Cancellation* cancel = nullptr) const;
    QCoro::Task<Invitation> orvoInvite(std::string token, const Cancellation* cancel = nullptr) const;
    QCoro::Task<void> cancelOrvoInvite(
        std::string token, std::string generation, const Cancellation* cancel = nullptr) const;
    QCoro::Task<std::optional<Reservation>> rekeyCheck(std::string token, const Cancellation* cancel = nullptr) const;
    QCoro::Task<void> orvoEnroll(
        std::string token, std::string generation, std::string proof, const Cancellation* cancel = nullptr) const;
    QCoro::Task<RekeyStart> rekeyBegin(
        std::string token, Reservation ticket, const Cancellation* cancel = nullptr) const;

    // True when the version is at least the floor in the program's one version order
    // (platform/updater/Version.h: a pre-release is below its release); an absent or empty floor,
    // or one that is not a version, always is; a version that is not one never meets a floor.
    static bool meets(const std::string& version, const std::optional<std::string>& floor);
    // The release numbers of a version: "1.4.2-beta.3" and "1.4.2+77" give [1, 4, 2]; none when
    // the text is not a version.
    static std::optional<std::vector<std::int64_t>> versionComponents(const std::string& text);

    // The request routine: POST of the body to base + "/" + path; answers the status and the reply's
    // top-level object (empty when the body is not a JSON object). Never fails on a status.
    QCoro::Task<std::pair<int, Object>> post(std::string path, Object body, std::optional<std::string> token,
        const Reservation* rekey, const Cancellation* cancel) const;

    static Begin decodeBegin(const nlohmann::json& object);
    static Floors decodeFloors(const nlohmann::json& object);
    static Invitation decodeInvitation(const nlohmann::json& object);
    static Reservation decodeReservation(const nlohmann::json& object);

private:
    std::string address(const std::string& path) const;
    // Throws HostError(badURL) unless the base is the built-in origin exactly or a loopback address.
    void guardAccount() const;

    QUrl base_;
    std::string builtInOrigin_;
    std::shared_ptr<QNetworkAccessManager> session_;
    std::shared_ptr<Cancellation> ending_ =
        std::make_shared<Cancellation>();  // shared by the copies, as the manager is
    Options options_;
};

}  // namespace quillmere::host
