#pragma once
// The PATH of the user's login shell, which the AI programs and the agent runtime are given so
// they find what the user's own terminal finds.

#include <qcoro/qcorotask.h>

#include <string>

namespace quillmere::host {

class Shell {
public:
    virtual ~Shell() = default;
    // Never fails: when the login shell cannot be asked, the host's own PATH is the answer.
    virtual QCoro::Task<std::string> loginPATH() = 0;
};

// Asks $SHELL (else /bin/sh) as a login shell to print its PATH, with a time limit.
class LoginShell final : public Shell {
public:
    QCoro::Task<std::string> loginPATH() override;
};

} // namespace quillmere::host
