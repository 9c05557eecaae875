// A message queued to a run: it waits in the run's inbox until the run takes it up.
// Clients obtain it only by decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

struct InboxDoc {
    std::string text;
    std::int64_t at = 0;
    bool consumed = false;
    std::optional<std::string> via;      // the sender mark's via word (MessageVia)
    std::optional<std::string> via_app;  // the app name that goes with the "app" mark

    bool operator==(const InboxDoc&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("text", &InboxDoc::text), required("at", &InboxDoc::at),
            required("consumed", &InboxDoc::consumed), optional("via", &InboxDoc::via),
            optional("via_app", &InboxDoc::via_app));
    }

private:
    InboxDoc() = default;
    friend struct wire::Coder<InboxDoc>;
};

}  // namespace quillmere::core
