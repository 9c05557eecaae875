#include "platform/hotkeys/HotKeys.h"

namespace quillmere::platform {
namespace {

class UnavailableHotKeys final : public HotKeys {
public:
    void install(std::function<void(int)>) override { }
};

}  // namespace

std::unique_ptr<HotKeys> HotKeys::desktop() { return std::make_unique<UnavailableHotKeys>(); }

}  // namespace quillmere::platform
