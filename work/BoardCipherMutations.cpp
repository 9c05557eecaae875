// The mutation form of BoardCipher::seal: verb by verb, the arguments that end in sealed document
// fields are sealed at the paths the document openers use, and the seal hints become setting seals.
#include "work/BoardCipher.h"

#include "core/documents/JSONNumber.h"
#include "core/documents/Paths.h"
#include "core/wakes/SealHint.h"
#include "crypto/CryptoError.h"
#include "crypto/FieldPath.h"
#include "crypto/SealValue.h"
#include "work/WorkError.h"

namespace quillmere::work {
namespace {

namespace FieldPath = crypto::FieldPath;
using core::JSONArray;
using core::JSONObject;
using core::JSONValue;
using core::MutationVerb;
using crypto::SealJSON;

using core::stringMember;

// Null stands for both a missing key and a value of another type. The pointer leads into the given
// object, so sealing through it changes the arguments in place.
JSONObject* objectAt(JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.objectValue();
}

JSONArray* arrayAt(JSONObject& object, std::string_view key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.arrayValue();
}

// A whole number of a JSON number, fraction cut toward zero; none when not finite or beyond the
// signed 64-bit range.
std::optional<std::int64_t> wholeNumber(const JSONValue* value) {
    // For example, 7.9 gives 7 and -7.9 gives -7, while a string gives none.
    if (!value) return std::nullopt;
    auto number = value->doubleValue();
    if (!number) return std::nullopt;
    return core::toInt64(*number, core::IntRounding::towardZero);
}

// The kind is required; without it there is no cadence. The other members are read one by one, and
// one of the wrong type is left out without spoiling the rest.
std::optional<crypto::SealValue::Cadence> cadenceOf(const JSONValue* value) {
    const JSONObject* object = value ? value->objectValue() : nullptr;
    if (!object) return std::nullopt;
    const std::string* kind = stringMember(*object, "kind");
    if (!kind) return std::nullopt;
    crypto::SealValue::Cadence cadence{*kind, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (const JSONValue* days = value->find("days"); days && days->arrayValue()) {
        // Created before the loop, so an empty array gives an empty list and not an absent one. An
        // array of 1, "x" and 3.7 gives 1 and 3.
        cadence.days.emplace();
        for (const JSONValue& day : *days->arrayValue())
            if (auto n = wholeNumber(&day)) cadence.days->push_back(*n);
    }
    cadence.n = wholeNumber(value->find("n"));
    if (const JSONValue* anchor = value->find("anchor_on"); anchor && anchor->stringValue())
        cadence.anchorOn = *anchor->stringValue();
    cadence.chance = wholeNumber(value->find("chance"));
    return cadence;
}

// The setting value a hint entry seals, or none when the entry does not convert.
std::optional<SealJSON> settingValue(std::string_view key, const JSONValue& value) {
    namespace Hint = core::SealHint;
    if (key == Hint::permissionPolicyKey) {
        if (const std::string* text = value.stringValue()) return SealJSON(*text);
        return std::nullopt;
    }
    if (key.starts_with(Hint::hostedToolPrefix)) {
        if (auto on = value.boolValue()) return SealJSON(*on);
        return std::nullopt;
    }
    if (key.starts_with(Hint::macToolsOffPrefix)) {
        // A value that is not an array yields an empty list and is still sealed, unlike the two
        // cases above, which give up on a wrong type.
        std::vector<std::string> names;
        if (const JSONArray* array = value.arrayValue())
            for (const JSONValue& element : *array)
                if (const std::string* name = element.stringValue()) names.push_back(*name);
        return crypto::SealValue::macToolsOff(names);
    }
    if (key == Hint::repeatKey) {
        // Anything but an object, JSON null included, seals as null, so a hint can state that
        // there is no repeat.
        if (!value.objectValue()) return SealJSON(nullptr);
        const JSONValue* autoRun = value.find("auto_run");
        return crypto::SealValue::repeatRule(
            cadenceOf(value.find("cadence")), autoRun && autoRun->boolValue() ? *autoRun->boolValue() : false);
    }
    if (key.starts_with(Hint::wakePrefix)) {
        // Here a value that is not an object gives no seal at all, and neither does one without a
        // usable "at".
        if (!value.objectValue()) return std::nullopt;
        auto at = wholeNumber(value.find("at"));
        if (!at) return std::nullopt;
        std::optional<std::string> day;
        if (const JSONValue* d = value.find("day"); d && d->stringValue()) day = *d->stringValue();
        std::optional<crypto::SealValue::Cadence> cadence;
        std::optional<std::string> until;
        // Cadence and end day are read from the repeat object; with no such object both stay
        // absent and the wake is sealed without a repeat.
        if (const JSONValue* repeat = value.find("repeat"); repeat && repeat->objectValue()) {
            cadence = cadenceOf(repeat->find("cadence"));
            if (const JSONValue* u = repeat->find("until"); u && u->stringValue()) until = *u->stringValue();
        }
        std::optional<bool> agent;
        if (const JSONValue* a = value.find("agent")) agent = a->boolValue();
        return crypto::SealValue::wake(*at, day, cadence, until, agent);
    }
    // A key of no known family converts to nothing, and the caller skips it.
    return std::nullopt;
}

// Seals strings of a mutation's arguments in place.
class ArgSealer {
public:
    // Holds references to the board and to the user id inside it, so the board must outlive the
    // sealer. The task id is its own copy, because the arguments it came from get rewritten.
    ArgSealer(const BoardCipher& board, std::string taskId)
        : board_(board), uid_(board.uid()), t_(std::move(taskId)) { }

    // Replaces the string under `key` (of any length, or only a non-empty one) by its seal.
    template <class MakePath>
    void seal(JSONObject& object, std::string_view key, MakePath&& makePath, bool nonEmpty = false) {
        // A missing key or a value that is not a string is left alone. The path is built after
        // these tests, so a refused id throws only when there is something to seal.
        auto it = object.find(key);
        if (it == object.end()) return;
        const std::string* text = it->second.stringValue();
        if (!text || (nonEmpty && text->empty())) return;
        // The new text is complete before the assignment destroys the string that the pointer
        // refers to.
        it->second = sealText(makePath(), *text);
    }

    // The key is checked here, at the point of use, so a locked board still passes mutations that
    // have nothing to seal.
    std::string sealText(const std::string& path, const std::string& text) const {
        if (!board_.cipher()) throw WorkError(WorkError::Code::locked);
        return board_.cipher()->encryptField(path, text);
    }

    // The task id is a parameter because a task being created carries its id in its own object,
    // not in the mutation's task_id.
    void taskFields(JSONObject& fields, const std::string& t) {
        for (std::string_view field : {"title", "status_label", "canvas_text"})
            seal(fields, field, [&] { return FieldPath::task(uid_, t, field); });
        if (JSONArray* labels = arrayAt(fields, "labels")) {
            for (std::size_t i = 0; i < labels->size(); ++i) {
                // Sealed by position, as the opener expects. An element that is not a string is
                // skipped but still counts: in an array of "a", 5, "b", the last is label 2.
                if (const std::string* label = (*labels)[i].stringValue())
                    (*labels)[i] = sealText(FieldPath::taskLabel(uid_, t, static_cast<std::int64_t>(i)), *label);
            }
        }
    }

    void link(JSONValue& value, const std::string& t) {
        JSONObject* object = value.objectValue();
        if (!object) return;
        const std::string* id = stringMember(*object, "id");
        if (!id) return;
        // A copy, so the paths do not depend on the object that the two calls below rewrite.
        const std::string linkId = *id;
        seal(*object, "url", [&] { return FieldPath::taskLink(uid_, t, linkId, "url"); });
        seal(*object, "title", [&] { return FieldPath::taskLink(uid_, t, linkId, "title"); });
    }

    void message(JSONObject& args) {
        // Checked at the start, so a locked board refuses a message even when it has no text to
        // seal.
        if (!board_.cipher()) throw WorkError(WorkError::Code::locked);
        const std::string messagePath = FieldPath::message(uid_, t_);
        // The message seal must be taken before the text is encrypted below; afterwards it would
        // cover the ciphertext and not what the user wrote. A message without text is sealed over
        // the empty string.
        if (auto sealer = board_.cipher()->seals()) {
            const std::string* text = stringMember(args, "text");
            args.insert_or_assign("seal", sealer->sealMessage(messagePath, text ? *text : std::string()));
        }
        // Empty text stays empty, which the run opener relies on when it skips an empty initial
        // message.
        seal(
            args, "text", [&] { return messagePath; }, true);
        // Names in both lists share one path, made from the user and the task, so a name opens
        // whatever its position or list. The openers read image names and the app name there too.
        for (std::string_view list : {"images", "files"}) {
            JSONArray* entries = arrayAt(args, list);
            if (!entries) continue;
            for (JSONValue& entry : *entries) {
                JSONObject* object = entry.objectValue();
                if (!object) continue;
                if (const std::string* name = stringMember(*object, "name"))
                    object->insert_or_assign("name", board_.seal(FieldPath::messageFile(uid_, t_), *name));
            }
        }
        seal(
            args, "via_app", [&] { return FieldPath::messageFile(uid_, t_); }, true);
    }

    const std::string& uid() const { return uid_; }
    const std::string& taskId() const { return t_; }

private:
    const BoardCipher& board_;
    const std::string& uid_;
    std::string t_;
};

// The paths built here must match the ones in the document openers character for character, or the
// stored field will not open. A verb without a case of its own leaves its arguments as they are.
void sealVerb(MutationVerb verb, JSONObject& args, ArgSealer& s) {
    const std::string& uid = s.uid();
    const std::string& t = s.taskId();
    switch (verb) {
    case MutationVerb::taskCreate: {
        JSONObject* task = objectAt(args, "task");
        if (!task) return;
        const std::string* id = stringMember(*task, "id");
        if (!id) return;
        // The id inside the new task names its paths, because the stored document will be opened
        // under that id.
        const std::string newId = *id;
        s.taskFields(*task, newId);
        if (JSONArray* links = arrayAt(*task, "links"))
            for (JSONValue& link : *links) s.link(link, newId);
        return;
    }
    case MutationVerb::taskPatch:
        // Labels are numbered from 0 within the patch, so they open later only if the array
        // becomes the document's label list from its first entry.
        if (JSONObject* fields = objectAt(args, "fields")) s.taskFields(*fields, t);
        return;
    case MutationVerb::attachmentAdd: {
        JSONObject* attachment = objectAt(args, "attachment");
        if (!attachment || !stringMember(*attachment, "name")) return;
        const std::string* id = stringMember(*attachment, "id");
        if (!id) return;
        const std::string attachmentId = *id;
        s.seal(*attachment, "name", [&] { return FieldPath::taskAttachmentName(uid, t, attachmentId); });
        return;
    }
    case MutationVerb::linkAdd:
        if (auto it = args.find("link"); it != args.end()) s.link(it->second, t);
        return;
    case MutationVerb::agentStart:
    case MutationVerb::agentMessage: s.message(args); return;
    case MutationVerb::wakeAdd:
    case MutationVerb::wakeEdit: {
        // Adding carries the wake's id inside the wake object, editing carries it beside the
        // change; both lead to the same paths.
        const bool add = verb == MutationVerb::wakeAdd;
        JSONObject* target = objectAt(args, add ? "wake" : "change");
        if (!target) return;
        const std::string* id = add ? stringMember(*target, "id") : stringMember(args, "wake_id");
        if (!id) return;
        const std::string wakeId = *id;
        // Empty texts are left unsealed, and the opener in turn leaves an empty note alone.
        for (std::string_view field : {"reason", "note"})
            s.seal(
                *target, field, [&] { return FieldPath::taskWake(uid, t, wakeId, field); }, true);
        return;
    }
    case MutationVerb::approvalDecide:
    case MutationVerb::questionAnswer: {
        const bool approval = verb == MutationVerb::approvalDecide;
        const std::string_view argKey = approval ? "reason" : "answer";
        const std::string* run = stringMember(args, "run_id");
        auto seqIt = args.find("seq");
        if (!stringMember(args, argKey) || !run || seqIt == args.end()) return;
        // The sequence number becomes the item id used in the path: 12.0 is read as 12, and a
        // value that is not a finite number leaves the arguments unchanged.
        auto seq = wholeNumber(&seqIt->second);
        if (!seq) return;
        const std::string runId = *run;
        const std::string item = core::itemId(*seq);
        // The argument and the document field differ in name for approvals: "reason" ends up in
        // decision_reason, so it is sealed under that name.
        s.seal(args, argKey,
            [&] { return FieldPath::item(uid, t, runId, item, approval ? "decision_reason" : "answer"); });
        return;
    }
    case MutationVerb::shareEnable:
        s.seal(
            args, "key", [&] { return FieldPath::task(uid, t, "share.key"); }, true);
        return;
    case MutationVerb::aboutUpdate:
        s.seal(
            args, "text", [&] { return FieldPath::user(uid, "about_me"); }, true);
        return;
    case MutationVerb::memoryUpdate:
        s.seal(
            args, "text", [&] { return FieldPath::user(uid, "memory"); }, true);
        return;
    case MutationVerb::commandRun: {
        const std::string* command = stringMember(args, "command_id");
        if (!command) return;
        const std::string commandId = *command;
        s.seal(args, "command", [&] { return FieldPath::command(uid, t, commandId, "command"); });
        return;
    }
    case MutationVerb::commandInput: {
        const std::string* command = stringMember(args, "command_id");
        const std::string* input = stringMember(args, "input_id");
        if (!command || !input) return;
        const std::string commandId = *command;
        const std::string inputId = *input;
        // Bound to the command and to the input id, so data sealed for one input does not open as
        // another.
        s.seal(args, "data", [&] { return FieldPath::commandInput(uid, t, commandId, inputId); });
        return;
    }
    default: return;
    }
}

}  // namespace

core::Mutation BoardCipher::withoutSealHints(const core::Mutation& mutation) {
    auto it = mutation.args.find(core::SealHint::arg);
    if (it == mutation.args.end()) return mutation;
    core::Mutation out = mutation;
    out.args.erase(std::string(core::SealHint::arg));
    // A sealSet keeps a "seals" member, empty here, since without encryption there is nothing to
    // put in it.
    if (out.verb == MutationVerb::sealSet) out.args.insert_or_assign("seals", JSONObject{});
    return out;
}

// A repeat or a wake belongs to a task, so its path contains the task id. The other settings
// belong to the user, and the task id is ignored. The key is part of the path, which ties a seal
// to its own setting.
std::string BoardCipher::sealPath(std::string_view key, std::string_view taskId) const {
    if (key == core::SealHint::repeatKey || key.starts_with(core::SealHint::wakePrefix))
        return FieldPath::task(uid_, taskId, key);
    return FieldPath::user(uid_, key);
}

// Hints are handled first, then the verb's own fields, all on a copy of the arguments. A throw at
// any step leaves the caller's mutation as it was.
core::Mutation BoardCipher::seal(const core::Mutation& mutation) const {
    if (!encrypts_) return withoutSealHints(mutation);
    JSONObject args = mutation.args;
    const std::string* taskIdArg = stringMember(args, "task_id");
    const std::string taskId = taskIdArg ? *taskIdArg : std::string();

    if (auto hintIt = args.find(core::SealHint::arg); hintIt != args.end() && hintIt->second.objectValue()) {
        // Copied out because the erase below destroys the object that the iterator refers to.
        const JSONObject hints = *hintIt->second.objectValue();
        args.erase(hintIt);
        if (!cipher_) throw WorkError(WorkError::Code::locked);
        // Without a sealer the hints are still gone from the arguments and no setting seal is
        // added.
        if (auto sealer = cipher_->seals()) {
            const bool many = mutation.verb == MutationVerb::sealSet;
            JSONObject seals;
            // Keys in byte order, so when a verb keeps one seal it is always the same one.
            for (const auto& [key, value] : hints) {
                auto setting = settingValue(key, value);
                // A skipped entry does not use up the single seal: if the first key does not
                // convert, the second gets its turn.
                if (!setting) continue;
                seals.emplace(key, sealer->sealSetting(sealPath(key, taskId), *setting));
                if (!many) break;
            }
            // When no hint converted, no member is added at all, so there is no empty object here
            // as in withoutSealHints.
            if (!seals.empty()) {
                if (many)
                    args.insert_or_assign("seals", std::move(seals));
                else
                    args.insert_or_assign("seal", std::move(seals.begin()->second));
            }
        }
    }

    ArgSealer sealer(*this, taskId);
    sealVerb(mutation.verb, args, sealer);
    core::Mutation out = mutation;
    out.args = std::move(args);
    return out;
}

}  // namespace quillmere::work
