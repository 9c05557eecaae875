/*
 * Answers requests around a task app: sending text, acting on a touch, entering full screen,
 * matching its source to a recorded hash, opening a link. The three gates remember times between
 * calls, so one object must serve a whole series of calls, with times from one clock. The source
 * and link checks keep no state and depend on their arguments alone.
 */
#include "core/chat/TaskAppRules.h"

#include <cmath>

#include "crypto/Sha256.h"

#include <algorithm>

#include "core/text/TextRules.h"

namespace quillmere::core {

// ---- send gate ---------------------------------------------------------------------------------

AppAgentSendGate::Verdict AppAgentSendGate::check(std::string_view text, bool isGuest, double now) {
    if (isGuest) return Refuse{std::string(guestError)};
    const std::string trimmed = text::trimmedWhitespace(text);
    if (trimmed.empty()) return Refuse{std::string(emptyError)};
    // A time that is not a number would never leave the window and, ten sends later, jam the gate.
    if (!std::isfinite(now)) return Refuse{std::string(tooSoonError)};
    // A send exactly window old no longer counts towards maxPerWindow.
    std::erase_if(sent, [now](double t) { return now - t >= window; });
    if (!sent.empty()) {
        if (now - sent.back() < minGap) return Refuse{std::string(tooSoonError)};
        if (sent.size() >= maxPerWindow) return Refuse{std::string(tooManyError)};
    }
    // Only accepted sends are recorded, so refused tries do not lengthen the wait.
    sent.push_back(now);
    return Send{text::firstCharacters(trimmed, maxChars)};
}

// ---- gesture gate ------------------------------------------------------------------------------

void AppGestureGate::pressed(double at) { lastTouch = at; }

void AppGestureGate::touched(double at) { lastTouch = at; }

void AppGestureGate::keyboardShown(double at) {
    if (!lastTouch) return;
    const double since = at - *lastTouch;
    // Once set, the flag makes allows return true however old the touch is, until keyboardHidden
    // clears it.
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
    // Leaving is neither refused nor recorded, and a refused entry keeps the old time, so repeated
    // tries do not push the next one back.
    lastEnter = now;
    return true;
}

// ---- source trust ------------------------------------------------------------------------------

namespace AppSourceTrust {

std::string hash(std::string_view source) { return crypto::sha256Hex(source); }

bool trusted(const std::optional<std::map<std::string, std::string, std::less<>>>& appSources, std::string_view id,
    const std::optional<std::string>& srcHash, bool isGuest, bool workBoard, bool shared) {
    if (isGuest) return false;
    // Guests are turned away before this shortcut; past it, a shared app outside the work board
    // needs a recorded hash.
    if (workBoard || !shared) return true;
    if (!appSources || !srcHash) return false;
    const auto recorded = appSources->find(id);
    // A SHA-256 in hex has 64 characters; a record of another length is refused even if both
    // strings are equal.
    if (recorded == appSources->end() || recorded->second.size() != 64) return false;
    return recorded->second == *srcHash;
}

JSONValue redact(const JSONValue& summary) {
    const JSONValue* attachments = summary.find("attachments");
    if (!attachments || !attachments->arrayValue()) return summary;
    JSONValue out = summary;
    // Changes the copy, not the argument. The check above has shown attachments to be an array, so
    // the dereferences hold; elements that are not objects stay as they are.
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
    // Lowers ASCII letters alone, whatever the locale, so HTTPS compares as https; a missing
    // scheme matches none of the names.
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

// Gives none both for text that does not parse and for a scheme other than http, https or mailto.
std::optional<WebAddress> documentURL(std::string_view text) {
    auto url = WebAddress::parse(text);
    if (!url || !documentMayOpen(*url)) return std::nullopt;
    return url;
}

}  // namespace CanvasLinkPolicy

}  // namespace quillmere::core
