// The tools' secrets for the runtime. No tool keeps a secret in this build yet, so the map is
// empty; the count is still logged so the start reads the same as it will later.
#include "host/shell/AppModel.h"

namespace quillmere::host {

std::map<std::string, std::string> AppModel::toolSecretsForCore()
{
    if (demo_) return {};
    std::map<std::string, std::string> secrets;
    log_->write("tool secrets for the core: " + std::to_string(secrets.size()));
    return secrets;
}

} // namespace quillmere::host
