#include "host/cloud/CloudHTTP.h"

#include "host/cloud/QuietNetwork.h"

#include "host/cloud/CloudValues.h"

#include <QCoro/QCoroNetworkReply>

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace quillmere::host::cloudhttp {

using json = nlohmann::json;

namespace {

using cloudnet::isTransportError;
using cloudnet::RefusingCookieJar;

HostError::Code codeOf(QNetworkReply::NetworkError error) {
    using E = QNetworkReply::NetworkError;
    using C = HostError::Code;
    switch (error) {
    case E::ConnectionRefusedError: return C::cannotConnectToHost;
    case E::RemoteHostClosedError:
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError: return C::networkConnectionLost;
    case E::HostNotFoundError: return C::cannotFindHost;
    case E::TimeoutError:
    case E::OperationCanceledError: return C::timedOut;  // a cancellation by the caller is told apart before
    case E::SslHandshakeFailedError: return C::secureConnectionFailed;
    case E::ProtocolFailure: return C::badServerResponse;
    default: return C::transportFailed;
    }
}

}  // namespace

std::unique_ptr<QNetworkAccessManager> makeManager(std::chrono::milliseconds defaultTimeout) {
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setCookieJar(new RefusingCookieJar(manager.get()));
    manager->setCache(nullptr);
    manager->setTransferTimeout(static_cast<int>(defaultTimeout.count()));
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    return manager;
}

QNetworkRequest makeRequest(const std::string& url, std::chrono::milliseconds timeout) {
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty() || (scheme != "http" && scheme != "https"))
        throw HostError(HostError::Code::badURL);
    QNetworkRequest request(address);
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

QCoro::Task<Reply> send(QNetworkAccessManager& manager, QNetworkRequest request, QByteArray method, QByteArray body,
    const Cancellation* cancellation) {
    if (cancellation && cancellation->isCancelled()) throw HostError(HostError::Code::cancelled);
    QNetworkReply* raw = nullptr;
    if (method == "GET")
        raw = manager.get(request);
    else if (method == "POST")
        raw = manager.post(request, body);
    else
        raw = manager.sendCustomRequest(request, method, body);
    // The manager owns its replies; the guard tolerates a manager that went away during the wait. The
    // reply is deleted later, so the link from the caller's cancellation is cut here: a cancel after
    // this operation ended must not reach its finished frame.
    QPointer<QNetworkReply> reply(raw);
    bool cancelledByCaller = false;
    QMetaObject::Connection cancelLink;
    QMetaObject::Connection progressLink;
    struct Release {
        QPointer<QNetworkReply>& reply;
        QMetaObject::Connection& cancelLink;
        QMetaObject::Connection& progressLink;
        ~Release() {
            QObject::disconnect(cancelLink);
            QObject::disconnect(progressLink);
            if (reply) reply->deleteLater();
        }
    } release{reply, cancelLink, progressLink};

    if (cancellation) {
        cancelLink = QObject::connect(cancellation, &Cancellation::cancelled, raw, [&cancelledByCaller, raw] {
            cancelledByCaller = true;
            // From the event loop, not from inside the cancellation: one cancellation ends many
            // requests, and the frame each abort resumes must not run while the others are ended.
            QMetaObject::invokeMethod(
                raw,
                [raw] {
                    if (!raw->isFinished()) raw->abort();
                },
                Qt::QueuedConnection);
        });
    }
    // A reply body past the cap is cut off as it arrives, so a service that streams without end
    // cannot grow the host without bound.
    bool tooLarge = false;
    progressLink =
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&tooLarge, raw](qint64 received, qint64 total) {
            if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
                tooLarge = true;
                raw->abort();
            }
        });
    // The transfer time-out restarts with every byte, so a reply that trickles in would never end:
    // the same time also bounds the whole exchange, counted from the moment the request went out.
    bool pastDeadline = false;
    const int deadline = request.transferTimeout() > 0 ? request.transferTimeout() : manager.transferTimeout();
    QTimer deadlineTimer;  // ends with this frame, so it never fires into a finished one
    if (deadline > 0) {
        deadlineTimer.setSingleShot(true);
        QObject::connect(&deadlineTimer, &QTimer::timeout, raw, [&pastDeadline, raw] {
            pastDeadline = true;
            raw->abort();
        });
        deadlineTimer.start(deadline);
    }
    if (!raw->isFinished()) co_await raw;
    if (!reply) throw HostError(HostError::Code::cancelled);

    if (cancelledByCaller) throw HostError(HostError::Code::cancelled);
    if (pastDeadline) throw HostError(HostError::Code::timedOut);
    if (tooLarge || reply->size() > kMaxReplyBytes) throw HostError(HostError::Code::badServerResponse);
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(error)) throw HostError(codeOf(error));
    if (!status.isValid()) {
        if (error != QNetworkReply::NoError) throw HostError(codeOf(error));
        co_return Reply{0, reply->readAll()};
    }
    co_return Reply{status.toInt(), reply->readAll()};
}

