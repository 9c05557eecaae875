/*
 * Sends HTTP requests over plain sockets and follows redirects itself, one hop per pass of the
 * loop in send(). Each hop parses the URL, resolves the host to one address, asks the caller
 * whether that address is allowed, records the request and connects to that same address.
 * Callbacks given to the HTTP library stop the transfer on cancellation, on the deadline, on the
 * body limit or when the caller has seen enough. Failures come back as results with a short text.
 */
#include "testing/cloud/LoopbackTransport.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace quillmere::testing {

namespace {

struct Address {
    std::string host;  // as written, for the Host header
    int port = 80;
    std::string target;  // path and query
};

std::optional<Address> parseHTTP(const std::string& url) {
    const std::string scheme = "http://";
    if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        }))
        return std::nullopt;
    std::string rest = url.substr(scheme.size());
    // The authority ends at the first of these, so a URL may go straight from the host to its
    // query or fragment.
    auto slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    // The host follows any user information, as every client reads it.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    // A request target must begin with a slash: "?x=1" becomes "/?x=1", and a target emptied by
    // cutting the fragment becomes "/".
    if (target.empty() || target[0] == '?') target = "/" + target;
    Address a;
    a.target = target;
    if (!authority.empty() && authority[0] == '[') {
        // A bracketed IPv6 address, with an optional port after it.
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        std::string after = authority.substr(close + 1);
        // The brackets are dropped here because the resolver wants the bare address; authorityHost
        // puts them back for the Host header and for redirects.
        a.host = authority.substr(1, close - 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            int port = 0;
            auto r = std::from_chars(after.data() + 1, after.data() + after.size(), port);
            if (r.ec != std::errc() || r.ptr != after.data() + after.size() || port <= 0 || port > 65535)
                return std::nullopt;
            a.port = port;
        }
        if (a.host.empty()) return std::nullopt;
        return a;
    }
    auto colon = authority.rfind(':');
    if (colon != std::string::npos) {
        int port = 0;
        auto portText = authority.substr(colon + 1);
        auto r = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The digits must fill the text after the colon, so "example:" and "example:80x" are both
        // refused.
        if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || port <= 0 || port > 65535)
            return std::nullopt;
        a.port = port;
        a.host = authority.substr(0, colon);
    } else {
        a.host = authority;
    }
    if (a.host.empty()) return std::nullopt;
    return a;
}

// The host as an authority writes it: an IPv6 address in brackets.
std::string authorityHost(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Turns a name or a literal address into the text of one numeric address, the form that
// allowAddress and the connection both use. Returns nullopt when the lookup fails.
std::optional<std::string> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Asking for one socket type avoids getting the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    // The first IPv4 answer if there is one ("localhost" has both), else the first IPv6 answer.
    const addrinfo* pick = found;
    for (const addrinfo* i = found; i; i = i->ai_next)
        if (i->ai_family == AF_INET) {
            pick = i;
            break;
        }
    char text[INET6_ADDRSTRLEN] = {};
    if (pick->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(pick->ai_addr)->sin_addr, text, sizeof text);
    else if (pick->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(pick->ai_addr)->sin6_addr, text, sizeof text);
    // The list can go now because the address has already been written into text; pick points into
    // the list and must not be used after this.
    freeaddrinfo(found);
    if (!text[0]) return std::nullopt;
    return std::string(text);
}

// A redirect's Location against the address it came from.
std::string resolveLocation(const std::string& from, const std::string& location) {
    // A Location with its own scheme is taken as it stands; parseHTTP judges it on the next hop.
    if (location.find("://") != std::string::npos) return location;
    auto a = parseHTTP(from);
    if (!a) return location;
    std::string origin = "http://" + authorityHost(a->host) + ":" + std::to_string(a->port);
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string path = a->target.substr(0, a->target.find('?'));
    return origin + path.substr(0, path.rfind('/') + 1) + location;
}

}  // namespace

std::vector<std::string> LoopbackTransport::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

