#include "core/documents/AccountInfo.h"

namespace quillmere::core {

std::vector<AccountTopic> AccountInfo::topics() const {
    std::vector<AccountTopic> out = {AccountTopic::usage, AccountTopic::agent, AccountTopic::tools};
    if (runsOnMac()) {
        out.push_back(AccountTopic::macs);
        out.push_back(AccountTopic::devices);
    }
    return out;
}

void AccountInfo::wireFinish(AccountInfo& info, const JSONObject& source) {
    info.workTools.reset();
    auto it = source.find("tools");
    // A list, well-formed or not, is never the grouped form; only an object is tried as one.
    if (it == source.end() || !it->second.objectValue()) return;
    try {
        info.workTools = wire::fromJSON<WorkTools>(it->second);
    } catch (const CoreError&) {
        info.workTools.reset();
    }
}

}  // namespace quillmere::core
