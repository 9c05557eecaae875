#pragma once
// Keychain rules of a phrase change that hold outside any one operation.

#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"

namespace quillmere::host::PhraseKeys {

// A change that stopped between its two keychain writes leaves "previous-account-secret" equal to
// "account-secret": no runtime will ever retire it, and every later change would be refused as
// already under way. When the two are equal and no pending recovery is stored, deletes the previous
// secret and logs one line; answers whether it did. Read failures leave everything as it is.
// The caller writes the line (healedLine) once it knows it still exists.
QCoro::Task<bool> healEqualPrevious(const HostKeychain& keychain);
inline constexpr const char* healedLine = "phrase change: the previous key equalled the current one; deleted it";
// The same steps, without the line, for a turn of the keychain (HostKeychain::together).
bool healEqualPrevious(const HostKeychain::Items& items);

// Whether removing an unusable pairing keeps "previous-account-secret". The old key of a change this
// computer carries out by itself stays: it may be the one copy of that key, and once paired again
// the runtime is given both keys and retires the old one. The old key of a change the service holds
// (a pending recovery is stored) goes with the pairing: that change is sealed for this pairing
// alone, so once it is removed nothing could finish the change or ever retire its key. A failed
// read keeps it.
bool keepsPreviousWithoutPairing(const HostKeychain::Items& items);

}  // namespace quillmere::host::PhraseKeys
