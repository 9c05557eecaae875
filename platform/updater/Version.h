#pragma once
// The one order of version texts, shared by the update feed, the installer and the service's
// version floors, so that no two parts of the program can rank the same pair differently.
//
//   version    = release [ "-" prerelease ] [ "+" build ]
//   release    = decimal numbers joined by "." (empty pieces are skipped: "1..2" is 1.2, "" is 0)
//   prerelease = identifiers of letters, digits and "-", joined by "."
//   build      = letters, digits, "." and "-"; it plays no part in the order
//
// Numbers compare as numbers and a missing one counts as 0 ("1.2" and "1.2.0" are the same
// version); a pre-release ranks below its release ("1.9.0-rc1" < "1.9.0"); pre-release identifiers
// compare as in semantic versioning (numbers numerically and below words, words by their bytes, a
// shorter list first). The order is total over every text that parses; a text that does not parse
// (a letter in the release, a number beyond 64 bits, a space, an empty identifier, a pre-release or
// build without a release number) is no version.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

class Version {
public:
    // Longer texts are not versions of anything we ship or the service names.
    static constexpr std::size_t maxLength = 256;

    static std::optional<Version> parse(std::string_view text);

    // The release numbers as written ("1..2" gives 1, 2; "" gives none).
    const std::vector<std::int64_t>& release() const { return release_; }
    bool isPrerelease() const { return !prerelease_.empty(); }

    friend std::weak_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

private:
    std::vector<std::int64_t> release_;
    std::vector<std::string> prerelease_;
};

// The order of two texts: nothing when either is not a version.
std::optional<std::weak_ordering> compareVersionTexts(std::string_view a, std::string_view b);

}  // namespace quillmere::platform
