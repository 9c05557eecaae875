/*
 * Builds the strings that name where a field value or a stored object lives. The FieldPath
 * builders, storageObject aside, pass every id through id(), so a bad one throws badPath instead
 * of yielding a path to another document. Most of them extend the task's document path from
 * taskDoc, with slashes leading to nested documents and a dot starting the field. The
 * WorkStoragePath builders join their parts as given and name whole objects, with no field.
 */
#include "crypto/FieldPath.h"

#include "crypto/CryptoError.h"
#include "crypto/DocumentId.h"
#include "crypto/internal/Concat.h"

namespace quillmere::crypto {
namespace {

using internal::cat;

// Returns its argument so that the check can stand right inside the list given to cat. An id such
// as "a/b" is refused because its slash would add a segment to the path.
std::string_view id(std::string_view value) {
    if (!isValidDocumentId(value)) throw CryptoError(CryptoError::Code::badPath);
    return value;
}

// "users/<uid>/tasks/<taskId>", the document part most paths start with.
std::string taskDoc(std::string_view uid, std::string_view taskId) {
    return cat({"users/", id(uid), "/tasks/", id(taskId)});
}

}  // namespace

namespace FieldPath {

// Only the uid is checked; the field is appended as given, as in the other builders that take one.
std::string user(std::string_view uid, std::string_view field) { return cat({"users/", id(uid), ".", field}); }

std::string task(std::string_view uid, std::string_view taskId, std::string_view field) {
    // The temporary string from taskDoc lives until the end of the full expression, so cat can
    // still read it.
    return cat({taskDoc(uid, taskId), ".", field});
}

std::string taskLabel(std::string_view uid, std::string_view taskId, std::int64_t index) {
    // A label is named by number, which cannot hold a slash and so needs no check: index 2 ends in
    // ".labels.2". A label given another index gets another path.
    return cat({taskDoc(uid, taskId), ".labels.", std::to_string(index)});
}

std::string taskLink(std::string_view uid, std::string_view taskId, std::string_view linkId, std::string_view field) {
    // Links are addressed inside the task document, so a dot and not a slash comes before the link
    // id.
    return cat({taskDoc(uid, taskId), ".links.", id(linkId), ".", field});
}

std::string taskWake(std::string_view uid, std::string_view taskId, std::string_view wakeId, std::string_view field) {
    return cat({taskDoc(uid, taskId), ".wakes.", id(wakeId), ".", field});
}

std::string taskAttachmentName(std::string_view uid, std::string_view taskId, std::string_view attachmentId) {
    return cat({taskDoc(uid, taskId), ".attachments.", id(attachmentId), ".name"});
}

std::string canvasUpdate(std::string_view uid, std::string_view taskId, std::string_view updateId) {
    return cat({taskDoc(uid, taskId), "/canvas_updates/", id(updateId), ".u"});
}

std::string run(std::string_view uid, std::string_view taskId, std::string_view runId, std::string_view field) {
    return cat({taskDoc(uid, taskId), "/runs/", id(runId), ".", field});
}

std::string runBackgroundAgent(std::string_view uid, std::string_view taskId, std::string_view runId,
    std::string_view agentId, std::string_view field) {
    // Slashes lead down to the run's document and dots into its fields: u1, t1, r1, a1 and "name"
    // give "users/u1/tasks/t1/runs/r1.background.agents.a1.name".
    return cat({taskDoc(uid, taskId), "/runs/", id(runId), ".background.agents.", id(agentId), ".", field});
}

std::string item(std::string_view uid, std::string_view taskId, std::string_view runId, std::string_view itemId,
    std::string_view field) {
    return cat({taskDoc(uid, taskId), "/runs/", id(runId), "/items/", id(itemId), ".", field});
}

std::string command(std::string_view uid, std::string_view taskId, std::string_view commandId, std::string_view field) {
    return cat({taskDoc(uid, taskId), "/commands/", id(commandId), ".", field});
}

std::string commandInput(
    std::string_view uid, std::string_view taskId, std::string_view commandId, std::string_view inputId) {
    return cat({taskDoc(uid, taskId), "/commands/", id(commandId), "/inputs/", id(inputId), ".data"});
}

std::string message(std::string_view uid, std::string_view taskId) { return taskDoc(uid, taskId) + ".message"; }

std::string messageFile(std::string_view uid, std::string_view taskId) {
    return taskDoc(uid, taskId) + ".message_file";
}

std::string notification(std::string_view uid, std::string_view taskId) {
    return taskDoc(uid, taskId) + ".notification";
}

std::string shareTitle(std::string_view uid, std::string_view taskId, std::string_view shareId) {
    return cat({taskDoc(uid, taskId), "/shared/", id(shareId), ".title"});
}

std::string shareUpdate(
    std::string_view uid, std::string_view taskId, std::string_view shareId, std::string_view updateId) {
    return cat({taskDoc(uid, taskId), "/shared/", id(shareId), "/updates/", id(updateId), ".u"});
}

std::string shareRestore(
    std::string_view uid, std::string_view taskId, std::string_view shareId, std::string_view restoreId) {
    // Differs from shareUpdate only in the "restore" segment, which keeps the two paths apart even
    // when the ids are equal.
    return cat({taskDoc(uid, taskId), "/shared/", id(shareId), "/restore/", id(restoreId), ".u"});
}

// The object's own path serves as its field path, with nothing checked or added.
std::string storageObject(std::string_view path) { return std::string(path); }

}  // namespace FieldPath

namespace WorkStoragePath {

std::string attachment(std::string_view uid, std::string_view taskId, std::string_view name) {
    // These parts do not pass through id(), so applying the id rule is up to the caller.
    return cat({"users/", uid, "/attachments/", taskId, "/", name});
}

std::string asset(std::string_view uid, std::string_view taskId, std::string_view name) {
    // Assets share the attachments folder, so an asset and an attachment of one task with the same
    // name have the same path.
    return attachment(uid, taskId, name);
}

std::string toolImage(std::string_view uid, std::string_view first, std::string_view second, std::int64_t number) {
    // For example, u1, "a", "b" and 3 give "users/u1/tool-images/a/b-3".
    return cat({"users/", uid, "/tool-images/", first, "/", second, "-", std::to_string(number)});
}

}  // namespace WorkStoragePath
}  // namespace quillmere::crypto
