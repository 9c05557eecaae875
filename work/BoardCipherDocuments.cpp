// The document openers of BoardCipher: each knows which fields of its document are sealed and the
// exact path each one is bound to, the same paths the mutation sealer seals at.
#include "work/BoardCipher.h"

#include "core/documents/Paths.h"
#include "crypto/Base64URL.h"
#include "crypto/CryptoError.h"
#include "crypto/FieldPath.h"
#include "crypto/StandardBase64.h"
#include "work/WorkError.h"

namespace quillmere::work {
namespace {

namespace FieldPath = crypto::FieldPath;

// Opens fields at paths that may not build (an id the path builder refuses): such a field is
// treated as one that does not open.
class Fields {
public:
    // Keeps a reference, so the board must outlive this object; the openers create it as a local
    // for one call.
    explicit Fields(const BoardCipher& board) : board_(board) { }

    // The path comes as a callable so that it is built inside the try: a refused id then costs
    // this one field and not the whole document.
    template <class MakePath> std::string field(MakePath&& makePath, std::string_view text) const {
        std::string path;
        try {
            path = makePath();
        } catch (const crypto::CryptoError&) {
            return notOpened(text);
        }
        return board_.openField(path, text);
    }

    // An absent field stays absent, but a present empty text still goes through opening.
    template <class MakePath, class Opt> void optional(MakePath&& makePath, Opt& text) const {
        if (text) text = field(std::forward<MakePath>(makePath), *text);
    }

    // Skips empty text, so a field that was never filled in does not turn into the placeholder.
    template <class MakePath> void nonEmpty(MakePath&& makePath, std::string& text) const {
        if (!text.empty()) text = field(std::forward<MakePath>(makePath), text);
    }

private:
    // Makes the same choice as the end of openField, so a refused path and a failed decryption
    // look alike to the reader.
    std::string notOpened(std::string_view text) const {
        if (board_.encrypts() && !board_.isReadable()) return BoardCipher::placeholder();
        return std::string(text);
    }

