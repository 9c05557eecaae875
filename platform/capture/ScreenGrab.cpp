#include "platform/capture/ScreenGrab.h"

namespace quillmere::platform {
namespace {

class UnavailableScreenGrab final : public ScreenGrab {
public:
    QImage grabWindow(std::uint32_t) override { return {}; }
    GrabResult grabRegion() override { return QImage(); }
};

}  // namespace

std::unique_ptr<ScreenGrab> ScreenGrab::desktop() { return std::make_unique<UnavailableScreenGrab>(); }

}  // namespace quillmere::platform
