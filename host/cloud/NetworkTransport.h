#pragma once

// The program's way onto the network for the share library and the creation file client: one blocking
// exchange per send over QtNetwork. Each send has a network manager of its own that keeps nothing (no
// cookies, no cache), so nothing of one exchange reaches the next. Redirects are followed here, up to
// the request's limit, so every hop passes the request's address guard; with a guard the connection
// goes to the very address the guard allowed (the name stays the Host header and the name the
// certificate must carry). A file body is read from disk as it is sent.
//
// Runs on the calling thread with a local event loop; callers run it off the UI thread.

#include "core/share-delivery/HTTPTransport.h"

namespace quillmere::host {

class NetworkTransport final : public core::HTTPTransport {
public:
    core::HTTPResult send(const core::HTTPRequest& request) override;
};

}  // namespace quillmere::host
