#pragma once
// The one failure of a share's delivery: a case with its payload, the sentence a client shows and
// whether repeating the delivery can help. A `failed` diagnostic names the step and a status or the
// transport's description, never a token or a file's bytes.
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace quillmere::core {

class ShareDeliveryError : public std::exception {
public:
    struct MissingFile {
        std::string name;
        bool operator==(const MissingFile&) const = default;
    };
    struct TooLarge {
        std::string name;
        bool operator==(const TooLarge&) const = default;
    };
    struct Refused {
        std::optional<std::string> explanation;
        bool operator==(const Refused&) const = default;
    };
    struct Failed {
        std::string diagnostic;
        bool operator==(const Failed&) const = default;
    };
    struct NoCredential {
        bool operator==(const NoCredential&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    using Case = std::variant<MissingFile, TooLarge, Refused, Failed, NoCredential, Locked>;

    explicit ShareDeliveryError(Case c);

    static ShareDeliveryError missingFile(std::string name) { return ShareDeliveryError(MissingFile{std::move(name)}); }
    static ShareDeliveryError tooLarge(std::string name) { return ShareDeliveryError(TooLarge{std::move(name)}); }
    static ShareDeliveryError refused(std::optional<std::string> explanation = std::nullopt) {
        return ShareDeliveryError(Refused{std::move(explanation)});
    }
    static ShareDeliveryError failed(std::string diagnostic) {
        return ShareDeliveryError(Failed{std::move(diagnostic)});
    }
    static ShareDeliveryError noCredential() { return ShareDeliveryError(NoCredential{}); }
    static ShareDeliveryError locked() { return ShareDeliveryError(Locked{}); }

    const Case& value() const noexcept { return case_; }
    // The sentence a client shows.
    std::string message() const;
    // Whether delivering the same item and plan again can succeed.
    bool retryable() const noexcept;
    // The case's name and, for `failed`, its diagnostic (for logs and test output).
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const ShareDeliveryError& a, const ShareDeliveryError& b) { return a.case_ == b.case_; }

private:
    Case case_;
    std::string what_;
};

}  // namespace quillmere::core