    const BoardCipher& board_;
};

}  // namespace

// Works on a copy and replaces its texts one by one. The ids are read as they stand, because the
// paths are built from them.
core::TaskDoc BoardCipher::open(const core::TaskDoc& task) const {
    if (!opens()) return task;
    core::TaskDoc out = task;
    const Fields f(*this);
    const std::string& uid = uid_;
    const std::string& t = task.id;
    out.title = f.field([&] { return FieldPath::task(uid, t, "title"); }, out.title);
    f.optional([&] { return FieldPath::task(uid, t, "status_label"); }, out.status_label);
    f.optional([&] { return FieldPath::task(uid, t, "canvas_text"); }, out.canvas_text);
    // A label is bound to its position: one sealed as label 0 does not open as label 1, so
    // reordering labels means sealing them again.
    for (std::size_t i = 0; i < out.labels.size(); ++i)
        out.labels[i] =
            f.field([&] { return FieldPath::taskLabel(uid, t, static_cast<std::int64_t>(i)); }, out.labels[i]);
    for (auto& link : out.links) {
        f.optional([&] { return FieldPath::taskLink(uid, t, link.id, "title"); }, link.title);
        link.url = f.field([&] { return FieldPath::taskLink(uid, t, link.id, "url"); }, link.url);
    }
    if (out.wakes) {
        for (auto& wake : *out.wakes) {
            wake.reason = f.field([&] { return FieldPath::taskWake(uid, t, wake.id, "reason"); }, wake.reason);
            f.nonEmpty([&] { return FieldPath::taskWake(uid, t, wake.id, "note"); }, wake.note);
            // A note that does not open is shown as no note, while the reason above keeps the
            // placeholder.
            if (wake.note == placeholder()) wake.note.clear();
        }
    }
    for (auto& attachment : out.attachments)
        attachment.name =
            f.field([&] { return FieldPath::taskAttachmentName(uid, t, attachment.id); }, attachment.name);
    if (out.artifacts && out.artifacts->tldr)
        out.artifacts->tldr->text =
            f.field([&] { return FieldPath::task(uid, t, "artifacts.tldr.text"); }, out.artifacts->tldr->text);
    if (out.share && out.share->key) {
        // The placeholder is a word for readers and not a key, so a key that does not open is
        // dropped. Otherwise a caller would take "Encrypted" for the share key.
        std::string key = f.field([&] { return FieldPath::task(uid, t, "share.key"); }, *out.share->key);
        if (key == placeholder())
            out.share->key.reset();
        else
            out.share->key = std::move(key);
    }
    return out;
}

core::RunDoc BoardCipher::open(const core::RunDoc& run) const {
    if (!opens()) return run;
    core::RunDoc out = run;
    const Fields f(*this);
    const std::string& uid = uid_;
    const std::string& t = run.task_id;
    const std::string& r = run.id;
    // This path names the user and the task but not the run. It is the one the mutation sealer
    // uses for a message's text, so the two must change together.
    f.nonEmpty([&] { return FieldPath::message(uid, t); }, out.initial_message);
    if (out.initial_images)
        for (auto& image : *out.initial_images)
            image.name = f.field([&] { return FieldPath::messageFile(uid, t); }, image.name);
    f.optional([&] { return FieldPath::messageFile(uid, t); }, out.initial_via_app);
    // Activity and error may hold plain text even on an encrypting board. Without the envelope
    // test openField would turn such text into the placeholder; with it, "Reading files" stays as
    // it is.
    if (out.activity && isBlob(*out.activity))
        out.activity = f.field([&] { return FieldPath::run(uid, t, r, "activity"); }, *out.activity);
    if (out.error && isBlob(*out.error))
        out.error = f.field([&] { return FieldPath::run(uid, t, r, "error"); }, *out.error);
    if (out.background && out.background->agents) {
        for (auto& agent : *out.background->agents) {
            // Without an agent id there is no path to open at, so the entry keeps its stored
            // texts.
            if (!agent.agent_id) continue;
            const std::string& a = *agent.agent_id;
            f.optional([&] { return FieldPath::runBackgroundAgent(uid, t, r, a, "description"); }, agent.description);
            f.optional([&] { return FieldPath::runBackgroundAgent(uid, t, r, a, "activity"); }, agent.activity);
            f.optional([&] { return FieldPath::runBackgroundAgent(uid, t, r, a, "prompt"); }, agent.prompt);
            f.optional([&] { return FieldPath::runBackgroundAgent(uid, t, r, a, "note"); }, agent.note);
        }
    }
    return out;
}

core::ItemDoc BoardCipher::open(const core::ItemDoc& item, std::string_view taskId, std::string_view runId) const {
    if (!opens()) return item;
    core::ItemDoc out = item;
    const Fields f(*this);
    const std::string& uid = uid_;
    // The path takes the id derived from the sequence number, just as the sealer does for
    // decisions and answers. The task and run ids come from the caller and must be the ones the
    // item is stored under.
    const std::string id = core::itemId(item.seq);
    // Makes a path builder for one field. The field name is captured by value because the returned
    // lambda outlives this call's parameter; the ids are captured by reference and live until the
    // opener returns.
    const auto at = [&](std::string_view field) {
        return [&, field] { return FieldPath::item(uid, taskId, runId, id, field); };
    };
    // A user's message is sealed before it is an item, with the task's message paths, so its text,
    // image names and app name open there. Text of other items is bound to the item itself.
    if (item.kind == core::ItemKind::message && item.role && *item.role == "user") {
        f.optional([&] { return FieldPath::message(uid, taskId); }, out.text);
        if (out.images)
            for (auto& image : *out.images)
                image.name = f.field([&] { return FieldPath::messageFile(uid, taskId); }, image.name);
        f.optional([&] { return FieldPath::messageFile(uid, taskId); }, out.via_app);
    } else {
        f.optional(at("text"), out.text);
    }
    f.optional(at("title"), out.title);
    f.optional(at("input_preview"), out.input_preview);
    f.optional(at("output"), out.output);
    f.optional(at("takeaway"), out.takeaway);
    f.optional(at("agent_desc"), out.agent_desc);
    f.optional(at("agent_activity"), out.agent_activity);
    f.optional(at("agent_result"), out.agent_result);
    f.optional(at("approval_input"), out.approval_input);
    f.optional(at("decision_reason"), out.decision_reason);
    f.optional(at("question"), out.question);
    f.optional(at("answer"), out.answer);
    f.optional(at("memory_removed"), out.memory_removed);
    f.optional(at("memory_before"), out.memory_before);
    // The dotted name is a single field name in the path, not a nested lookup.
    if (out.tool_image) f.optional(at("tool_image.name"), out.tool_image->name);
    return out;
}

core::CommandDoc BoardCipher::open(const core::CommandDoc& command, std::string_view taskId) const {
    if (!opens()) return command;
    core::CommandDoc out = command;
    const Fields f(*this);
    // Empty command or output text stays empty on an encrypting board instead of reading as the
    // placeholder.
    f.nonEmpty([&] { return FieldPath::command(uid_, taskId, command.id, "command"); }, out.command);
    f.nonEmpty([&] { return FieldPath::command(uid_, taskId, command.id, "output"); }, out.output);
    return out;
}

std::string BoardCipher::commandFieldPath(
    std::string_view taskId, std::string_view commandId, std::string_view field) const {
    return FieldPath::command(uid_, taskId, commandId, field);
}

core::AgentProfile BoardCipher::open(const core::AgentProfile& profile) const {
    if (!opens()) return profile;
    core::AgentProfile out = profile;
    const Fields f(*this);
    f.nonEmpty([&] { return FieldPath::user(uid_, "about_me"); }, out.aboutMe);
    out.memory = openMemory(out.memory);
    return out;
}

// Needs no test of opens(), since openField returns the text unchanged on a board that opens
// nothing.
std::string BoardCipher::openMemory(std::string_view text) const {
    std::string out(text);
    Fields(*this).nonEmpty([&] { return FieldPath::user(uid_, "memory"); }, out);
    return out;
}

std::optional<std::string> BoardCipher::openCanvasUpdate(
    std::string_view value, std::string_view taskId, std::string_view updateId) const {
    if (!opens()) return std::string(value);
    // Standard base64 without plus, slash or padding can still look sealed. It then fails to open
    // below and is returned as stored by the readable fallback.
    if (readable_ && !looksSealed(value)) return std::string(value);
    if (cipher_) {
        try {
            const std::string path = FieldPath::canvasUpdate(uid_, taskId, updateId);
            // The envelope travels as base64url and holds the update's raw bytes, so the opened
            // bytes are encoded again as the standard base64 callers expect.
            if (auto envelope = crypto::Base64URL::decode(value)) {
                crypto::Bytes plain = cipher_->decryptField(path, *envelope);
                return crypto::StandardBase64::encode(plain);
            }
        } catch (const crypto::CryptoError&) { }
    }
    if (readable_) return std::string(value);
    // None instead of the placeholder, because that word is not an update a caller could apply.
    return std::nullopt;
}

std::string BoardCipher::sealCanvasUpdate(
    std::string_view value, std::string_view taskId, std::string_view updateId) const {
    if (!encrypts_) return std::string(value);
    // The key is checked before the value, so a locked board reports locked even for text that is
    // not base64.
    if (!cipher_) throw WorkError(WorkError::Code::locked);
    auto bytes = crypto::StandardBase64::decode(value);
    if (!bytes) throw WorkError(WorkError::Code::malformed);
    // The decoded bytes are sealed, not their base64 text, which is a third longer;
    // openCanvasUpdate relies on this when it encodes what it decrypted.
    return crypto::Base64URL::encode(cipher_->encryptField(FieldPath::canvasUpdate(uid_, taskId, updateId), *bytes));
}

}  // namespace quillmere::work
