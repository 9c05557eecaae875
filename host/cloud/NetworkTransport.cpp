/*
 * Carries out one HTTP exchange synchronously: `send` blocks its caller in a local event loop and
 * returns either the response or a short failure text. Redirects are followed by its own loop, so
 * each hop passes the URL check, the optional address check and the remaining time again. Within a
 * hop, small handlers on the reply and two timers set shared flags and abort the reply; after the
 * loop ends, those flags decide what the outcome is called. The network manager is made for the
 * call, so no connection or cookie outlives it.
 */
#include "host/cloud/NetworkTransport.h"

#include "host/cloud/QuietNetwork.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace quillmere::host {

namespace {

using core::HTTPFailure;
using core::HTTPResult;

using cloudnet::isTransportError;
using cloudnet::RefusingCookieJar;

// A body file that tells how far it has been read, which is as far as it has been handed to the
// connection; a rewind for a resend starts the count again.
class ProgressFile final : public QFile {
public:
    ProgressFile(const QString& name, std::function<void(std::int64_t)> progress)
        : QFile(name), progress_(std::move(progress)) { }

protected:
    // Reports the position after this read, not the size of the piece: 16384 bytes read at
    // position 16384 report 32768. End of file and errors report nothing.
    qint64 readData(char* data, qint64 length) override {
        const qint64 n = QFile::readData(data, length);
        if (n > 0 && progress_) progress_(static_cast<std::int64_t>(pos() + n));
        return n;
    }

private:
    std::function<void(std::int64_t)> progress_;
};

// The first IPv4 address of the name if it has one, else its first address.
std::optional<QHostAddress> resolve(const QString& host) {
    // A literal address is returned without a lookup. The lookup of a name blocks the calling
    // thread, and a name without addresses gives none.
    QHostAddress literal;
    if (literal.setAddress(host)) return literal;
    const QHostInfo info = QHostInfo::fromName(host);
    const auto addresses = info.addresses();
    if (addresses.isEmpty()) return std::nullopt;
    for (const auto& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) return a;
    return addresses.front();
}

}  // namespace

