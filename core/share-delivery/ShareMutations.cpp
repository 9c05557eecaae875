/*
 * Builds the ordered list of board mutations for one queued share and posts a chunk of such a list
 * to the batch endpoint. The mutations function combines the queue item, its delivery plan and the
 * uploaded attachments, taking task, run and mutation ids from the plan. postBatch then encodes
 * the chunk once, sends it with a bounded number of attempts, and matches every answer to its
 * mutation by id. The caller's token is shared by reference, so a renewed one outlives the call.
 */
#include "core/share-delivery/ShareDelivery.h"

#include "core/documents/RunDoc.h"
#include "core/text/TextRules.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace quillmere::core {

namespace {

constexpr std::chrono::milliseconds kBatchTimeout{20000};
// Waited after a transport failure or a 5xx answer, but not after a 401, where a new token is
// fetched instead.
constexpr std::chrono::milliseconds kRetryPause{1500};
// Counts sends in total, not retries, and one counter covers every kind of failure.
constexpr int kAttempts = 3;
constexpr std::size_t kFilesPerStart = 5;

// The text in canonical composition, so texts equal under canonical equivalence compare equal.
std::string canonical(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // If ICU fails, the text stands as its own key and the comparison becomes byte for byte.
    // Otherwise a precomposed "é" and an "e" followed by a combining accent yield the same key.
    if (U_FAILURE(status)) return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

// The record's wire JSON, or none when it cannot be written.
template <class T> std::optional<JSONValue> wireValue(const T& record) {
    // Turning the error into an empty value lets callers leave out one link or attachment and
    // still build the rest of the list.
    try {
        return JSONValue::from(record);
    } catch (const CoreError&) {
        return std::nullopt;
    }
}

std::string batchURL(const std::string& apiBase) {
    if (!apiBase.empty() && apiBase.back() == '/') return apiBase + "api/batch";
    return apiBase + "/api/batch";
}

}  // namespace

namespace ShareDelivery {

// Takes the first non-empty source: trimmed title, link title, first attachment's name, address. A
// title of two spaces with no link title and a first attachment "scan.pdf" gives "scan.pdf". Only
// the first attachment is looked at, and the result is empty when every source is.
std::string newTaskTitle(const ShareQueueItem& item) {
    std::string title = text::trimmedWhitespace(item.title);
    if (!title.empty()) return title;
    if (item.linkTitle && !item.linkTitle->empty()) return *item.linkTitle;
    if (item.attachments && !item.attachments->empty() && !item.attachments->front().name.empty())
        return item.attachments->front().name;
    if (item.url && !item.url->empty()) return *item.url;
    return {};
}

// Joins note, head and address with line breaks, dropping blanks and repeats. Note "Plan", head "
// Plan " and no address give just "Plan".
std::string messageText(
    const std::optional<std::string>& note, std::string_view head, const std::optional<std::string>& url) {
    std::vector<std::string> kept;
    std::vector<std::string> keptCanonical;
    // These strings must outlive the loop below, because its string views point into them.
    const std::string noteText = note.value_or(std::string());
    const std::string urlText = url.value_or(std::string());
    for (std::string_view value : {std::string_view(noteText), head, std::string_view(urlText)}) {
        std::string trimmed = text::trimmedWhitespace(value);
        if (trimmed.empty()) continue;
        std::string key = canonical(trimmed);
        // The normalized key only decides whether a value is a repeat; the text kept is the
        // trimmed original, and the earliest of two equal values stays.
        if (std::find(keptCanonical.begin(), keptCanonical.end(), key) != keptCanonical.end()) continue;
        keptCanonical.push_back(std::move(key));
        kept.push_back(std::move(trimmed));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += "\n";
        out += kept[i];
    }
    return out;
}

std::vector<Mutation> mutations(const ShareQueueItem& item, const ShareDeliveryPlan& plan,
    const std::vector<Attachment>& uploaded, std::string_view deviceId) {
    std::vector<Mutation> list;
    auto add = [&](std::string id, MutationVerb verb, JSONObject args) {
        Mutation m;
        m.id = std::move(id);
        m.verb = verb;
        m.args = std::move(args);
        list.push_back(std::move(m));
    };

    std::optional<JSONValue> link;
    // Needs both a planned link id and an address; without either, no link is sent in any form.
    if (plan.linkId && item.url) link = wireValue(Link{*plan.linkId, *item.url, item.linkTitle, Link::Kind::reference});

    // For a new task the link travels inside the create mutation, so linkMutationId is used only
    // when the task already exists. The create goes first because the later entries refer to its
    // task id.
    if (plan.creates && plan.createMutationId) {
        JSONObject task{
            {"id", JSONValue(plan.taskId)}, {"title", JSONValue(newTaskTitle(item))}, {"parent_id", JSONValue::null()}};
        if (link) task.emplace("links", JSONArray{*link});
        add(*plan.createMutationId, MutationVerb::taskCreate, JSONObject{{"task", JSONValue(std::move(task))}});
    } else if (link && plan.linkMutationId) {
        add(*plan.linkMutationId, MutationVerb::linkAdd,
            JSONObject{{"task_id", JSONValue(plan.taskId)}, {"link", *link}});
    }

    // Uploads and uploaded attachments belong together by index, and the smaller count bounds both
    // lists: three planned and two uploaded give two pairs. An attachment skipped for failed
    // encoding does not shift the ids of those after it.
    const std::size_t pairs = std::min(plan.uploads.size(), uploaded.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        auto attachment = wireValue(uploaded[i]);
        if (!attachment) continue;
        add(plan.uploads[i].mutationId, MutationVerb::attachmentAdd,
            JSONObject{{"task_id", JSONValue(plan.taskId)}, {"attachment", std::move(*attachment)}});
    }

    for (std::size_t i = 0; i < plan.starts.size(); ++i) {
        const auto& start = plan.starts[i];
        JSONObject args{{"task_id", JSONValue(plan.taskId)}, {"run_id", JSONValue(start.runId)},
            {"resume_session_id", JSONValue::null()}};
        // When the task is new, each start carries the whole message with the attachment names
        // listed in its text, and its image and file arrays stay empty. For an existing task the
        // files themselves are shared out among the starts.
        if (plan.creates) {
            std::string text = messageText(item.note, newTaskTitle(item), item.url);
            if (!uploaded.empty()) {
                text += "\n\nAttached: ";
                for (std::size_t k = 0; k < uploaded.size(); ++k) {
                    if (k) text += ", ";
                    text += uploaded[k].name;
                }
            }
            args.emplace("text", JSONValue(std::move(text)));
            args.emplace("model", JSONValue(DEFAULT_AGENT_MODEL));
            args.emplace("images", JSONArray{});
            args.emplace("files", JSONArray{});
        } else {
            std::string text = i == 0 ? messageText(item.note, item.title, item.url) : std::string();
            // Seven files over three starts give the ranges 0 to 5, 5 to 7 and 7 to 7. Clamping
            // both ends to the file count keeps a surplus start within bounds.
            const std::size_t from = std::min(kFilesPerStart * i, uploaded.size());
            const std::size_t to = std::min(from + kFilesPerStart, uploaded.size());
            // Only a start with neither text nor files is dropped. The first start also carries
            // the message, so it is still sent without files when there is text.
            if (text.empty() && from == to) continue;
            std::vector<MsgImage> images;
            std::vector<MsgFile> files;
            for (std::size_t k = from; k < to; ++k) {
                const Attachment& a = uploaded[k];
                if (a.kind == Attachment::Kind::image)
                    images.push_back(MsgImage{a.url, a.mime, a.name});
                else
                    files.push_back(MsgFile{a.name, a.mime, a.path});
            }
            args.emplace("text", JSONValue(std::move(text)));
            args.emplace("images", wireValue(images).value_or(JSONArray{}));
            args.emplace("files", wireValue(files).value_or(JSONArray{}));
        }
        add(start.mutationId, MutationVerb::agentStart, std::move(args));
    }

    // Numbering waits until the list is complete, so seq runs from 0 without gaps even where
    // entries were skipped above.
    for (std::size_t i = 0; i < list.size(); ++i) {
        list[i].intent_ts = plan.intentTs;
        list[i].device_id = std::string(deviceId);
        list[i].seq = static_cast<std::int64_t>(i);
    }
    return list;
}

// Returns only when every mutation of the chunk was applied or superseded; any other outcome
// throws. The body is encoded once, so each attempt repeats the same mutation ids.
void postBatch(
    std::span<const Mutation> chunk, const ShareDeliveryEnv& env, std::string& token, const ShareSession& session) {
    std::string body;
    try {
        body = JSONEncoder::wire().encode(BatchRequest(std::vector<Mutation>(chunk.begin(), chunk.end())));
    } catch (const CoreError& e) {
        throw ShareDeliveryError::failed(std::string("encode: ") + e.what());
    }
    std::string lastError = "batch";
    int attempt = 0;
    while (true) {
        // Rebuilt on every pass because the authorization header must pick up a token renewed by
        // the previous one.
        HTTPRequest request;
        request.method = "POST";
        request.url = batchURL(env.apiBase);
        request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
        request.body = body;
        request.timeout = kBatchTimeout;
        request.cancel = session.cancel;
        auto answer = session.transport->send(request);
        if (!answer) {
            std::string message = "batch: " + answer.error().description;
            // Attempts 0 and 1 pause and go round again; attempt 2 throws, so no pause follows the
            // last send.
            if (attempt == kAttempts - 1) throw ShareDeliveryError::failed(message);
            session.sleeper->sleep(kRetryPause, session.cancel.get());
            lastError = std::move(message);
            ++attempt;
            continue;
        }
        const int status = answer->status;
        if (status == 401) {
            // The qualified name is needed because the token parameter hides the function. The
            // renewal uses up an attempt, and giving up here reports the last remembered failure:
            // a 503 followed by two 401s throws "batch 503".
            token = ShareDelivery::token(env, true);
            if (++attempt >= kAttempts) throw ShareDeliveryError::failed(lastError);
            continue;
        }
        if (status >= 500) {
            std::string message = "batch " + std::to_string(status);
            if (attempt == kAttempts - 1) throw ShareDeliveryError::failed(message);
            session.sleeper->sleep(kRetryPause, session.cancel.get());
            lastError = std::move(message);
            ++attempt;
            continue;
        }
        // A redirect or a 4xx other than 401 ends the delivery at once, without another attempt.
        if (status < 200 || status > 299) throw ShareDeliveryError::failed("batch " + std::to_string(status));
        BatchResponse response;
        try {
            response = JSONDecoder::wire().decode<BatchResponse>(answer->body);
        } catch (const CoreError&) {
            throw ShareDeliveryError::failed("batch " + std::to_string(status));
        }
        for (const Mutation& m : chunk) {
            // Matching by id means the results may come back in any order, and a mutation without
            // a result counts as a failure.
            auto result = std::find_if(response.results.begin(), response.results.end(),
                [&](const BatchResult& r) { return r.mutation_id == m.id; });
            const std::string verb(toString(m.verb));
            if (result == response.results.end()) throw ShareDeliveryError::failed("no result for " + verb);
            switch (result->status) {
            case BatchItemStatus::applied:
            case BatchItemStatus::superseded: break;
            // Refusal is kept apart from failure, and it carries the toast from the answer along
            // with it.
            case BatchItemStatus::invalid: throw ShareDeliveryError::refused(result->toast);
            case BatchItemStatus::unknown: throw ShareDeliveryError::failed(verb + " unknown");
            }
        }
        return;
    }
}

}  // namespace ShareDelivery

}  // namespace quillmere::core
