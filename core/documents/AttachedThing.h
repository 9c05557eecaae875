// One file ready to be sent with a message: its name, download link, media type, kind and storage path.
#pragma once

#include <string>

#include "core/documents/Schema.h"

namespace quillmere::core {

struct AttachedThing {
    std::string name;
    std::string url;
    std::string mime;
    AttachmentKind kind = AttachmentKind::file;
    std::string path;

    // A task's attachment, taking its fields of the same names.
    static AttachedThing from(const Attachment& attachment) {
        return {attachment.name, attachment.url, attachment.mime, attachment.kind, attachment.path};
    }

    bool operator==(const AttachedThing&) const = default;
};

}  // namespace quillmere::core
