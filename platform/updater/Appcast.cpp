#include "platform/updater/Appcast.h"

#include "platform/updater/UpdateError.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <charconv>
#include <string_view>

namespace quillmere::platform {

namespace {

// Items deeper than this are not part of any feed we write; the reader stops there.
constexpr int kMaxDepth = 32;

std::optional<std::int64_t> parseLength(const QString& text) {
    const auto raw = text.trimmed().toStdString();
    std::int64_t value = 0;
    const auto* end = raw.data() + raw.size();
    auto [ptr, ec] = std::from_chars(raw.data(), end, value);
    if (raw.empty() || ec != std::errc() || ptr != end || value <= 0) return std::nullopt;
    return value;
}

bool isWebAddress(const std::string& text) { return Appcast::isUpdateAddress(text); }

std::optional<AppcastItem> readItem(QXmlStreamReader& xml) {
    AppcastItem item;
    std::optional<std::string> shortVersion;
    std::optional<std::int64_t> length;
    int depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        if (++depth > kMaxDepth) {
            xml.raiseError(QStringLiteral("too deep"));
            return std::nullopt;
        }
        const bool ours = xml.namespaceUri() == QLatin1String(Appcast::namespaceURI);
        const auto name = xml.name();
        if (depth == 2 && name == QLatin1String("enclosure") && xml.namespaceUri().isEmpty()) {
            const auto attrs = xml.attributes();
            item.url = attrs.value(QStringLiteral("url")).toString().trimmed().toStdString();
            length = parseLength(attrs.value(QStringLiteral("length")).toString());
            item.signature = attrs.value(QLatin1String(Appcast::namespaceURI), QStringLiteral("edSignature"))
                                 .toString()
                                 .toStdString();
            continue;
        }
        if (depth != 2 || !ours) continue;
        auto text = [&] {
            --depth;  // readElementText consumes the end element
            return xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toStdString();
        };
        if (name == QLatin1String("version"))
            item.version = text();
        else if (name == QLatin1String("shortVersionString"))
            shortVersion = text();
        else if (name == QLatin1String("channel")) {
            auto value = text();
            if (!value.empty()) item.channel = value;
        } else if (name == QLatin1String("minimumSystemVersion")) {
            auto value = text();
            if (!value.empty()) item.minimumSystemVersion = value;
        }
    }
    if (item.version.empty() || !length || item.signature.empty() || !isWebAddress(item.url)) return std::nullopt;
    item.length = *length;
    item.displayVersion = shortVersion && !shortVersion->empty() ? *shortVersion : item.version;
    return item;
}

std::vector<std::string_view> parts(std::string_view version) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= version.size()) {
        const auto dot = version.find('.', start);
        const auto end = dot == std::string_view::npos ? version.size() : dot;
        out.push_back(version.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::optional<unsigned long long> number(std::string_view part) {
    unsigned long long value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

bool Appcast::isUpdateAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const auto scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (scheme == "https") return true;
    // Plain http only to this machine, where the tests serve their feeds.
    const auto host = url.host().toLower();
    return scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "::1");
}

std::vector<AppcastItem> Appcast::parse(const QByteArray& bytes) {
    if (bytes.size() > maxFeedBytes) throw UpdateError(UpdateError::Code::badFeed, "the update feed is too large");
    QXmlStreamReader xml(bytes);
    std::vector<AppcastItem> items;
    bool sawRSS = false;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        ++depth;
        if (depth == 1) {
            if (xml.name() != QLatin1String("rss")) break;
            sawRSS = true;
        } else if (depth == 3 && xml.name() == QLatin1String("item") && xml.namespaceUri().isEmpty()) {
            if (auto item = readItem(xml)) items.push_back(std::move(*item));
            --depth;  // readItem consumed the item's end element
        } else if (depth > kMaxDepth) {
            xml.raiseError(QStringLiteral("too deep"));
        }
    }
    if (xml.hasError() || !sawRSS) throw UpdateError(UpdateError::Code::badFeed, "the update feed could not be read");
    return items;
}

int Appcast::compareVersions(const std::string& a, const std::string& b) {
    const auto pa = parts(a), pb = parts(b);
    const auto n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view x = i < pa.size() && !pa[i].empty() ? pa[i] : "0";
        const std::string_view y = i < pb.size() && !pb[i].empty() ? pb[i] : "0";
        const auto nx = number(x), ny = number(y);
        if (nx && ny) {
            if (*nx != *ny) return *nx < *ny ? -1 : 1;
        } else if (const int c = x.compare(y); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

std::optional<AppcastItem> Appcast::best(const std::vector<AppcastItem>& items,
    const std::set<std::string>& allowedChannels, const std::string& current,
    const std::optional<std::string>& systemVersion) {
    std::optional<AppcastItem> chosen;
    for (const auto& item : items) {
        if (item.channel && !allowedChannels.contains(*item.channel)) continue;
        if (compareVersions(item.version, current) <= 0) continue;
        if (item.minimumSystemVersion && systemVersion &&
            compareVersions(*item.minimumSystemVersion, *systemVersion) > 0)
            continue;
        if (!chosen || compareVersions(item.version, chosen->version) > 0) chosen = item;
    }
    return chosen;
}

}  // namespace quillmere::platform
