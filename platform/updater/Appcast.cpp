/*
 * Turns the bytes of an update feed into a list of complete items and picks the one to offer.
 * parse walks the XML down to the item elements and lends its reader to readItem, which gives back
 * an item or nothing; best then weighs that list against the running version, the allowed channels
 * and the system. Both walks count depth by hand on one reader, so whoever consumes an end element
 * must also lower the count.
 */
#include "platform/updater/Appcast.h"

#include "platform/updater/UpdateError.h"
#include "platform/updater/Version.h"

#include <QUrl>
#include <QXmlStreamReader>

#include <charconv>
#include <string_view>
#include <tuple>

namespace quillmere::platform {

namespace {

// Items deeper than this are not part of any feed we write; the reader stops there.
constexpr int kMaxDepth = 32;

// The whole trimmed text must be one positive decimal number: 1234 is taken, while 12k, 0, an
// empty text or a number past 64 bits gives nothing.
std::optional<std::int64_t> parseLength(const QString& text) {
    const auto raw = text.trimmed().toStdString();
    std::int64_t value = 0;
    const auto* end = raw.data() + raw.size();
    auto [ptr, ec] = std::from_chars(raw.data(), end, value);
    if (raw.empty() || ec != std::errc() || ptr != end || value <= 0) return std::nullopt;
    return value;
}

bool isWebAddress(const std::string& text) { return Appcast::isUpdateAddress(text); }

// Entered with the reader on the item's start element, hence a depth of 1, and left once its end
// element is consumed, even when the item turns out incomplete; parse counts on that to stay in
// step.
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
            // Raising an error ends the caller's loop too, so one item nested too deeply refuses
            // the whole feed instead of being skipped.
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
        // Call this once for a matched element and not at all otherwise: an element left unread
        // has its end counted by the loop above.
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
            // An empty channel counts as none, which makes the item a stable one.
            if (!value.empty()) item.channel = value;
        } else if (name == QLatin1String("minimumSystemVersion")) {
            auto value = text();
            if (!value.empty()) item.minimumSystemVersion = value;
        }
    }
    if (item.version.empty() || !Version::parse(item.version) || !length || item.signature.empty() || !isWebAddress(item.url)) return std::nullopt;
    item.length = *length;
    item.displayVersion = shortVersion && !shortVersion->empty() ? *shortVersion : item.version;
    return item;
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
    // An error anywhere, even after good items, discards them all; an rss without items is no
    // error and gives an empty list.
    if (xml.hasError() || !sawRSS) throw UpdateError(UpdateError::Code::badFeed, "the update feed could not be read");
    return items;
}

std::optional<int> Appcast::compareVersions(const std::string& a, const std::string& b) {
    const auto order = compareVersionTexts(a, b);
    if (!order) return std::nullopt;
    return *order < 0 ? -1 : *order > 0 ? 1 : 0;
}

std::optional<AppcastItem> Appcast::best(const std::vector<AppcastItem>& items,
    const std::set<std::string>& allowedChannels, const std::string& current,
    const std::optional<std::string>& systemVersion) {
    const auto now = Version::parse(current);
    if (!now) return std::nullopt;
    // An absent system version and one that does not parse both give nothing here, so the loop
    // tests the text as well: without a text minimums are ignored, with an unreadable one each
    // item that names a minimum is passed over.
    const auto system = systemVersion ? Version::parse(*systemVersion) : std::nullopt;
    const auto fields = [](const AppcastItem& i) {
        return std::tie(i.version, i.displayVersion, i.channel, i.minimumSystemVersion, i.url, i.length, i.signature);
    };
    std::optional<AppcastItem> chosen;
    std::optional<Version> chosenVersion;
    for (const auto& item : items) {
        if (item.channel && !allowedChannels.contains(*item.channel)) continue;
        const auto version = Version::parse(item.version);
        if (!version || *version <= *now) continue;
        if (item.minimumSystemVersion && systemVersion) {
            const auto minimum = Version::parse(*item.minimumSystemVersion);
            if (!minimum || !system || *minimum > *system) continue;
        }
        const auto order = chosenVersion ? *version <=> *chosenVersion : std::weak_ordering::greater;
        // chosen and chosenVersion are set together, so chosen holds a value whenever the orders
        // are equal. Such a tie goes to the smaller fields: with equal version and display texts,
        // an item without a channel beats one in beta, because an empty optional sorts first.
        if (order > 0 || (order == 0 && fields(item) < fields(*chosen))) {
            chosen = item;
            chosenVersion = version;
        }
    }
    return chosen;
}

}  // namespace quillmere::platform
