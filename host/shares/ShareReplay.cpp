/*
 * Delivers one spooled share by its kind, once checkRecord has tied it to the account being
 * served. A link is merged into the item store, a task is uploaded through the spool, and pictures
 * are uploaded, sealed as creation files, stored and then appended to the task's canvas in one
 * edit. Blocking spool, file and script calls go through offMain, while item store and canvas
 * writes are awaited directly. Acknowledging the record comes last for each kind, so a throw on
 * the way leaves it unacknowledged, and checkpoints let a repeated pictures run reuse its sealed
 * bytes.
 */
#include "host/shares/ShareReplay.h"

#include "core/orvo/DiscoverLink.h"
#include "core/orvo/OrvoModel.h"
#include "core/orvo/WebAddress.h"
#include "core/text/TextRules.h"
#include "crypto/DocumentId.h"
#include "host/HostError.h"
#include "host/shares/CanvasBridge.h"
#include "host/shares/CreationFiles.h"
#include "host/shares/CreationStore.h"
#include "host/shares/OffMain.h"
#include "work/BoardUUID.h"
#include "work/WorkError.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <memory>

namespace quillmere::host::ShareReplay {

namespace {

using Record = work::ShareSpool::Record;

[[noreturn]] void refuse() { throw work::WorkError(work::WorkError::Code::invalid); }

std::int64_t millis(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// A session without a cancel object counts as not cancelled; the throw ends the replay before its
// next step.
void checkCancelled(const core::ShareSession& session) {
    if (session.cancel && session.cancel->cancelled()) throw HostError(HostError::Code::cancelled);
}

// The creation has a single version, and current must equal that version's id, here "original".
Creation pictureCreation(const core::ShareQueueItem& item, const std::string& block, const std::string& asset) {
    Creation c;
    c.id = block;
    c.name = item.title.empty() ? "Picture" : core::text::firstCharacters(item.title, 80);
    c.type = "studio";
    c.current = "original";
    Creation::Version v;
    v.id = "original";
    v.name = "Original";
    v.kept = true;
    v.author = "you";
    v.kind = "picture";
    v.asset = asset;
    c.versions.push_back(std::move(v));
    return c;
}

OrvoItem linkItem(const std::string& taskId, const std::string& key, std::int64_t revision, std::string body) {
    return OrvoItem{taskId, OrvoOrigin::discover, key, revision, std::move(body)};
}

// The record must belong to the account served and name only ids that cannot reach outside its place.
void checkRecord(const Record& record, const work::BoardCipher& board, const Context& context) {
    const auto& item = record.item;
    // The item, the box's spool and the board must all name one account; a missing uid or box is
    // refused too.
    if (!item.uid || *item.uid != board.uid()) refuse();
    if (!context.box || context.box->spool().board().uid() != board.uid()) refuse();
    if (!board.encrypts() || !board.canWrite() || board.isReadable()) refuse();
    if (!work::BoardUUID::parse(item.id)) refuse();
    if (item.delivery && !crypto::isValidDocumentId(item.delivery->taskId)) refuse();
    if (item.taskId && !crypto::isValidDocumentId(*item.taskId)) refuse();
    // Block ids become creation file names; a forged one must stop the record before its upload.
    for (const auto& block : record.blocks)
        if (!Creation::isValidId(block)) refuse();
}

QCoro::Task<void> replayPictures(const Record& record, const work::BoardCipher& board, const Context& context) {
    const auto& item = record.item;
    const auto& spool = context.box->spool();
    const auto& session = *context.session;
    // blocks[i] and uploads[i] describe the same picture, so unequal counts, such as two blocks
    // for three uploads, are refused before anything is sent.
    if (!item.delivery || !item.delivery->creates || !item.delivery->starts.empty() || record.blocks.empty() ||
        record.blocks.size() != item.delivery->uploads.size())
        refuse();
    const auto& plan = *item.delivery;

    co_await offMain([&] { spool.upload(record, context.env, session); });
    checkCancelled(session);

    CreationFiles files;
    files.uid = board.uid();
    files.task = plan.taskId;
    files.apiURL = context.env.apiBase;
    files.token = [idToken = context.env.idToken] { return idToken(false); };
    // An aliasing pointer with an empty owner: it never deletes the transport, which must
    // therefore outlive files.
    files.transport = std::shared_ptr<core::HTTPTransport>(std::shared_ptr<void>(), session.transport);
    files.importOnly = true;
    const CreationStore store = CreationStore::over(board, plan.taskId, files);

    std::vector<Creation::Node> nodes;
    for (std::size_t i = 0; i < plan.uploads.size(); ++i) {
        const Creation creation = pictureCreation(item, record.blocks[i], plan.uploads[i].attachmentId);
        const std::string path = store.path(record.blocks[i]);
        bool madeNow = false;
        const crypto::Bytes sealed = co_await offMain([&] {
            // The upload's index names the step, so the third picture is step 2. madeNow stays
            // false when the checkpoint returns bytes without calling the maker, and the catch
            // below relies on that.
            return spool.checkpoint(record, static_cast<std::int64_t>(i), [&] {
                madeNow = true;
                return sealedCreation(creation, path, board);
            });
        });
        try {
            co_await offMain([&] { files.put(path, std::nullopt, sealed); });
        } catch (const HostError& e) {
            // An earlier attempt sealed these bytes and may have stored them before it was stopped: the
            // service then refuses the import as a file that exists, which is what this step wants.
            if (madeNow || e.code() != HostError::Code::creationFilesConflict) throw;
        }
        nodes.push_back(creation.node());
    }

    // Off the main thread: the script is not ours, and one that never returns would hold the window
    // for its whole deadline. Its engine belongs to the thread that makes it, and the bridge is made,
    // used and dropped inside this one maker, on that one thread. The checkpoint is one small file.
    const crypto::Bytes update = co_await offMain([&] {
        return spool.checkpoint(record, canvasStep,
            [&] { return canvasUpdate(nodes, context.canvasFolder, *context.systemLog, context.canvasDeadline); });
    });
    checkCancelled(session);
    const std::string text =
        QString::fromUtf8(reinterpret_cast<const char*>(update.data()), static_cast<qsizetype>(update.size()))
            .toStdString();
    co_await context.write(plan.taskId, item.id, text);
    // Acknowledged only after the canvas write returns; done earlier, a failed write would leave
    // the pictures stored but off the canvas, with the record already finished.
    co_await offMain([&] { spool.acknowledge(record); });
}

}  // namespace

// The caller must pass the path the file is stored under, as replayPictures does with files.put. A
// board that does not encrypt gets plain JSON, a case checkRecord rules out for replays.
crypto::Bytes sealedCreation(const Creation& creation, const std::string& path, const work::BoardCipher& board) {
    const std::string json = creation.validated().encoded();
    const crypto::ByteView bytes(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
    if (!board.encrypts()) return crypto::Bytes(bytes.begin(), bytes.end());
    return board.sealBytes(path, bytes);
}

// Sends the nodes, in the given order, as one edit of the form
// {"op":{"kind":"appendBlocks","nodes":[...]}} and returns the reply's Base64 text undecoded. A
// reply without an update is refused, so no empty one reaches the canvas.
crypto::Bytes canvasUpdate(const std::vector<Creation::Node>& nodes, const std::filesystem::path& canvasFolder,
    platform::SystemLog& log, std::chrono::milliseconds deadline) {
    CanvasBridge bridge(canvasFolder, log, deadline);
    bridge.init();
    core::JSONArray list;
    for (const auto& node : nodes) list.push_back(node.json());
    core::JSONObject op{{"kind", core::JSONValue("appendBlocks")}, {"nodes", core::JSONValue(std::move(list))}};
    const auto reply = bridge.localEdit(core::JSONValue(core::JSONObject{{"op", core::JSONValue(std::move(op))}}));
    if (!reply.updateB64 || reply.updateB64->empty()) refuse();
    return crypto::Bytes(reply.updateB64->begin(), reply.updateB64->end());
}

// Sets refreshed to 0 in the library's note and keeps its other fields. A missing note, or one
// that is not an object, is left alone; text that does not parse throws, which saveLink swallows.
QCoro::Task<void> touchLibrary(std::string uid, OrvoItemStore& store) {
    const std::string key = core::OrvoModel::storyItemKey(uid, "note", "discover-library-v1");
    const std::string taskId = core::OrvoModel::itemTaskId(uid, key);
    const auto stored = co_await store.item(taskId);
    if (!stored) co_return;
    auto note = nlohmann::ordered_json::parse(stored->body);
    if (!note.is_object()) co_return;
    note["refreshed"] = 0;
    co_await store.put(linkItem(taskId, key, stored->revision + 1, note.dump()));
}

// The first share of a link creates its item; a later one with the same key merges its title and
// time into it, and nothing is written when neither changes what is stored.
QCoro::Task<void> saveLink(
    core::ShareQueueItem item, std::string uid, OrvoItemStore& store, std::chrono::system_clock::time_point now) {
    if (!item.uid || *item.uid != uid || item.delivery || item.taskId || !item.url) refuse();
    const auto link = core::WebAddress::parse(*item.url);
    if (!link) refuse();
    try {
        core::DiscoverLink::check(*link);
    } catch (const std::exception&) {
        refuse();  // only http and https addresses are saved
    }
    const std::int64_t sharedAt = millis(item.at.timePoint());
    const std::optional<std::string> title = item.title.empty() ? std::nullopt : std::optional(item.title);

    // Only the key is taken from this record; the lookup needs it before the note and saved time
    // are settled.
    const std::string key = core::DiscoverLink::pending(uid, *link, std::nullopt, millis(now)).itemKey;
    const std::string taskId = core::OrvoModel::itemTaskId(uid, key);
    const auto stored = co_await store.item(taskId);

    std::optional<std::string> note = title;
    std::int64_t savedAt = sharedAt;
    if (stored) {
        const auto old = core::JSONDecoder::wire().decode<core::DiscoverLink::Pending>(stored->body);
        if (old.itemKey != key) refuse();
        std::optional<std::string> merged;
        if (!old.note || old.note->empty()) {
            merged = title;
        } else if (!title) {
            merged = old.note;
        } else {
            // Paragraphs separated by a blank line are compared one at a time. With "A\n\nB"
            // stored, the title "B" is found and the note stays; the title "C" makes it
            // "A\n\nB\n\nC".
            bool present = *old.note == *title;
            std::string_view rest = *old.note;
            while (!present) {
                const auto cut = rest.find("\n\n");
                if (rest.substr(0, cut) == *title) present = true;
                if (cut == std::string_view::npos) break;
                rest.remove_prefix(cut + 2);
            }
            merged = present ? *old.note : *old.note + "\n\n" + *title;
        }
        note = merged;
        // The later time wins: 2000 stored and 3000 shared writes 3000 even when the note is
        // unchanged. An equal time takes the other branch, so replaying a link that was saved but
        // not acknowledged can end without a second write.
        if (old.savedAt < sharedAt) {
            savedAt = sharedAt;
        } else {
            savedAt = old.savedAt;
            // An empty stored note with no title merges to none, which passes both tests and is
            // written.
            if (!merged && !old.note) co_return;
            if (merged && merged == old.note) co_return;
        }
    }
    const auto record = core::DiscoverLink::pending(uid, *link, note, savedAt);
    co_await store.put(
        linkItem(taskId, key, stored ? stored->revision + 1 : 1, core::JSONEncoder::wire().encode(record)));
    try {
        co_await touchLibrary(uid, store);
    } catch (...) {
        // The link is saved either way; the library notices it at its next refresh.
    }
}

// record and board are copies in the coroutine's frame, because the lambdas and child tasks refer
// to them across suspensions; context is a reference and must outlive the task.
QCoro::Task<void> replay(work::ShareSpool::Record record, work::BoardCipher board, const Context& context) {
    checkRecord(record, board, context);
    const auto& spool = context.box->spool();
    switch (record.kind) {
    case Record::Kind::link:
        co_await saveLink(record.item, board.uid(), *context.store, context.now());
        co_await offMain([&] { spool.acknowledge(record); });
        break;
    case Record::Kind::task:
        co_await offMain([&] { spool.upload(record, context.env, *context.session); });
        co_await offMain([&] { spool.acknowledge(record); });
        break;
    case Record::Kind::pictures: co_await replayPictures(record, board, context); break;
    }
}

}  // namespace quillmere::host::ShareReplay
