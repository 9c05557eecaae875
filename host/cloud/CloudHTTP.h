#pragma once

// The HTTP exchange shared by the host's cloud clients: a network manager that keeps nothing
// (no cookies, no cache), one request sent and its reply awaited, and transport failures turned into
// HostError. A reply with an HTTP status is never an error here: each client judges the status.

#include "host/cloud/Cancellation.h"
#include "host/HostError.h"
#include "platform/clock/Clock.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host::cloudhttp {

// The largest reply body a client reads; a longer one fails with HostError(badServerResponse). Every
// reply of the service is a few kilobytes at most.
inline constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;

struct Reply {
    int status = 0;  // the HTTP status; 0 when the reply was not an HTTP reply
    QByteArray body;
};

// A network manager for one client: the given default transfer time-out, no cookie storage, no cache,
// redirects followed only within the same origin (so a bearer token never follows a redirect away).
std::unique_ptr<QNetworkAccessManager> makeManager(std::chrono::milliseconds defaultTimeout);

// A request to the given address text with the per-request time-out; throws HostError(badURL) when the
// text is not a valid absolute http or https address.
QNetworkRequest makeRequest(const std::string& url, std::chrono::milliseconds timeout);

// Sends the request with the method ("GET", "POST", "PATCH") and body; throws HostError on a transport
// failure, on time-out, when the cancellation fires, and with badServerResponse when the reply body is
// longer than kMaxReplyBytes.
QCoro::Task<Reply> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method, QByteArray body,
    const Cancellation* cancellation = nullptr);

// The reply body parsed as JSON; a body that is not JSON, or nests too deep, gives a discarded value
// (see cloudvalues::parseReply).
nlohmann::json parseReply(const QByteArray& body);
// The reply body as a JSON object; anything else reads as an empty object.
nlohmann::json parseObject(const QByteArray& body);

// The named member of a JSON object; null when the value is not an object or has no such member.
const nlohmann::json* member(const nlohmann::json& object, const char* name);
// The named member when it is text.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name);

// The characters, besides ASCII letters and digits, that stay as they are in a path segment or a
// query component.
inline constexpr std::string_view unreserved = "-._~";

// Percent-encodes every byte other than ASCII letters, digits and the given plain characters, so the
// text stays one path segment or one query component whatever it holds.
std::string percentEncode(std::string_view text, std::string_view plain = unreserved);

// The text with every occurrence of the secret replaced by "[redacted]"; a secret shorter than four
// characters is too short to be a credential and is left alone (replacing it would only mangle text).
std::string redact(std::string text, std::string_view secret);

// A cancellable pause on the clock; throws HostError(cancelled) when the cancellation fires first.
QCoro::Task<void> pause(platform::Clock& clock, std::chrono::milliseconds duration, const Cancellation* cancellation);

}  // namespace quillmere::host::cloudhttp
