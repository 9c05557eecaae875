/*
 * Fixes the ids, storage paths and mutation ids of one share before anything is sent, so that
 * repeating the delivery with the same plan names the same objects and mutations. plan() checks
 * the ids that enter paths, settles the task id, then derives the uploads, the optional link and
 * the run starts from it, using safeName() for the readable end of a path.
 */
#include "core/share-delivery/ShareDelivery.h"

#include "core/documents/SecureRandom.h"
#include "core/documents/Ulid.h"
#include "core/text/AsciiText.h"
#include "core/text/Graphemes.h"
#include "crypto/DocumentId.h"

#include <algorithm>
#include <memory>

namespace quillmere::core {

namespace {

class SystemIds final : public ShareIdSource {
public:
    std::string ulid(std::chrono::system_clock::time_point now) override { return Ulid::generate(now); }
    std::string uuid() override { return randomUUID(); }
};

bool keptInName(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
        c == '_';
}

}  // namespace

ShareIdSource& ShareIdSource::system() {
    static SystemIds ids;
    return ids;
}

namespace ShareDelivery {

// Each character gives exactly one output byte, so out.size() counts characters: "é 1.txt" becomes
// "__1.txt", however many bytes the "é" takes. An empty name stays empty.
std::string safeName(std::string_view name) {
    constexpr std::size_t limit = 120;
    std::string out;
    if (name.empty()) return out;
    const bool walked = text::eachGraphemeUTF8(name, [&](std::size_t start, std::size_t end) {
        const bool single = end - start == 1 && keptInName(static_cast<unsigned char>(name[start]));
        out += single ? name[start] : '_';
        return out.size() < limit;
    });
    if (!walked) {
        // Without a break iterator every byte counts as one character; only ASCII survives either way.
        for (std::size_t i = 0; i < name.size() && out.size() < limit; ++i)
            out += keptInName(static_cast<unsigned char>(name[i])) ? name[i] : '_';
    }
    return out;
}

// Ids are drawn in a fixed order: task, then attachment and mutation per file, create mutation,
// link, starts. A test with a scripted id source depends on that order.
ShareDeliveryPlan plan(const ShareQueueItem& item, std::string_view uid, bool sealed,
    std::chrono::system_clock::time_point now, ShareIdSource& ids) {
    // The uid and the task id become parts of storage paths and document paths: one that is empty,
    // "." or "..", or holds "/", would file the share's objects under another user or task.
    if (!crypto::isValidDocumentId(uid) || (item.taskId && !crypto::isValidDocumentId(*item.taskId)))
        throw ShareDeliveryError::refused();
    auto mutationId = [&] { return text::lowerASCII(ids.uuid()); };
    ShareDeliveryPlan p;
    if (item.taskId) {
        p.taskId = *item.taskId;
        p.creates = false;
    } else {
        p.taskId = ids.ulid(now);
        p.creates = true;
    }
    const bool hasLink = item.url && !item.url->empty();
    static const std::vector<ShareStagedFile> none;
    const auto& staged = item.attachments ? *item.attachments : none;
    for (const auto& file : staged) {
        ShareDeliveryPlan::Upload upload;
        upload.attachmentId = ids.ulid(now);
        upload.path = "users/" + std::string(uid) + "/attachments/" + p.taskId + "/" + upload.attachmentId;
        // On a sealed board the path ends at the attachment id, so the file's name does not appear
        // in it.
        if (!sealed) upload.path += "-" + safeName(file.name);
        upload.mutationId = mutationId();
        upload.file = file.file;
        p.uploads.push_back(std::move(upload));
    }
    std::size_t starts = 0;
    // A new task gets one start unless autoRun is false. An existing task ignores autoRun and gets
    // one start per five files, rounded up and at least one: 0 or 5 files give 1, 6 give 2, 11
    // give 3.
    if (p.creates)
        starts = item.autoRun.value_or(true) ? 1 : 0;
    else
        starts = std::max<std::size_t>(1, (p.uploads.size() + 4) / 5);
    if (p.creates) p.createMutationId = mutationId();
    if (hasLink) {
        p.linkId = ids.ulid(now);
        p.linkMutationId = mutationId();
    }
    for (std::size_t i = 0; i < starts; ++i) {
        ShareDeliveryPlan::Start start;
        start.runId = ids.ulid(now);
        start.mutationId = mutationId();
        p.starts.push_back(std::move(start));
    }
    p.intentTs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    p.sealed = sealed;
    return p;
}

}  // namespace ShareDelivery

}  // namespace quillmere::core
