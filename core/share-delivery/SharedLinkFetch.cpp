/*
 * Fetches a linked page and finds a title for it. pageTitle leads: fetchPage reads the page up to
 * the end of its head, and oEmbedTitle is asked when that fails or when the page's own title is
 * missing or only names the site. Both requests carry the same address guard and redirect limit
 * and get the full time-out each. No state is kept between calls.
 */
#include "core/share-delivery/SharedLink.h"

#include "core/documents/CoreError.h"
#include "core/documents/JSONValue.h"
#include "core/share-delivery/internal/SharedLinkText.h"
#include "core/text/AsciiText.h"
#include "crypto/Utf8.h"

#include <algorithm>

namespace quillmere::core {

namespace {

// The negated test also catches NaN, so NaN, zero and negative times become 1 ms. The upper bound
// of one day must come before the cast, which is undefined for a double too large for the integer.
std::chrono::milliseconds requestTimeout(std::chrono::duration<double> timeout) {
    const double ms = timeout.count() * 1000.0;
    if (!(ms >= 1.0)) return std::chrono::milliseconds(1);
    if (ms > 86400000.0) return std::chrono::milliseconds(86400000);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Compares the last 7 bytes in lower case, so "</HEAD>" ends the head as well.
bool endsWithHeadClose(const std::string& buffer) {
    static constexpr std::string_view close = "</head>";
    if (buffer.size() < close.size()) return false;
    return text::lowerASCII(std::string_view(buffer).substr(buffer.size() - close.size())) == close;
}

// Each Latin-1 byte is its own code point, so this cannot fail: 0xE9 becomes 0xC3 0xA9. Two bytes
// are the most one input byte needs, hence the reserve.
std::string latin1ToUTF8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

namespace SharedLink {

using linktext::addressGuard;

std::optional<FetchedPage> fetchPage(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings) {
    HTTPRequest request;
    request.method = "GET";
    request.url = std::string(url);
    request.headers = {{"Accept", std::string(pageAccept)}, {"User-Agent", std::string(pageUserAgent)}};
    request.timeout = requestTimeout(timeout);
    request.maxRedirects = maxRedirects;
    request.allowAddress = addressGuard(settings);
    // The first Content-Type header decides, and an answer without one is accepted.
    // "application/xhtml+xml" passes on either word.
    request.acceptAnswer = [](int status, const std::vector<std::pair<std::string, std::string>>& headers) {
        if (!isSuccess(status)) return false;
        for (const auto& [name, value] : headers)
            if (text::lowerASCII(name) == "content-type") {
                const std::string type = text::lowerASCII(value);
                return type.find("html") != std::string::npos || type.find("xml") != std::string::npos;
            }
        return true;
    };
    // A negative limit must become 0 first, as the cast would turn it into a huge one.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(maxBytes, 0));
    std::string buffer;
    buffer.reserve(std::min<std::size_t>(limit, 65536));
    // Goes byte by byte so that the buffer ends exactly at the head's close or at the limit, even
    // when a piece runs past it or "</head>" is split between two pieces. Testing for ">" first
    // spares the comparison for other bytes.
    request.bodyChunk = [&](std::string_view piece) {
        for (char byte : piece) {
            buffer += byte;
            if (byte == '>' && endsWithHeadClose(buffer)) return false;
            if (buffer.size() >= limit) return false;
        }
        return true;
    };
    // The transport's cap lies above the limit, which leaves the callback to end the reading.
    request.maxBodyBytes = limit + 65536;
    auto answer = transport.send(request);
    // The same test runs again on the returned answer, so a refused status or type yields no page
    // even if the transport hands the answer back.
    if (!answer || !request.acceptAnswer(answer->status, answer->headers)) return std::nullopt;
    FetchedPage page;
    // Validity alone picks the encoding; a charset the page declares is not consulted.
    page.html = crypto::isValidUtf8(buffer) ? buffer : latin1ToUTF8(buffer);
    page.finalURL = answer->finalURL.empty() ? std::string(url) : answer->finalURL;
    return page;
}

std::optional<std::string> oEmbedTitle(std::string_view url, const std::optional<std::string>& html,
    std::chrono::duration<double> timeout, HTTPTransport& transport, const SharedLinkSettings& settings) {
    auto endpoint = oEmbedEndpoint(url, html, settings);
    if (!endpoint) return std::nullopt;
    HTTPRequest request;
    request.method = "GET";
    request.url = *endpoint;
    request.headers = {
        {"Accept", "application/json"}, {"User-Agent", "QuillmereBot/1.0 (+" + settings.webOrigin + ")"}};
    request.timeout = requestTimeout(timeout);
    request.maxRedirects = maxRedirects;
    request.allowAddress = addressGuard(settings);
    request.acceptAnswer = [](int status, const auto&) { return isSuccess(status); };
    // One byte over the limit makes an overlong reply visible: 65536 bytes are accepted, 65537 are
    // refused.
    request.maxBodyBytes = maxOEmbedBytes + 1;
    auto answer = transport.send(request);
    if (!answer || !isSuccess(answer->status) || answer->bodyCut || answer->body.size() > maxOEmbedBytes)
        return std::nullopt;
    try {
        const JSONValue reply = readWireJSON(answer->body);
        const JSONValue* t = reply.find("title");
        // A title that is not a JSON string counts as absent.
        if (!t || !t->stringValue()) return std::nullopt;
        return cleanTitle(*t->stringValue());
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

std::optional<std::string> pageTitle(std::string_view url, std::chrono::duration<double> timeout, std::int64_t maxBytes,
    HTTPTransport& transport, const SharedLinkSettings& settings) {
    auto page = fetchPage(url, timeout, maxBytes, transport, settings);
    // Without a page there is no announced endpoint to read, so only the known video hosts can
    // still give a title.
    if (!page) return oEmbedTitle(url, std::nullopt, timeout, transport, settings);
    auto own = title(page->html);
    if (own && !isSiteNameOnly(*own, page->finalURL, page->html)) return own;
    // From here the address after redirects is used, as the page belongs to it. If this gives
    // nothing, the site's name still serves as the title, and own is empty when the page had none.
    if (auto embedded = oEmbedTitle(page->finalURL, page->html, timeout, transport, settings)) return embedded;
    return own;
}

}  // namespace SharedLink

}  // namespace quillmere::core
