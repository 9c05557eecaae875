// The model's provider checks in their least form: each agent counts as found when its program is
// on the PATH the programs get, with no version, account or sign-in probing yet.
#include "host/shell/AppModel.h"

#include <QPointer>
#include <QStandardPaths>
#include <QString>

namespace quillmere::host {

std::vector<CLIKind> AppModel::workingProviders() const
{
    std::vector<CLIKind> kinds;
    const std::optional<CLIInfo>* infos[] = {&claude_, &codex_, &antigravity_};
    for (std::size_t i = 0; i < allCLIKinds.size(); ++i)
        if (*infos[i] && (*infos[i])->ok) kinds.push_back(allCLIKinds[i]);
    return kinds;
}

std::map<std::string, CoreLaunch::CLI> AppModel::coreCLIInfo() const
{
    std::map<std::string, CoreLaunch::CLI> map;
    auto entry = [](const std::optional<CLIInfo>& info) {
        CoreLaunch::CLI cli;
        if (info) {
            cli.path = info->path;
            cli.version = info->version;
            cli.account = info->account;
            cli.ok = info->ok;
        }
        return cli;
    };
    map["claude"] = entry(claude_);
    map["codex"] = entry(codex_);
    if (antigravity_ && antigravity_->path) map["antigravity"] = entry(antigravity_);
    return map;
}

QCoro::Task<> AppModel::runChecks()
{
    if (demo_ || !loginPATH) co_return;
    using Setter = void (AppModel::*)(CheckState);
    for (Setter check : {&AppModel::setClaudeCheck, &AppModel::setCodexCheck, &AppModel::setAntigravityCheck,
                        &AppModel::setCatalogCheck})
        (this->*check)(CheckState::checking());
    const QStringList folders = QString::fromStdString(*loginPATH).split(':', Qt::SkipEmptyParts);
    std::string summary;
    for (auto kind : allCLIKinds) {
        CLIInfo info;
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(programName(kind)), folders);
        if (!found.isEmpty()) {
            info.path = found.toStdString();
            info.ok = true;
        }
        const auto state = checkState(info, kind);
        switch (kind) {
        case CLIKind::claude: setClaude(info); setClaudeCheck(state); break;
        case CLIKind::codex: setCodex(info); setCodexCheck(state); break;
        case CLIKind::antigravity: setAntigravity(info); setAntigravityCheck(state); break;
        }
        summary += " " + toString(kind) + "=" + (info.ok ? "ok" : "missing");
    }
    setCatalogCheck(CheckState::ok(""));
    lastChecksAt = clock_->now();
    ++checksGeneration;
    log_->write("checks:" + summary);
    coreProcess_->send(CoreCommand(CoreCommand::Cli{coreCLIInfo()}));
    co_return;
}

} // namespace quillmere::host
