#pragma once
// A task's share link (the record kept in the task document, and the link's two random parts) and
// the task's derived artifacts.
#include "core/documents/WireCoding.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::core {

struct ShareRef {
    std::string token{};
    std::int64_t created_at = 0;
    std::optional<bool> sealed{};
    std::optional<std::string> key{};  // the link secret of a sealed share
    std::optional<bool> preview{};
    std::optional<bool> edit{};

    bool operator==(const ShareRef&) const = default;

    bool canEdit() const { return edit.value_or(false); }
    // Whether the shared view shows the title: preview when set, else all but sealed shares.
    bool showsTitle() const { return preview.value_or(!sealed.value_or(false)); }

    static auto wireFields() {
        using namespace wire;
        return fields(required("token", &ShareRef::token), required("created_at", &ShareRef::created_at),
            optional("sealed", &ShareRef::sealed), optional("key", &ShareRef::key),
            optional("preview", &ShareRef::preview), optional("edit", &ShareRef::edit));
    }
};

// The link token is the link's only credential and the secret opens a sealed share, so both take
// every byte from the secure random source; when it fails they throw CoreError(randomUnavailable)
// and nothing weaker is used.
namespace Share {

inline constexpr std::size_t tokenLength = 26;
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The service's web origin (scheme and host, no trailing "/"), a build setting.
std::string_view origin();

// 26 characters: each secure random byte's low five bits pick an alphabet character.
std::string newToken();
// 22 characters: 16 secure random bytes in unpadded base64url.
std::string newSecret();

// The same mappings from given bytes, so the alphabets can be checked against known bytes.
std::string tokenFromBytes(std::span<const unsigned char> bytes);
std::string secretFromBytes(std::span<const unsigned char> bytes);

// origin + "/s/" + token, then "#" + secret when a secret is given; nothing is escaped.
std::string url(std::string_view token, const std::optional<std::string>& secret);

}  // namespace Share

struct Artifacts {
    struct Tldr {
        std::string text{};
        std::int64_t source_rev = 0;
        std::int64_t generated_at = 0;

        bool operator==(const Tldr&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("text", &Tldr::text), required("source_rev", &Tldr::source_rev),
                required("generated_at", &Tldr::generated_at));
        }
    };

    std::optional<Tldr> tldr{};

    bool operator==(const Artifacts&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(optional("tldr", &Artifacts::tldr));
    }
};

}  // namespace quillmere::core
