#include "host/providers/ProgramRunner.h"

namespace quillmere::host {

QCoro::Task<bool> ProgramRunner::update(std::string)
{
    co_return false;
}

} // namespace quillmere::host
