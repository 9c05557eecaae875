/*
 * Reduces a sign-in error to one sentence for the user and one log line. describe takes domain,
 * code and text out of whichever error it holds, passes the text through redactedDescription on
 * its way to the sink, and returns what message picks. The text of a network or other error goes
 * to the log alone, not into the returned message.
 */
#include "core/chat/SignInFailure.h"

#include "core/text/IcuText.h"
#include "core/documents/Overloaded.h"
#include "core/text/TextRules.h"

namespace quillmere::core::SignInFailure {

std::string message(const SignInError& error) {
    if (const auto* plain = std::get_if<PlainSignInError>(&error)) {
        std::string trimmed = text::trimmedWhitespace(plain->plainMessage);
        // Text of white space alone falls back to the generic sentence, so the user does not get a
        // blank message.
        return trimmed.empty() ? std::string(generic) : trimmed;
    }
    if (std::holds_alternative<NetworkSignInError>(error)) return std::string(offline);
    return std::string(generic);
}

std::string redactedDescription(std::string_view description) {
    // Server text and the addresses in a transport error may carry keys and tokens: only the
    // first line is kept, queries and fragments go, and anything that looks like a secret is
    // replaced.
    const std::size_t lineEnd = description.find_first_of("\r\n");
    icu::UnicodeString text = icutext::fromUTF8(description.substr(0, lineEnd));
    static const icutext::Pattern urlTail(u"(\\b[A-Za-z][A-Za-z0-9+.-]*://[^\\s?#]*)[?#]\\S*");
    text = urlTail.replaceAllTemplate(text, u"$1");
    // The class includes = and -, so a name joined to its value by = counts as one run: 24
    // characters are replaced, 23 stay.
    static const icutext::Pattern tokenish(u"[A-Za-z0-9_\\-+=]{24,}");
    text = tokenish.replaceAll(text, u"[redacted]");
    static const icutext::Pattern bearer(
        u"\\b(bearer|token|key|password|secret)(\\s*[:=]\\s*|\\s+)\\S+", UREGEX_CASE_INSENSITIVE);
    // Keeps the keyword and its separator: "password: abc" becomes "password: [redacted]".
    text = bearer.replaceAllTemplate(text, u"$1$2[redacted]");
    // The cut comes last: a long run cut at the 200th character beforehand could fall below 24 and
    // stay in the line.
    return icutext::toUTF8(icutext::firstGraphemes(text, 200));
}

std::string describe(const SignInError& error, std::string_view from, const LogSink& log) {
    struct Logged {
        std::string domain;
        std::int64_t code;
        std::string description;
    };
    const Logged logged = std::visit(Overloaded{
                                         [](const PlainSignInError& e) {
                                             return Logged{"PlainSignInError", 0, e.plainMessage};
                                         },
                                         [](const NetworkSignInError& e) {
                                             return Logged{std::string(networkDomain), e.code, e.description};
                                         },
                                         [](const OtherSignInError& e) {
                                             return Logged{e.domain, e.code, e.description};
                                         },
                                     },
        error);
    // An empty std::function throws when called, so without a sink the log is skipped and the
    // message is still returned.
    if (log)
        log("[sign-in] " + std::string(from) + " failed: " + logged.domain + " " + std::to_string(logged.code) + " " +
            redactedDescription(logged.description));
    return message(error);
}

}  // namespace quillmere::core::SignInFailure
