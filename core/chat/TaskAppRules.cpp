#include "core/chat/TaskAppRules.h"

#include <algorithm>

#include <openssl/evp.h>

#include "core/documents/TextRules.h"

namespace quillmere::core {

// ---- send gate ---------------------------------------------------------------------------------

AppAgentSendGate::Verdict AppAgentSendGate::check(std::string_view text, bool isGuest, double now) {
    if (isGuest) return Refuse{std::string(guestError)};
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty()) return Refuse{std::string(emptyError)};
    std::erase_if(sent, [now](double t) { return now - t >= window; });
    if (!sent.empty()) {
        if (now - sent.back() < minGap) return Refuse{std::string(tooSoonError)};
        if (sent.size() >= maxPerWindow) return Refuse{std::string(tooManyError)};
    }
    sent.push_back(now);
    return Send{text::firstCharacters(trimmed, maxChars)};
}

// ---- gesture gate ------------------------------------------------------------------------------

void AppGestureGate::pressed(double at) { lastTouch = at; }

void AppGestureGate::touched(double at) { lastTouch = at; }

void AppGestureGate::keyboardShown(double at) {
    if (!lastTouch) return;
    const double since = at - *lastTouch;
    if (since >= 0 && since < raiseWindow) keyboardOurs = true;
}

void AppGestureGate::keyboardHidden() { keyboardOurs = false; }

bool AppGestureGate::allows(double at) const {
    if (keyboardOurs) return true;
    if (!lastTouch) return false;
    const double since = at - *lastTouch;
    return since >= 0 && since < touchWindow;
}

// ---- full screen gate --------------------------------------------------------------------------

bool AppFullscreenGate::allow(bool on, double now) {
    if (!on) return true;
    if (lastEnter && now - *lastEnter < minGap) return false;
    lastEnter = now;
    return true;
}

// ---- source trust ------------------------------------------------------------------------------

namespace AppSourceTrust {

std::string hash(std::string_view source) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A digest that cannot be made gives the empty text, which no recorded hash matches.
    if (EVP_Digest(source.data(), source.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
        return {};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(digits[digest[i] >> 4]);
        out.push_back(digits[digest[i] & 0xF]);
    }
    return out;
}

bool trusted(const std::optional<std::map<std::string, std::string, std::less<>>>& appSources, std::string_view id,
    const std::optional<std::string>& srcHash, bool isGuest, bool workBoard, bool shared) {
    if (isGuest) return false;
    if (workBoard || !shared) return true;
    if (!appSources || !srcHash) return false;
    const auto recorded = appSources->find(id);
    if (recorded == appSources->end() || recorded->second.size() != 64) return false;
    return recorded->second == *srcHash;
}

JSONValue redact(const JSONValue& summary) {
    const JSONValue* attachments = summary.find("attachments");
    if (!attachments || !attachments->arrayValue()) return summary;
    JSONValue out = summary;
    for (JSONValue& element : *(*out.objectValue())["attachments"].arrayValue()) {
        if (JSONObject* object = element.objectValue()) object->insert_or_assign("url", JSONValue(""));
    }
    return out;
}

}  // namespace AppSourceTrust

// ---- link policy -------------------------------------------------------------------------------

namespace CanvasLinkPolicy {

namespace {
std::string loweredScheme(const WebAddress& url) {
    std::string scheme = url.scheme.value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
        [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return scheme;
}
}  // namespace

bool appMayOpen(const WebAddress& url) {
    const std::string scheme = loweredScheme(url);
    return scheme == "http" || scheme == "https";
}

bool documentMayOpen(const WebAddress& url) { return appMayOpen(url) || loweredScheme(url) == "mailto"; }

std::optional<WebAddress> documentURL(std::string_view text) {
    auto url = WebAddress::parse(text);
    if (!url || !documentMayOpen(*url)) return std::nullopt;
    return url;
}

}  // namespace CanvasLinkPolicy

}  // namespace quillmere::core
