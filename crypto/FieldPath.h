// Which fields of the cloud documents are sealed on an encrypted board (EncryptedFields), the path
// each one is bound to (FieldPath), and the paths of stored files (WorkStoragePath). These texts are
// a stored format: a writer and a reader that build different paths cannot open each other's values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmere::crypto {

namespace EncryptedFields {
inline constexpr std::array<std::string_view, 5> task = {
    "title", "status_label", "artifacts.tldr.text", "canvas_text", "share.key"};
inline constexpr std::array<std::string_view, 2> taskLink = {"title", "url"};
inline constexpr std::array<std::string_view, 2> taskWake = {"reason", "note"};
inline constexpr std::array<std::string_view, 1> taskAttachment = {"name"};
inline constexpr std::array<std::string_view, 1> canvasUpdate = {"u"};
inline constexpr std::array<std::string_view, 3> run = {"activity", "error", "signed_off_note"};
inline constexpr std::array<std::string_view, 4> runBackgroundAgent = {"description", "activity", "prompt", "note"};
inline constexpr std::array<std::string_view, 15> item = {"text", "title", "input_preview", "output", "takeaway",
    "agent_desc", "agent_activity", "agent_result", "approval_input", "decision_reason", "question", "answer",
    "tool_image.name", "memory_before", "memory_removed"};
inline constexpr std::array<std::string_view, 2> user = {"about_me", "memory"};
inline constexpr std::array<std::string_view, 2> command = {"command", "output"};
inline constexpr std::array<std::string_view, 1> commandInput = {"data"};

// Shown in place of a sealed text field that cannot be opened.
inline constexpr std::string_view placeholder = "Encrypted";
}  // namespace EncryptedFields

// Every builder refuses, with badPath, a document id (uid, task id, run id and the like) that
// isValidDocumentId (crypto/DocumentId.h) refuses: such an id would let one value address another document.
// Field names are inserted as they are; validity of the whole path is judged when it is bound.
namespace FieldPath {
std::string user(std::string_view uid, std::string_view field);
std::string task(std::string_view uid, std::string_view taskId, std::string_view field);
std::string taskLabel(std::string_view uid, std::string_view taskId, std::int64_t index);
std::string taskLink(std::string_view uid, std::string_view taskId, std::string_view linkId, std::string_view field);
std::string taskWake(std::string_view uid, std::string_view taskId, std::string_view wakeId, std::string_view field);
std::string taskAttachmentName(std::string_view uid, std::string_view taskId, std::string_view attachmentId);
std::string canvasUpdate(std::string_view uid, std::string_view taskId, std::string_view updateId);
std::string run(std::string_view uid, std::string_view taskId, std::string_view runId, std::string_view field);
std::string runBackgroundAgent(std::string_view uid, std::string_view taskId, std::string_view runId,
    std::string_view agentId, std::string_view field);
std::string item(std::string_view uid, std::string_view taskId, std::string_view runId, std::string_view itemId,
    std::string_view field);
std::string command(std::string_view uid, std::string_view taskId, std::string_view commandId, std::string_view field);
std::string commandInput(
    std::string_view uid, std::string_view taskId, std::string_view commandId, std::string_view inputId);
std::string message(std::string_view uid, std::string_view taskId);
std::string messageFile(std::string_view uid, std::string_view taskId);
std::string notification(std::string_view uid, std::string_view taskId);
std::string shareTitle(std::string_view uid, std::string_view taskId, std::string_view shareId);
std::string shareUpdate(
    std::string_view uid, std::string_view taskId, std::string_view shareId, std::string_view updateId);
std::string shareRestore(
    std::string_view uid, std::string_view taskId, std::string_view shareId, std::string_view restoreId);
// The binding path of a stored object is its storage path, unchanged.
std::string storageObject(std::string_view path);
}  // namespace FieldPath

// Paths of stored files; arguments are inserted unchanged.
namespace WorkStoragePath {
std::string attachment(std::string_view uid, std::string_view taskId, std::string_view name);
// The same path as attachment for the same arguments.
std::string asset(std::string_view uid, std::string_view taskId, std::string_view name);
std::string toolImage(std::string_view uid, std::string_view first, std::string_view second, std::int64_t number);
}  // namespace WorkStoragePath

}  // namespace quillmere::crypto
