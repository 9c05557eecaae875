/*
 * Builds a store whose read and replace share one file client, and the paths they take. over()
 * gives the client the same uid and task the store keeps, so a result of path() matches the prefix
 * that CreationFiles::put() checks; the two formats must change together.
 */
#include "host/shares/CreationStore.h"

#include "host/HostError.h"
#include "host/shares/Creation.h"

namespace quillmere::host {

CreationStore CreationStore::over(work::BoardCipher board, std::string task, CreationFiles files) {
    // Both values are copied before board and task are moved from below.
    files.uid = board.uid();
    files.task = task;
    auto shared = std::make_shared<const CreationFiles>(std::move(files));
    return CreationStore{std::move(board), std::move(task),
        [shared](const std::string& path) { return shared->read(path); },
        [shared](const std::string& path, const std::optional<crypto::Bytes>& previous,
            const std::optional<crypto::Bytes>& bytes) { shared->put(path, previous, bytes); }};
}

std::string CreationStore::path(std::string_view block) const {
    if (!board.encrypts() || !board.canWrite() || board.isReadable())
        throw HostError(HostError::Code::creationUnavailable);
    if (!Creation::isValidId(board.uid()) || !Creation::isValidId(task) || !Creation::isValidId(block))
        throw HostError(HostError::Code::creationUnavailable);
    return "users/" + board.uid() + "/attachments/" + task + "/creation-" + std::string(block) + ".bin";
}

}  // namespace quillmere::host
