/*
 * Records each request and answers with refuseWith, so inhibited turns true only when that text is
 * empty.
 */
#include "platform/power/FakePowerInhibitor.h"

namespace quillmere::platform {

std::string FakePowerInhibitor::inhibit(const std::string& why) {
    ++inhibits;
    reason = why;
    inhibited = refuseWith.empty();
    return refuseWith;
}

void FakePowerInhibitor::uninhibit() {
    ++uninhibits;
    inhibited = false;
}

}  // namespace quillmere::platform
