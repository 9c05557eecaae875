// Two small computations several flows share: the check state shown for one AI program and the
// search path handed to the AI programs.
#include "host/shell/AppModel.h"

#include <QPointer>

namespace quillmere::host {

CheckState AppModel::checkState(const CLIInfo& info, CLIKind kind)
{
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

QCoro::Task<std::string> AppModel::programsPATH()
{
    // The programs the host installs for the user come before everything the login shell has.
    std::string path = (config_.programsFolder() / "bin").lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += ':';
    auto shell = shell_; // the model may go while the login shell answers
    path += co_await shell->loginPATH();
    co_return path;
}

} // namespace quillmere::host
