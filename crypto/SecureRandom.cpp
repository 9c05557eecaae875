/*
 * Fills a caller's buffer from the kernel's getrandom, looping until it is full or the call fails.
 */
#include "crypto/SecureRandom.h"

#include "crypto/Bytes.h"

#include <cerrno>
#include <sys/random.h>

namespace quillmere::crypto {

bool fillSecureRandom(std::span<std::uint8_t> out) noexcept {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
        if (got < 0) {
            // A signal may interrupt the call; nothing was written, so ask again.
            if (errno == EINTR) continue;
            wipe(out.data(), done);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace quillmere::crypto
