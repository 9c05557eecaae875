#include "platform/windows/Windows.h"

namespace quillmere::platform {
namespace {

class UnavailableWindows final : public Windows {
public:
    std::optional<FrontApplication> frontApplication() override { return std::nullopt; }
    std::vector<WindowEntry> windowsFrontToBack() override { return {}; }
};

}  // namespace

std::unique_ptr<Windows> Windows::desktop() { return std::make_unique<UnavailableWindows>(); }

}  // namespace quillmere::platform
