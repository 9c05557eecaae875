#pragma once
// What a sign-in command's output says, read chunk by chunk in bounded work: the first "https://"
// address (the sign-in page) and whether the command asks for a code. The bytes are decoded as
// UTF-8 across chunk borders, invalid sequences replaced by U+FFFD; each chunk is searched only
// with a short overlap of the text before it, and an address that reaches the end of what has
// arrived waits for white space or the end of the output. The answers equal those of a search of
// the whole text.

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

class SignInOutput {
public:
    SignInOutput();
    ~SignInOutput();
    SignInOutput(const SignInOutput&) = delete;
    SignInOutput& operator=(const SignInOutput&) = delete;

    // One chunk of output, as read.
    void feed(std::string_view bytes);
    // The output has ended: a character cut short is replaced and an address still open is taken.
    void finish();
    // After a code was sent, later prompts are of no interest.
    void stopLookingForCode() { promptDone_ = true; }

    // The first address, once it is complete; none when the first one is no valid address.
    const std::optional<std::string>& pageURL() const { return pageURL_; }
    bool asksForCode() const { return asksForCode_; }

    // The text read as an address, when it is one.
    static std::optional<std::string> readAddress(const icu::UnicodeString& text);
    // The patterns, as the whole-text search uses them: "https://\S+" and the code prompt.
    static const char* addressPattern;
    static const char* promptPattern;
    // An address longer than this (in UTF-16 units) is not a sign-in page.
    static constexpr int32_t addressCap = 64 * 1024;

private:
    void scan(const icu::UnicodeString& text, bool final);
    void scanAddress(const icu::UnicodeString& text, bool final);
    void scanPrompt(const icu::UnicodeString& text);
    void takeAddress(const icu::UnicodeString& text);

    struct ConverterClose {
        void operator()(UConverter* c) const { ucnv_close(c); }
    };
    std::unique_ptr<UConverter, ConverterClose> decoder_;
    icu::UnicodeString addressWindow_;  // the end of the text searched so far, where an address may begin
    icu::UnicodeString openAddress_;    // an address reaching the end of what has arrived
    bool inAddress_ = false;
    bool addressDone_ = false;
    icu::UnicodeString promptWindow_;  // the end of the text searched so far, where a prompt may begin
    bool promptDone_ = false;
    std::optional<std::string> pageURL_;
    bool asksForCode_ = false;
};

}  // namespace quillmere::host