core::HTTPResult LoopbackTransport::send(const core::HTTPRequest& request) {
    using Failure = core::HTTPFailure;
    // One deadline covers all hops, while the client's own limits below start afresh with each
    // connection.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    auto cancelled = [&] { return request.cancel && request.cancel->cancelled(); };
    std::string url = request.url;
    // Counts the redirects followed so far; once it reaches maxRedirects, a redirect answer is
    // returned to the caller as it is.
    for (int hop = 0;; ++hop) {
        if (cancelled()) return core::HTTPResult(Failure{"cancelled"});
        auto address = parseHTTP(url);
        if (!address) return core::HTTPResult(Failure{"unsupported URL"});
        auto ip = resolve(address->host);
        if (!ip) return core::HTTPResult(Failure{"cannot find host"});
        // Asked again on every hop, so a redirect cannot lead to an address the caller would
        // refuse.
        if (request.allowAddress && !request.allowAddress(*ip, address->port))
            return core::HTTPResult(Failure{"address not allowed"});
        {
            std::lock_guard lock(mutex_);
            // Recorded before connecting, so a request whose connection fails is listed, while one
            // with a refused address is not. Each hop adds its own entry.
            sent_.push_back(request.method + " " + url);
        }

        // Connects to the checked address rather than the name; a second lookup could give a
        // different one.
        httplib::Client client(*ip, address->port);
        // Holds microseconds in spite of its name, so timeouts below a second are not rounded down
        // to zero.
        const auto seconds = std::chrono::duration_cast<std::chrono::microseconds>(request.timeout);
        client.set_connection_timeout(seconds);
        client.set_read_timeout(seconds);
        client.set_write_timeout(seconds);
        client.set_keep_alive(false);

        httplib::Request req;
        req.method = request.method;
        req.path = address->target;
        for (const auto& [name, value] : request.headers) req.headers.emplace(name, value);
        const bool defaultPort = address->port == 80;
        const std::string host = authorityHost(address->host);
        // The connection knows only the numeric address, so the Host header carries the name from
        // the URL, with the port when it is not 80.
        req.set_header("Host", defaultPort ? host : host + ":" + std::to_string(address->port));

        int fd = -1;
        if (const auto* bytes = std::get_if<std::string>(&request.body)) {
            req.body = *bytes;
        } else if (const auto* path = std::get_if<std::filesystem::path>(&request.body)) {
            // O_NONBLOCK keeps the open from hanging on a named pipe without a writer; the S_ISREG
            // check then refuses anything but a regular file.
            fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            struct stat info { };
            if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                if (fd >= 0) ::close(fd);
                return core::HTTPResult(Failure{"cannot read the body file"});
            }
            req.content_length_ = static_cast<std::size_t>(info.st_size);
            // The library may call this many times, each with the offset reached so far. pread
            // reads at that offset without a shared file position. The captured references are
            // valid because the call to client.send ends within this pass of the loop.
            req.content_provider_ = [&, fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (cancelled() || std::chrono::steady_clock::now() > deadline) return false;
                char buffer[65536];
                ssize_t n = ::pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
                // A read error, or a file that has become shorter than the announced length, ends
                // the upload instead of sending a short body as complete.
                if (n <= 0) return false;
                if (!sink.write(buffer, static_cast<std::size_t>(n))) return false;
                if (request.uploadProgress) request.uploadProgress(static_cast<std::int64_t>(offset) + n);
                return true;
            };
        }
        if (!req.has_header("Content-Type") && req.body.empty() && fd < 0 && request.method != "GET")
            req.set_header("Content-Type", "application/octet-stream");

        core::HTTPResponse answer;
        answer.finalURL = url;
        bool stoppedByReader = false;
        bool timedOut = false;
        req.response_handler = [&](const httplib::Response& r) {
            answer.status = r.status;
            for (const auto& [n, v] : r.headers) answer.headers.emplace_back(n, v);
            // A redirect that will be followed is not shown to acceptAnswer, which judges only the
            // answer the caller is to receive.
            const bool redirect = r.status >= 300 && r.status < 400 && hop < request.maxRedirects;
            if (!redirect && request.acceptAnswer && !request.acceptAnswer(answer.status, answer.headers)) {
                // Tells a stop wanted by the caller apart from a broken transfer, since the
                // library reports both as a failed send.
                stoppedByReader = true;
                return false;
            }
            return true;
        };
        req.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
            if (cancelled()) return false;
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                return false;
            }
            std::string_view piece(data, length);
            // Room left under the limit; the inner min keeps the unsigned subtraction from
            // wrapping.
            const std::size_t room = request.maxBodyBytes - std::min(request.maxBodyBytes, answer.body.size());
            answer.body.append(piece.substr(0, room));
            // The caller's chunk callback gets the whole piece, even where the stored body keeps
            // only a part of it.
            if (request.bodyChunk && !request.bodyChunk(piece)) {
                stoppedByReader = true;
                answer.bodyCut = true;
                return false;
            }
            if (piece.size() > room || answer.body.size() >= request.maxBodyBytes) {
                // With a limit of 10 and 8 bytes stored, a piece of 5 adds 2, marks the body as
                // cut and stops. A body of exactly 10 goes on uncut, because only a further byte
                // shows that something is missing.
                if (piece.size() > room) answer.bodyCut = true;
                stoppedByReader = answer.bodyCut;
                return !answer.bodyCut;
            }
            return true;
        };

        httplib::Response res;
        httplib::Error error = httplib::Error::Success;
        const bool ok = client.send(req, res, error);
        // Closed after the send and before any of the returns below, since the provider reads from
        // the descriptor until then.
        if (fd >= 0) ::close(fd);
        // When the caller stopped the transfer, the status, headers and body gathered so far are
        // still a valid answer.
        if (!ok && !stoppedByReader) {
            if (cancelled()) return core::HTTPResult(Failure{"cancelled"});
            if (timedOut) return core::HTTPResult(Failure{"timed out"});
            return core::HTTPResult(Failure{httplib::to_string(error)});
        }
        if (answer.status == 0) answer.status = res.status > 0 ? res.status : 0;
        // 304 tells the client to use its stored copy and names no new place to go.
        const bool redirect = answer.status >= 300 && answer.status < 400 && answer.status != 304;
        auto location = answer.header("Location");
        if (redirect && location && hop < request.maxRedirects) {
            url = resolveLocation(url, *location);
            continue;
        }
        // Answers with an error status are returned here as well; a Failure means only that no
        // usable answer arrived.
        return answer;
    }
}

}  // namespace quillmere::testing
