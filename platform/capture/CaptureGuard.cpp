/*
 * Hands out one shared guard, built on the first call.
 */
#include "platform/capture/CaptureGuard.h"

namespace quillmere::platform {

CaptureGuard& CaptureGuard::system() {
    static UnavailableCaptureGuard guard;
    return guard;
}

}  // namespace quillmere::platform
