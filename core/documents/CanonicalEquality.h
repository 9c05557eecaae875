#pragma once
// Equality of texts and JSON values as Unicode text: canonically equivalent strings (a precomposed
// "é" and "e" with a combining accent) are equal. JSONValue's operator== compares string bytes, which
// the wire needs; rules that compare what a person wrote use these instead.
#include "core/documents/JSONValue.h"

#include <string>
#include <string_view>

namespace quillmere::core {

namespace text {

// The text in Unicode canonical composition (NFC); ill-formed UTF-8 comes out as U+FFFD.
std::string nfc(std::string_view utf8);

// True when the texts are canonically equivalent. Equal bytes answer at once; two texts already in
// NFC that differ are unequal without normalising; only the rest are normalised.
bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace text

// JSON equality with strings (keys included) compared as Unicode text: same case, numbers as doubles,
// arrays element by element, objects with the same keys and equal values whatever their order.
bool canonicallyEqual(const JSONValue& a, const JSONValue& b);

}  // namespace quillmere::core
