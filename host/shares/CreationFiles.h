#pragma once

// The client of the service's creation file calls: writes (or, in import mode, only imports) one
// creation file of a task, guarded by the SHA-256 of the contents the caller believes are stored, and
// reads one back. The service stores the files among the task's attachments; this computer never
// stores them itself. A small immutable value: any number of calls may run at once from any thread.
// Each call is one blocking request through the transport, so callers run it off the UI thread; it
// never retries.
//
// Errors: HostError creationFilesInvalid (a path or arguments it will not send; nothing was sent and
// no token asked for), creationFilesConflict (409), creationFilesUnavailable (any other status, a
// reply that is not HTTP or not whole); HostError transportFailed when the transport gives no answer;
// the token function's error and the wire reader's CoreError (a read's reply) passed on unchanged.

#include "core/share-delivery/HTTPTransport.h"
#include "crypto/Bytes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::host {

struct CreationFiles {
    std::string uid;
    std::string task;
    std::string apiURL;                  // the service's web API base
    std::function<std::string()> token;  // the current sign-in ID token
    std::shared_ptr<core::HTTPTransport> transport;
    bool importOnly = false;  // only imports of new files are allowed

    // Writes the new contents of the file at the path (none: sends no contents), stating the previous
    // contents (none: the file is new). Gives the reply body of a 200.
    crypto::Bytes put(std::string_view path, const std::optional<crypto::Bytes>& previous,
        const std::optional<crypto::Bytes>& bytes) const;
    // The stored contents of the file at the path.
    crypto::Bytes read(std::string_view path) const;
};

}  // namespace quillmere::host
