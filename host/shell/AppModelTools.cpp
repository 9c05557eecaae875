// The model's side of the tools catalog and its pane: what follows every change of the tools, the secrets the
// runtime is given, the tool names the host record lists, and the built-in Messages tool.
#include "host/shell/AppModel.h"

#include "host/core-link/CoreCommand.h"
#include "host/tools/ToolsFile.h"

#include <QPointer>

namespace quillmere::host {

void AppModel::toolsChanged() {
    setToolsChangedAt(clock_->now());
    if (demo_) return;
    setCatalogNames(ToolsFile::enabledServerNames(config_.catalogFile()).value_or(std::vector<std::string>{}));
    setCatalogCheck(ToolsCatalog::checkAfterChange(catalogNames()));
    // The secrets are read through the keyring's worker; changes close together send in the order
    // they were made, since the worker answers in order.
    auto send = [](QPointer<AppModel> self) -> QCoro::Task<> {
        auto read = self->toolSecretsForCore();
        auto secrets = co_await read;
        if (!self) co_return;
        self->coreProcess_->send(CoreCommand::ToolSecrets{std::move(secrets)});
    };
    tasks_.start(send(QPointer<AppModel>(this)));
    startHeartbeatTask();
}

ToolSecretKeyring AppModel::makeToolSecretStore() {
    return ToolSecretKeyring(
        keychain_->queue(), KeychainToolSecrets::service(config_), HostKeychain::entitledAccessGroup());
}

QCoro::Task<std::map<std::string, std::string>> AppModel::toolSecretsForCore() {
    if (demo_) co_return std::map<std::string, std::string>{};
    QPointer<AppModel> self(this);
    const ToolSecretKeyring keyring = makeToolSecretStore();
    auto steps = [file = config_.catalogFile()](
                     ToolSecretStore& store) { return ToolsController::secretsForCore(file, store); };
    std::map<std::string, std::string> secrets;
    try {
        auto turn = keyring.together<std::map<std::string, std::string>>(std::move(steps));
        secrets = co_await turn;
    } catch (const platform::KeychainFailure&) {
        // The worker stopped first: the program quits, and the runtime gets none.
    }
    if (!self) co_return secrets;
    log_->write("tool secrets for the core: " + std::to_string(secrets.size()));
    co_return secrets;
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