HTTPResult NetworkTransport::send(const core::HTTPRequest& request) {
    const auto started = std::chrono::steady_clock::now();
    // Fixed once for all hops: with a time-out of 10 s, a first hop that took 7 s leaves 3 s for
    // the next.
    const auto deadline = started + request.timeout;
    auto cancelled = [&] { return request.cancel && request.cancel->cancelled(); };

    QNetworkAccessManager manager;
    // The manager takes ownership of the jar.
    manager.setCookieJar(new RefusingCookieJar(&manager));
    manager.setCache(nullptr);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QByteArray bytesBody;
    if (const auto* bytes = std::get_if<std::string>(&request.body)) bytesBody = QByteArray::fromStdString(*bytes);

    // In strict mode a malformed URL becomes an invalid one, which the check at the top of the
    // loop then refuses.
    QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(request.url), QUrl::StrictMode);
    // `hop` is the number of redirects followed so far. The checks below also apply to a
    // redirect's target, so one that leads to another scheme ends as "unsupported URL".
    for (int hop = 0;; ++hop) {
        if (cancelled()) return HTTPResult(HTTPFailure{"cancelled"});
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || address.host().isEmpty() || (scheme != "http" && scheme != "https"))
            return HTTPResult(HTTPFailure{"unsupported URL"});
        const int port = address.port(scheme == "https" ? 443 : 80);

        QUrl target = address;
        QByteArray hostHeader;
        if (request.allowAddress) {
            auto ip = resolve(address.host());
            if (!ip) return HTTPResult(HTTPFailure{"cannot find host"});
            if (!request.allowAddress(ip->toString().toStdString(), port))
                return HTTPResult(HTTPFailure{"address not allowed"});
            target.setHost(ip->toString());
            hostHeader = address.host(QUrl::FullyEncoded).toUtf8();
            if (hostHeader.contains(':')) hostHeader = "[" + hostHeader + "]";
            if (address.port() != -1) hostHeader += ":" + QByteArray::number(port);
        }

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return HTTPResult(HTTPFailure{"timed out"});

        QNetworkRequest q(target);
        for (const auto& [name, value] : request.headers)
            q.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        // Set after the caller's headers, so it replaces a Host header among them. The certificate
        // has to be checked against the name, since the URL now holds only a number.
        if (!hostHeader.isEmpty()) {
            q.setRawHeader("Host", hostHeader);
            q.setPeerVerifyName(address.host());
        }
        // Zero would switch Qt's transfer time-out off; the check above guarantees at least 1 ms.
        q.setTransferTimeout(static_cast<int>(std::min(request.timeout, left).count()));
        q.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

        // Declared before the reply so that it is destroyed after it: the reply reads the body
        // from this device while it runs. It is made anew for each hop, so the body starts from
        // its beginning again.
        std::unique_ptr<QIODevice> device;
        if (const auto* path = std::get_if<std::filesystem::path>(&request.body)) {
            const QString name = QString::fromStdString(path->string());
            if (!QFileInfo(name).isFile()) return HTTPResult(HTTPFailure{"cannot read the body file"});
            auto file = std::make_unique<ProgressFile>(name, request.uploadProgress);
            if (!file->open(QIODevice::ReadOnly)) return HTTPResult(HTTPFailure{"cannot read the body file"});
            q.setHeader(QNetworkRequest::ContentLengthHeader, file->size());
            device = std::move(file);
        } else if (!std::holds_alternative<std::monostate>(request.body)) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(bytesBody);
            buffer->open(QIODevice::ReadOnly);
            device = std::move(buffer);
        }
        if (!q.hasRawHeader("Content-Type") && device) q.setRawHeader("Content-Type", "application/octet-stream");

        std::unique_ptr<QNetworkReply> reply(
            manager.sendCustomRequest(q, QByteArray::fromStdString(request.method), device.get()));

        core::HTTPResponse answer;
        // The address with its name, not the numeric target, so the caller sees the URL it would
        // recognise.
        answer.finalURL = address.toString(QUrl::FullyEncoded).toStdString();
        bool headersRead = false;
        bool stoppedByReader = false;
        bool timedOut = false;
        bool cancelledHere = false;
        bool followRedirect = false;
        // The loop is the context of the connections below and is destroyed before the reply, so
        // no handler can run once the local flags are gone.
        QEventLoop loop;

        // May be called many times but acts once, as soon as a status is known. A redirect over
        // the limit or without a Location is treated as the final answer, and 304 is no redirect.
        // `acceptAnswer` is asked about the final answer only, never about a redirect being
        // followed.
        auto readHeaders = [&] {
            if (headersRead) return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) return;
            headersRead = true;
            answer.status = status.toInt();
            for (const auto& [n, v] : reply->rawHeaderPairs())
                answer.headers.emplace_back(n.toStdString(), v.toStdString());
            const bool redirect = answer.status >= 300 && answer.status < 400 && answer.status != 304;
            followRedirect = redirect && hop < request.maxRedirects && answer.header("Location").has_value();
            if (!followRedirect && request.acceptAnswer && !request.acceptAnswer(answer.status, answer.headers)) {
                stoppedByReader = true;
                reply->abort();
            }
        };
        auto readBody = [&] {
            readHeaders();
            if (stoppedByReader || followRedirect) {
                reply->readAll();
                return;
            }
            while (reply->bytesAvailable() > 0) {
                const QByteArray piece = reply->read(64 * 1024);
                if (piece.isEmpty()) break;
                const std::string_view view(piece.constData(), static_cast<std::size_t>(piece.size()));
                // The inner `min` keeps the subtraction from wrapping below zero. With a limit of
                // 100, 90 bytes held and a piece of 30, room is 10: ten bytes are kept,
                // `bodyChunk` still sees all 30, and the body is marked as cut. A body of exactly
                // 100 is not cut.
                const std::size_t room = request.maxBodyBytes - std::min(request.maxBodyBytes, answer.body.size());
                answer.body.append(view.substr(0, room));
                if (request.bodyChunk && !request.bodyChunk(view)) {
                    stoppedByReader = true;
                    answer.bodyCut = true;
                    reply->abort();
                    return;
                }
                if (view.size() > room) {
                    answer.bodyCut = true;
                    stoppedByReader = true;
                    reply->abort();
                    return;
                }
            }
        };
        QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, readHeaders);
        QObject::connect(reply.get(), &QIODevice::readyRead, &loop, readBody);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The transfer time-out restarts with every byte; the whole exchange is bounded here as well.
        QTimer whole;
        whole.setSingleShot(true);
        QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            reply->abort();
        });
        whole.start(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        QTimer watch;
        // Cancellation is a flag that has to be polled, here every 20 ms, and only if the caller
        // gave one.
        QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
            if (cancelled()) {
                cancelledHere = true;
                reply->abort();
            }
        });
        if (request.cancel) watch.start(20);
        // A reply that has already finished would not emit `finished` again, and the loop would
        // wait in vain for its quit.
        if (!reply->isFinished()) loop.exec();
        whole.stop();
        watch.stop();
        // Picks up bytes that came in with the end of the reply, and the headers of one that had
        // no body.
        if (!stoppedByReader) readBody();

        // Both cases abort the reply, and Qt reports an abort as a cancelled operation, so the
        // flags must be looked at before the reply's own error.
        if (cancelledHere) return HTTPResult(HTTPFailure{"cancelled"});
        if (timedOut) return HTTPResult(HTTPFailure{"timed out"});
        const auto error = reply->error();
        // Qt also reports statuses such as 404 as errors. Those are returned as ordinary answers
        // once headers were read; a transport error, or any error before the headers, is a
        // failure. An abort made by the reader is not a failure.
        if (!stoppedByReader && error != QNetworkReply::NoError && (isTransportError(error) || !headersRead)) {
            // Aborts made here are already ruled out, so a cancelled operation at this point comes
            // from the transfer time-out.
            if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
                return HTTPResult(HTTPFailure{"timed out"});
            return HTTPResult(HTTPFailure{reply->errorString().toStdString()});
        }
        if (followRedirect) {
            // A relative Location is resolved against the current address: "z" seen from "/x/y"
            // leads to "/x/z".
            const QUrl location = QUrl::fromEncoded(QByteArray::fromStdString(*answer.header("Location")));
            address = address.resolved(location);
            continue;
        }
        // An answer refused by its headers keeps its status and headers but no body; a body that
        // was cut keeps what was read.
        if (stoppedByReader && !answer.bodyCut) answer.body.clear();
        return answer;
    }
}

}  // namespace quillmere::host
