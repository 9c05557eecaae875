// The gates of the small apps a task's agent writes and the client runs: who may message the agent
// and how often, that a message comes from a user's own click, tap or key press, how often full screen
// may be entered, whether the app's source is still the one the agent wrote, and which links an app
// or a canvas document may open. Everything an app hands in is outside input; times are the client's
// own, in seconds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/documents/JSONValue.h"
#include "core/orvo/WebAddress.h"

namespace quillmere::core {

struct AppAgentSendGate {
    static constexpr std::size_t maxChars = 4000;
    static constexpr double minGap = 3;
    static constexpr double window = 60;
    static constexpr std::size_t maxPerWindow = 10;
    static constexpr std::string_view guestError = "Only the owner of this task can message its agent";
    static constexpr std::string_view emptyError = "qm.agent.send needs some text";
    static constexpr std::string_view tooSoonError = "Wait a moment before sending again";
    static constexpr std::string_view tooManyError = "Too many messages from this app; wait a moment";

    struct Send {
        std::string text;
        bool operator==(const Send&) const = default;
    };
    struct Refuse {
        std::string message;
        bool operator==(const Refuse&) const = default;
    };
    using Verdict = std::variant<Send, Refuse>;

    // Times of the accepted sends still inside the window, oldest first.
    std::vector<double> sent;

    // Refuses a guest before the text is looked at, then an empty text, then a send too soon after the
    // last or past the window's count; an accepted send is recorded and carries the first 4000
    // characters of the trimmed text.
    Verdict check(std::string_view text, bool isGuest, double now);
};

struct AppGestureGate {
    static constexpr double touchWindow = 2;
    static constexpr double raiseWindow = 1.5;
    static constexpr std::string_view error = "qm.agent.send only works from a click, tap or key press";

    std::optional<double> lastTouch;
    // The on-screen keyboard now showing was raised by the user's last touch.
    bool keyboardOurs = false;

    void pressed(double at);
    void touched(double at);
    void keyboardShown(double at);
    void keyboardHidden();
    // While the keyboard the user raised shows, or within 2 seconds after the last touch (a touch
    // later than `at` does not count).
    bool allows(double at) const;
};

struct AppFullscreenGate {
    static constexpr double minGap = 1;

    std::optional<double> lastEnter;

    // Leaving is always allowed; entering at most once a second.
    bool allow(bool on, double now);
};

namespace AppSourceTrust {

inline constexpr std::string_view agentError =
    "This app was changed on the share link, so it can't message the agent until the agent writes it again";
inline constexpr std::string_view uploadError =
    "This app was changed on the share link, so it can't upload files until the agent writes it again";

// SHA-256 of the source's UTF-8 bytes as 64 lower-case hexadecimal digits.
std::string hash(std::string_view source);
// A guest never; a non-guest on a work board or a task not shared by link always; otherwise only when
// the hash recorded for the app is 64 characters and equals the hash of the source now running.
bool trusted(const std::optional<std::map<std::string, std::string, std::less<>>>& appSources, std::string_view id,
    const std::optional<std::string>& srcHash, bool isGuest, bool workBoard, bool shared);
// The summary with the "url" of every object in its "attachments" array emptied.
JSONValue redact(const JSONValue& summary);

}  // namespace AppSourceTrust

namespace CanvasLinkPolicy {

// Web links only.
bool appMayOpen(const WebAddress& url);
// Web and mail links.
bool documentMayOpen(const WebAddress& url);
// The text parsed as a URL, when a document may open it.
std::optional<WebAddress> documentURL(std::string_view text);

}  // namespace CanvasLinkPolicy

}  // namespace quillmere::core
