/*
 * Builds host errors with their message text and gives each code a printable name. An error made
 * from a code alone takes its sentence from a table here, while the two factories supply their own
 * text. The sentences and the names are separate switches over the same enum, so a new code has to
 * be considered in both.
 */
#include "host/HostError.h"

#include "platform/keychain/Keychain.h"

namespace quillmere::host {

namespace {

// Covers only codes that have a fixed sentence. Others, such as transportFailed or apiRefused, get
// the general one at the end.
std::string transportSentence(HostError::Code code) {
    using Code = HostError::Code;
    switch (code) {
    case Code::badURL: return "The address is not allowed.";
    case Code::badServerResponse: return "The server gave a reply that could not be used.";
    case Code::timedOut: return "The request timed out.";
    case Code::cannotConnectToHost: return "Could not connect to the server.";
    case Code::networkConnectionLost: return "The network connection was lost.";
    case Code::cannotFindHost: return "A server with the specified host name could not be found.";
    case Code::secureConnectionFailed: return "A secure connection to the server could not be made.";
    case Code::cancelled: return "The request was cancelled.";
    case Code::orvoUnavailable: return "The board's items cannot be used now.";
    case Code::orvoInvalid: return "A board item does not meet the board's rules.";
    case Code::orvoConflict: return "The board item was changed elsewhere first.";
    case Code::creationInvalid: return "The creation does not meet the rules of a creation.";
    case Code::creationUnavailable: return "Creations cannot be stored on this board.";
    case Code::creationFilesInvalid: return "The creation file request is not allowed.";
    case Code::creationFilesConflict: return "The creation file was changed elsewhere first.";
    case Code::creationFilesUnavailable: return "The creation file could not be stored.";
    // Because of this default, a code added to the enum without a case here still compiles and
    // reads "The request failed."
    default: break;
    }
    return "The request failed.";
}

}  // namespace

// For a code whose message needs no details; a caller with a more exact text uses the constructor
// that takes one.
HostError::HostError(Code code) : HostError(code, transportSentence(code)) { }

// The text is given here because startOverNoKey has no case in transportSentence; built from the
// code alone, the error would say "The request failed."
HostError HostError::noKey() { return HostError(Code::startOverNoKey, "This computer cannot do that now."); }

HostError HostError::keychain(std::int32_t status, const std::string& op) {
    // The number goes into the text and is also passed on as a value. With op "read" and a status
    // of -5 that has no known message, the text is "Keychain read failed: unknown (-5)".
    return HostError(Code::keychainFailed,
        "Keychain " + op + " failed: " + platform::keychainStatusMessage(status).value_or("unknown") + " (" +
            std::to_string(status) + ")",
        status);
}

// Returns views of string literals, which stay valid for the whole program and need no allocation,
// in keeping with noexcept. Each name repeats its enumerator's spelling, so renaming a code means
// changing both.
std::string_view toString(HostError::Code code) noexcept {
    using Code = HostError::Code;
    // There is no default, so a compiler that checks enum switches can point out a code without a
    // name.
    switch (code) {
    case Code::badURL: return "badURL";
    case Code::badServerResponse: return "badServerResponse";
    case Code::timedOut: return "timedOut";
    case Code::cannotConnectToHost: return "cannotConnectToHost";
    case Code::networkConnectionLost: return "networkConnectionLost";
    case Code::cannotFindHost: return "cannotFindHost";
    case Code::secureConnectionFailed: return "secureConnectionFailed";
    case Code::cancelled: return "cancelled";
    case Code::transportFailed: return "transportFailed";
    case Code::apiRefused: return "apiRefused";
    case Code::badRecord: return "badRecord";
    case Code::signInRevoked: return "signInRevoked";
    case Code::signInFailed: return "signInFailed";
    case Code::keychainFailed: return "keychainFailed";
    case Code::coreStartFailed: return "coreStartFailed";
    case Code::startOverFailed: return "startOverFailed";
    case Code::startOverNotConfirmed: return "startOverNotConfirmed";
    case Code::startOverNoKey: return "startOverNoKey";
    case Code::toolsFailed: return "toolsFailed";
    case Code::orvoUnavailable: return "orvoUnavailable";
    case Code::orvoInvalid: return "orvoInvalid";
    case Code::orvoConflict: return "orvoConflict";
    case Code::creationInvalid: return "creationInvalid";
    case Code::creationUnavailable: return "creationUnavailable";
    case Code::creationFilesInvalid: return "creationFilesInvalid";
    case Code::creationFilesConflict: return "creationFilesConflict";
    case Code::creationFilesUnavailable: return "creationFilesUnavailable";
    case Code::canvasBridgeFailed: return "canvasBridgeFailed";
    case Code::clipFailed: return "clipFailed";
    case Code::clipCancelled: return "clipCancelled";
    case Code::clipNoWindow: return "clipNoWindow";
    }
    // Reached for a value that matches no case, such as an integer cast to the enum; without it
    // control would run off the end of the function, which is undefined.
    return "unknown";
}

}  // namespace quillmere::host
