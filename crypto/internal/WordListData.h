// The BIP-39 English list as one text of words separated by single spaces; generated at build time
// from crypto/data/bip39-english.txt.
#pragma once

#include <string_view>

namespace quillmere::crypto::internal {
extern const std::string_view kBip39EnglishWords;
}
