#pragma once
// What every HTTP client of the host shares: no cookies kept or sent, and one reading of which
// network errors mean the exchange itself failed.
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QUrl>

namespace quillmere::host::cloudnet {

// A cookie jar that keeps nothing and gives nothing.
class RefusingCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// True when the error means the exchange itself failed, not that the server answered with a status.
inline bool isTransportError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 1 && code < 200) || error == QNetworkReply::ProtocolFailure;
}

}  // namespace quillmere::host::cloudnet
