// The model's side of the tools catalog and its pane: what follows every change of the tools, the secrets the
// runtime is given, the tool names the host record lists, and the built-in Messages tool.
#include "host/shell/AppModel.h"

#include "host/core-link/CoreCommand.h"
#include "host/tools/ToolsFile.h"

namespace quillmere::host {

void AppModel::toolsChanged() {
    setToolsChangedAt(clock_->now());
    if (demo_) return;
    setCatalogNames(ToolsFile::enabledServerNames(config_.catalogFile()).value_or(std::vector<std::string>{}));
    setCatalogCheck(ToolsCatalog::checkAfterChange(catalogNames()));
    coreProcess_->send(CoreCommand::ToolSecrets{toolSecretsForCore()});
    startHeartbeatTask();
}

std::unique_ptr<ToolSecretStore> AppModel::makeToolSecretStore() {
    return std::make_unique<KeychainToolSecrets>(
        keychain_->store(), KeychainToolSecrets::service(config_), HostKeychain::entitledAccessGroup());
}

std::map<std::string, std::string> AppModel::toolSecretsForCore() {
    if (demo_) return {};
    const auto store = makeToolSecretStore();
    auto secrets = ToolsController::secretsForCore(config_.catalogFile(), *store);
    log_->write("tool secrets for the core: " + std::to_string(secrets.size()));
    return secrets;
}

std::optional<std::string> AppModel::reloadStatusText() const { return updates_->reloadStatusText(); }

std::vector<std::string> AppModel::reportedToolNames() const {
    return ToolsCatalog::reportedToolNames(catalogNames(), computer().has_value(), messagesToolOn());
}

// No host on this desktop offers the Messages tool (ToolsCatalog::messagesToolAvailable), so it
// is off for every pairing and "messages-access.json" is never written.
bool AppModel::messagesToolOn() const { return false; }

bool AppModel::messagesNamesOn() const { return false; }

void AppModel::setMessagesAccess(bool, bool) { }

QCoro::Task<> AppModel::includeContactNames(std::map<std::string, std::string>) { co_return; }

}  // namespace quillmere::host
