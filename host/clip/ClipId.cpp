/*
 * Writes the time in base 32 and fills the id up to 26 characters at random; the form without
 * arguments feeds the clock and the kernel's random bytes to the other.
 */
#include "host/clip/ClipId.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <sys/random.h>

namespace quillmere::host {

std::string makeClipId(std::uint64_t milliseconds, const std::function<std::uint64_t()>& random64) {
    static constexpr std::string_view digits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    static constexpr std::string_view randomAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string id;
    // Runs at least once, so time 0 gives "0"; each digit goes in front, so 33 becomes "11".
    do {
        id.insert(id.begin(), digits[milliseconds % 32]);
        milliseconds /= 32;
    } while (milliseconds != 0);
    // 18 (I) and 21 (L) both become X, so the time cannot be read back exactly.
    for (char& c : id) {
        if (c == 'I' || c == 'L' || c == 'O' || c == 'U') c = 'X';
    }
    while (id.size() < 26) id.push_back(randomAlphabet[random64() >> 59]);
    id.resize(26);
    return id;
}

std::string makeClipId() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return makeClipId(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), [] {
        std::uint64_t value = 0;
        unsigned char bytes[sizeof value];
        std::size_t have = 0;
        while (have < sizeof bytes) {
            // getrandom may give fewer bytes than asked, so the next call continues at `have`.
            const ssize_t got = getrandom(bytes + have, sizeof bytes - have, 0);
            if (got < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("the system's random source failed");
            }
            have += static_cast<std::size_t>(got);
        }
        std::memcpy(&value, bytes, sizeof value);
        return value;
    });
}

}  // namespace quillmere::host
