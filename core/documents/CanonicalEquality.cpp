/*
 * Compares texts and JSON trees by canonical equivalence, putting off normalisation until cheaper
 * tests have failed to settle the answer. Texts pass through byte equality, an ASCII test,
 * decoding to UTF-16 and a quick NFC check before both are normalised. The JSON comparison
 * recurses through arrays and objects and hands its strings to the text comparison.
 */
#include "core/documents/CanonicalEquality.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <map>

namespace quillmere::core {

namespace {

// The instance belongs to ICU and must not be deleted. When this gives null, normalized hands its
// input back unchanged and isNFC answers false.
const icu::Normalizer2* normalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

icu::UnicodeString unicode(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

icu::UnicodeString normalized(const icu::UnicodeString& s) {
    const icu::Normalizer2* n = normalizer();
    if (!n) return s;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(s, status);
    return U_SUCCESS(status) ? out : s;
}

bool isNFC(const icu::UnicodeString& s) {
    const icu::Normalizer2* n = normalizer();
    if (!n) return false;
    UErrorCode status = U_ZERO_ERROR;
    // quickCheck can also answer "maybe". Only a firm yes counts, so undecided texts go on to be
    // normalised instead of being called unequal too early.
    const UNormalizationCheckResult r = n->quickCheck(s, status);
    return U_SUCCESS(status) && r == UNORM_YES;
}

bool isASCII(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Object keys that differ in bytes may still be equivalent, so both key sets are brought to NFC.
std::map<std::string, const JSONValue*> byCanonicalKey(const JSONObject& o) {
    std::map<std::string, const JSONValue*> out;
    // emplace keeps the first of two keys with the same NFC form, which leaves the map smaller
    // than the object. The stored pointers lead into o, so o must outlive the map.
    for (const auto& [k, v] : o) out.emplace(isASCII(k) ? k : text::nfc(k), &v);
    return out;
}

}  // namespace

std::string text::nfc(std::string_view utf8) {
    std::string out;
    normalized(unicode(utf8)).toUTF8String(out);
    return out;
}

bool text::canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // ASCII text is already its own NFC form, so two ASCII texts with different bytes cannot be
    // equivalent.
    if (isASCII(a) && isASCII(b)) return false;
    const icu::UnicodeString ua = unicode(a), ub = unicode(b);
    if (ua == ub) return true;  // bytes differ only in ill-formed sequences that read alike
    if (isNFC(ua) && isNFC(ub)) return false;
    return normalized(ua) == normalized(ub);
}

bool canonicallyEqual(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::string: return text::canonicallyEqual(*a.stringValue(), *b.stringValue());
    case JSONValue::Kind::array: {
        const JSONArray& x = *a.arrayValue();
        const JSONArray& y = *b.arrayValue();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!canonicallyEqual(x[i], y[i])) return false;
        return true;
    }
    case JSONValue::Kind::object: {
        const JSONObject& x = *a.objectValue();
        const JSONObject& y = *b.objectValue();
        if (x.size() != y.size()) return false;
        bool sameKeys = true;
        // When the keys match byte for byte in iteration order, the values can be paired directly
        // and no maps are built.
        for (auto i = x.begin(), j = y.begin(); sameKeys && i != x.end(); ++i, ++j) sameKeys = i->first == j->first;
        if (sameKeys) {
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (!canonicallyEqual(i->second, j->second)) return false;
            return true;
        }
        const auto cx = byCanonicalKey(x), cy = byCanonicalKey(y);
        // A map smaller than its object means two of that object's keys are equivalent. The
        // pairing would then be ambiguous, so the objects count as unequal.
        if (cx.size() != x.size() || cy.size() != y.size() || cx.size() != cy.size()) return false;
        for (auto i = cx.begin(), j = cy.begin(); i != cx.end(); ++i, ++j)
            if (i->first != j->first || !canonicallyEqual(*i->second, *j->second)) return false;
        return true;
    }
    default: return a == b;
    }
}

}  // namespace quillmere::core
