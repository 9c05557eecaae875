#pragma once
// Keychain rules of a phrase change that hold outside any one operation.

#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"

namespace quillmere::host::PhraseKeys {

// A change that stopped between its two keychain writes leaves "previous-account-secret" equal to
// "account-secret": no runtime will ever retire it, and every later change would be refused as
// already under way. When the two are equal and no pending recovery is stored, deletes the previous
// secret and logs one line; answers whether it did. Read failures leave everything as it is.
bool healEqualPrevious(const HostKeychain& keychain, HostLog& log);

}  // namespace quillmere::host::PhraseKeys
