#include "core/share-delivery/ShareDelivery.h"

#include "core/documents/Saturating.h"
#include "crypto/DocumentId.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace quillmere::core {

namespace ShareDelivery {

namespace {

const ShareStagedFile* stagedFile(const ShareQueueItem& item, const std::string& file) {
    if (!item.attachments) return nullptr;
    for (const auto& staged : *item.attachments)
        if (staged.file == file) return &staged;
    return nullptr;
}

std::int64_t countedSize(const ShareQueueItem& item, const ShareDeliveryPlan::Upload& upload,
    const StagedLocator& stagedURL, const std::map<std::string, std::int64_t>& originalSizes) {
    const ShareStagedFile* staged = stagedFile(item, upload.file);
    if (!staged) return 0;
    auto location = stagedURL(*staged);
    if (!location) return 0;
    if (!originalSizes.empty()) {
        if (auto it = originalSizes.find(upload.file); it != originalSizes.end()) return it->second;
    }
    // The staged name itself: a link there is not followed to whatever it points at.
    struct stat st { };
    if (::lstat(location->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

void deliver(const ShareQueueItem& item, const ShareDeliveryPlan& plan, const ShareDeliveryEnv& env,
    const StagedLocator& stagedURL, const ShareSession& session,
    const std::map<std::string, std::int64_t>& originalSizes, const std::function<void(double)>& progress) {
    auto report = [&](double value) {
        if (progress) progress(value);
    };
    // A new task needs a title; delivering none and reporting success would lose the share.
    if (plan.creates && newTaskTitle(item).empty()) throw ShareDeliveryError::refused();
    // Bad fields of the share fail it before anything is uploaded.
    if (!crypto::isValidDocumentId(plan.taskId)) throw ShareDeliveryError::refused();
    for (const auto& upload : plan.uploads)
        if (const ShareStagedFile* staged = stagedFile(item, upload.file); staged && !isHeaderSafeMime(staged->mime))
            throw ShareDeliveryError::refused();
    // A plan made for a sealed board never sends plain bytes to it.
    if (plan.sealed && !env.sealBytes) throw ShareDeliveryError::locked();

    std::string currentToken = token(env, false);

    std::vector<std::int64_t> sizes;
    std::int64_t total = 0;
    for (const auto& upload : plan.uploads) {
        sizes.push_back(countedSize(item, upload, stagedURL, originalSizes));
        total = saturatingAdd(total, sizes.back());
    }
    const double divisor = total < 2 ? 1.0 : static_cast<double>(total);
    report(0.02);

    std::vector<Attachment> uploaded;
    std::int64_t finished = 0;
    for (std::size_t i = 0; i < plan.uploads.size(); ++i) {
        const auto& upload = plan.uploads[i];
        const std::int64_t counted = sizes[i];
        const ShareStagedFile* staged = stagedFile(item, upload.file);
        if (!staged) throw ShareDeliveryError::missingFile("A file");
        auto location = stagedURL(*staged);
        if (!location) throw ShareDeliveryError::missingFile(staged->name);
        std::error_code error;
        // Only a regular file is read: a pipe or a device could block the delivery or never end, and
        // a link at the staged name could lead anywhere.
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*location, error)) || error)
            throw ShareDeliveryError::missingFile(staged->name);
        if (counted > maxBytes) throw ShareDeliveryError::tooLarge(staged->name);

        // A multipart body is longer than its file; the file's share of the progress stops at its size.
        auto onSent = [&, counted, finished](std::int64_t sent) {
            const std::int64_t n = std::clamp<std::int64_t>(sent, 0, std::max<std::int64_t>(counted, 0));
            report(0.02 + static_cast<double>(saturatingAdd(finished, n)) * 0.88 / divisor);
        };
        std::string url = uploadFile(*location, *staged, upload.path, env, currentToken, session, onSent, counted);

        Attachment attachment;
        attachment.id = upload.attachmentId;
        attachment.name = staged->name;
        attachment.mime = staged->mime;
        attachment.size = counted;
        attachment.kind = staged->mime.starts_with("image/") ? Attachment::Kind::image : Attachment::Kind::file;
        attachment.path = upload.path;
        attachment.url = std::move(url);
        attachment.created_at = plan.intentTs;
        uploaded.push_back(std::move(attachment));
        finished = saturatingAdd(finished, counted);
    }
    report(0.9);

    std::vector<Mutation> list = mutations(item, plan, uploaded, env.deviceId);
    std::vector<Mutation> sealed;
    sealed.reserve(list.size());
    for (const Mutation& m : list) {
        try {
            if (!env.seal) throw std::runtime_error("no sealer");
            sealed.push_back(env.seal(m));
        } catch (...) {
            throw ShareDeliveryError::locked();
        }
    }
    for (std::size_t from = 0; from < sealed.size(); from += kMutationsPerBatch) {
        const std::size_t count = std::min(kMutationsPerBatch, sealed.size() - from);
        postBatch(std::span<const Mutation>(sealed).subspan(from, count), env, currentToken, session);
    }
    report(1.0);
}

}  // namespace ShareDelivery

}  // namespace quillmere::core
