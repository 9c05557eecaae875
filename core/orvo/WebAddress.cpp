#include "core/orvo/WebAddress.h"

namespace quillmere::core {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=': return true;
    default: return false;
    }
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or a whole percent escape.
bool allowed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool validScheme(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return false;
    for (char c : s)
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    return true;
}

bool validHost(std::string_view host) {
    if (!host.empty() && host.front() == '[') {
        // An IP literal: IPv6 or a future form, told apart only as far as their characters go.
        if (host.size() < 3 || host.back() != ']') return false;
        const std::string_view inside = host.substr(1, host.size() - 2);
        for (char c : inside)
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':') return false;
        return true;
    }
    return allowed(host, "");
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    WebAddress out;
    out.text = std::string(text);
    std::string_view rest = text;

    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!allowed(fragment, ":@/?")) return std::nullopt;
        out.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!allowed(query, ":@/?")) return std::nullopt;
        out.query = std::string(query);
        rest = rest.substr(0, question);
    }
    // A scheme is what comes before the first ":" when no "/" comes earlier.
    if (auto colon = rest.find(':');
        colon != std::string_view::npos && rest.substr(0, colon).find('/') == std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, colon);
        if (!validScheme(scheme)) return std::nullopt;
        out.scheme = std::string(scheme);
        rest = rest.substr(colon + 1);
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        const std::size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            const std::string_view userinfo = authority.substr(0, at);
            if (!allowed(userinfo, ":")) return std::nullopt;
            out.userinfo = std::string(userinfo);
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        const std::size_t bracket = authority.rfind(']');
        const std::size_t portColon = authority.rfind(':');
        if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
            const std::string_view port = authority.substr(portColon + 1);
            for (char c : port)
                if (!isDigit(c)) return std::nullopt;
            out.port = std::string(port);
            host = authority.substr(0, portColon);
        }
        if (!validHost(host)) return std::nullopt;
        out.host = std::string(host);
    }
    if (!allowed(rest, ":@/")) return std::nullopt;
    out.path = std::string(rest);
    return out;
}

}  // namespace quillmere::core
