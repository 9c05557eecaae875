/*
 * Only the owner, a flag and two counters change here; a start for another owner counts as a stop
 * too.
 */
#include "host/shares/MacShareDrain.h"

namespace quillmere::host {

void MacShareDrain::start(const std::string& uid, const std::string& hostId, const std::vector<std::uint8_t>&) {
    if (owner_ && *owner_ != std::make_pair(uid, hostId)) stop();
    owner_ = std::make_pair(uid, hostId);
    running_ = true;
    ++starts_;
}

void MacShareDrain::stop() {
    running_ = false;
    owner_.reset();
    ++stops_;
}

}  // namespace quillmere::host
