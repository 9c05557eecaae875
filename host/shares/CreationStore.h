#pragma once

// Ties the creation files of one task to one board: the board's cipher state, the task, and the two
// functions that read and replace a creation file by its path. Its own rule is the file path of a
// creation block, which it refuses to build unless the board is an encrypted board that can seal.
// An immutable value; its functions must be safe to call from any thread, several at a time.

#include "crypto/Bytes.h"
#include "host/shares/CreationFiles.h"
#include "work/BoardCipher.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

struct CreationStore {
    using Read = std::function<crypto::Bytes(const std::string& path)>;
    // The path, what the caller believes the file holds now (none: the file is new), the new contents.
    using Replace = std::function<void(const std::string& path, const std::optional<crypto::Bytes>& previous,
        const std::optional<crypto::Bytes>& bytes)>;

    work::BoardCipher board;
    std::string task;
    Read read;
    Replace replace;

    // A store whose functions are the reads and writes of one creation file client for the board's uid
    // and this task (a write's reply is dropped).
    static CreationStore over(work::BoardCipher board, std::string task, CreationFiles files);

    // "users/<uid>/attachments/<task>/creation-<block>.bin". HostError creationUnavailable unless the
    // board encrypts, has its cipher and is not readable, and uid, task and block are block ids.
    std::string path(std::string_view block) const;
};

}  // namespace quillmere::host