json parseReply(const QByteArray& body) {
    return cloudvalues::parseReply(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
}

json parseObject(const QByteArray& body) {
    json parsed = parseReply(body);
    if (!parsed.is_object()) return json::object();
    return parsed;
}

const json* member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> textMember(const json& object, const char* name) {
    const json* value = member(object, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::string percentEncode(std::string_view text, std::string_view plain) {
    // QUrl keeps letters, digits and "-._~" as they are; those of them not in `plain` are encoded too.
    QByteArray include;
    for (char c : unreserved)
        if (plain.find(c) == std::string_view::npos) include.append(c);
    QByteArray exclude;
    for (char c : plain)
        if (unreserved.find(c) == std::string_view::npos) exclude.append(c);
    return QUrl::toPercentEncoding(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), exclude, include)
        .toStdString();
}

std::string redact(std::string text, std::string_view secret) {
    static constexpr std::string_view marker = "[redacted]";
    if (secret.size() < 4) return text;
    // The search goes on after the inserted marker, so a secret found inside the marker is never
    // replaced again.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + marker.size()))
        text.replace(at, secret.size(), marker);
    return text;
}

namespace {

// Resumes when the clock's timer fires or the cancellation fires, whichever comes first. The state
// lives on the heap because the coroutine machinery may copy the awaiter before suspending.
class PauseAwaiter {
public:
    PauseAwaiter(platform::Clock& clock, std::chrono::milliseconds delay, const Cancellation* cancellation)
        : state_(std::make_shared<State>(clock, delay, cancellation)) { }

    bool await_ready() const noexcept { return state_->cancellation && state_->cancellation->isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto state = state_;
        if (state->cancellation) {
            state->connection = QObject::connect(state->cancellation, &Cancellation::cancelled, [state, handle] {
                QObject::disconnect(state->connection);
                state->timer.reset();
                state->cancelled = true;
                handle.resume();
            });
        }
        state->timer = state->clock.start(state->delay, [state, handle] {
            QObject::disconnect(state->connection);
            handle.resume();
        });
    }
    void await_resume() const {
        if (state_->cancelled || (state_->cancellation && state_->cancellation->isCancelled()))
            throw HostError(HostError::Code::cancelled);
    }

private:
    struct State {
        State(platform::Clock& c, std::chrono::milliseconds d, const Cancellation* x)
            : clock(c), delay(d), cancellation(x) { }
        ~State() { QObject::disconnect(connection); }
        platform::Clock& clock;
        std::chrono::milliseconds delay;
        const Cancellation* cancellation;
        std::unique_ptr<platform::Timer> timer;
        QMetaObject::Connection connection;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace

QCoro::Task<void> pause(platform::Clock& clock, std::chrono::milliseconds duration, const Cancellation* cancellation) {
    co_await PauseAwaiter(clock, duration, cancellation);
}

}  // namespace quillmere::host::cloudhttp
