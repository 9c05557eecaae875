#pragma once
// The runner of program installs and updates. It installs nothing: it reports that nothing changed,
// and is never busy.

#include "host/core-link/HostConfig.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace quillmere::host {

class HostLog;

class ProgramRunner {
public:
    ProgramRunner(HostConfig config, HostLog& log) : config_(std::move(config)), log_(log) {}
    QCoro::Task<bool> update(std::string path);
    bool busy() const { return busy_; }

private:
    HostConfig config_;
    HostLog& log_;
    bool busy_ = false;
};

} // namespace quillmere::host
