#include "host/cloud/URLError.h"

namespace quillmere::host {

namespace {

std::string sentence(URLError::Code code) {
    using Code = URLError::Code;
    switch (code) {
    case Code::badURL: return "The address is not allowed.";
    case Code::badServerResponse: return "The server gave a reply that could not be used.";
    case Code::timedOut: return "The request timed out.";
    case Code::cannotConnectToHost: return "Could not connect to the server.";
    case Code::networkConnectionLost: return "The network connection was lost.";
    case Code::cannotFindHost: return "A server with the specified host name could not be found.";
    case Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case Code::cancelled: return "The request was cancelled.";
    case Code::unknown: break;
    }
    return "The request failed.";
}

}  // namespace

URLError::URLError(Code code) : code_(code), message_(sentence(code)) {}

std::string URLError::toString(Code code) {
    using Code = URLError::Code;
    switch (code) {
    case Code::badURL: return "badURL";
    case Code::badServerResponse: return "badServerResponse";
    case Code::timedOut: return "timedOut";
    case Code::cannotConnectToHost: return "cannotConnectToHost";
    case Code::networkConnectionLost: return "networkConnectionLost";
    case Code::cannotFindHost: return "cannotFindHost";
    case Code::secureConnectionFailed: return "secureConnectionFailed";
    case Code::cancelled: return "cancelled";
    case Code::unknown: break;
    }
    return "unknown";
}

}  // namespace quillmere::host
