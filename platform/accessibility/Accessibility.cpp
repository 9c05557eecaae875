#include "platform/accessibility/Accessibility.h"

namespace quillmere::platform {
namespace {

class UnavailableAccessibility final : public Accessibility {
public:
    bool trusted(bool) override { return false; }
    std::shared_ptr<AccessibleApplication> application(std::int64_t) override { return nullptr; }
};

}  // namespace

std::unique_ptr<Accessibility> Accessibility::desktop() { return std::make_unique<UnavailableAccessibility>(); }

}  // namespace quillmere::platform
