// The model's status texts: a snapshot of the fields they read, handed to the rules of
// host/shell/StatusMenu.
#include "host/shell/AppModel.h"
#include "core/documents/Zones.h"

namespace quillmere::host {

// Each field is copied by value, so the rules judge one fixed set even if the model changes
// afterwards. The identity and the offline time are reduced to whether they hold a value. A field
// added to StatusFacts must be filled here too, or the rules see its default.
StatusFacts AppModel::statusFacts() const {
    StatusFacts f;
    f.screen = screen();
    f.paired = identity().has_value();
    f.keysLocked = keysLocked();
    f.firstRunSetup = firstRunSetup();
    f.core = core();
    f.coreKind = coreKind();
    f.belowMinVersion = belowMinVersion();
    f.asleep = asleep();
    f.networkAvailable = networkAvailable();
    f.offline = offlineSince().has_value();
    f.update = update();
    f.updateStatusText = updateStatusText();
    f.reloadStatusText = reloadStatusText();
    f.lastSync = lastSync();
    f.workingProviders = workingProviders();
    f.needsSubscription = needsSubscription();
    return f;
}

std::string AppModel::statusLine() const { return StatusRules::statusLine(statusFacts()); }

// Locale and zone are read anew at each call.
std::optional<std::string> AppModel::statusDetail() const {
    return StatusRules::statusDetail(statusFacts(), QLocale::system(), core::Zones::deviceId());
}

}  // namespace quillmere::host
