#include "host/providers/ProviderChecks.h"

#include "host/core-link/CoreCommand.h"

#include <QPointer>
#include <QStandardPaths>
#include <QString>

namespace quillmere::host {

CheckState checkState(const CLIInfo& info, CLIKind kind) {
    if (info.ok) {
        // A joined list: a present but empty version still takes its place before the separator.
        std::string text;
        bool first = true;
        for (const auto* part : {&info.version, &info.account}) {
            if (!*part) continue;
            if (!first) text += " · ";
            text += **part;
            first = false;
        }
        return CheckState::ok(text);
    }
    if (info.problem) return CheckState::failed(*info.problem);
    return CheckState::failed(displayName(kind) + " is not working.");
}

std::string composeSearchPath(const std::string& first, const std::string& rest) {
    std::string path;
    for (const auto* list : {&first, &rest}) {
        std::size_t start = 0;
        while (start <= list->size()) {
            const auto end = std::min(list->find(':', start), list->size());
            const std::string entry = list->substr(start, end - start);
            start = end + 1;
            if (entry.empty() || entry.front() != '/') continue;
            if (!path.empty()) path += ':';
            path += entry;
        }
    }
    return path;
}

std::vector<CLIKind> ProviderChecks::workingProviders() const {
    std::vector<CLIKind> kinds;
    const std::optional<CLIInfo>* infos[] = {&model_.claude(), &model_.codex(), &model_.antigravity()};
    for (std::size_t i = 0; i < allCLIKinds.size(); ++i)
        if (*infos[i] && (*infos[i])->ok) kinds.push_back(allCLIKinds[i]);
    return kinds;
}

std::map<std::string, CoreLaunch::CLI> ProviderChecks::coreCLIInfo() const {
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
    map["claude"] = entry(model_.claude());
    map["codex"] = entry(model_.codex());
    if (model_.antigravity() && model_.antigravity()->path) map["antigravity"] = entry(model_.antigravity());
    return map;
}

QCoro::Task<std::string> ProviderChecks::programsPATH() {
    // The programs the host installs for the user come before everything the login shell has.
    std::string programs = (model_.config().programsFolder() / "bin").lexically_normal().string();
    while (programs.size() > 1 && programs.back() == '/') programs.pop_back();
    auto shell = shell_;  // the model may go while the login shell answers
    const std::string login = co_await shell->loginPATH();
    co_return composeSearchPath(programs, login);
}

QCoro::Task<> ProviderChecks::runChecks() {
    auto& m = model_;
    if (m.demo() || !m.loginPATH()) co_return;
    m.setClaudeCheck(CheckState::checking());
    m.setCodexCheck(CheckState::checking());
    m.setAntigravityCheck(CheckState::checking());
    m.setCatalogCheck(CheckState::checking());
    const QStringList folders = QString::fromStdString(*m.loginPATH()).split(':', Qt::SkipEmptyParts);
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
        case CLIKind::claude:
            m.setClaude(info);
            m.setClaudeCheck(state);
            break;
        case CLIKind::codex:
            m.setCodex(info);
            m.setCodexCheck(state);
            break;
        case CLIKind::antigravity:
            m.setAntigravity(info);
            m.setAntigravityCheck(state);
            break;
        }
        summary += " " + toString(kind) + "=" + (info.ok ? "ok" : "missing");
    }
    m.setCatalogCheck(CheckState::ok(""));
    lastChecksAt_ = m.clock().now();
    ++checksGeneration_;
    m.log().write("checks:" + summary);
    m.coreProcess().send(CoreCommand(CoreCommand::Cli{coreCLIInfo()}));
    co_return;
}

}  // namespace quillmere::host
