// Drag and drop between a client's panes: dropped text, files and links become a task's title and
// body, the client's own task links and stored attachments are recognised, and each action is named
// for the drop preview. The caller does the moving, creating and sending.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/tree/ShellLayout.h"

namespace quillmere::core::PaneDrop {

inline constexpr std::int64_t maxTitle = 120;
inline constexpr std::string_view taskLinkPrefix = "quillmere://task/";

struct Contents {
    std::int64_t files = 0;
    std::int64_t links = 0;
    bool hasText = false;
    bool isEmpty() const { return files == 0 && links == 0 && !hasText; }
    bool operator==(const Contents&) const = default;
};

struct Subtask {
    std::string of;
    bool operator==(const Subtask&) const = default;
};
struct Attach {
    std::string to;
    bool operator==(const Attach&) const = default;
};
struct NewTask {
    bool operator==(const NewTask&) const = default;
};
using BoardAction = std::variant<Subtask, Attach, NewTask>;

enum class CarryTarget { board, hinge, none, canvas, chat };
std::string_view toString(CarryTarget target);
std::optional<CarryTarget> carryTargetFromString(std::string_view text);

struct TitleAndBody {
    std::string title;
    std::optional<std::string> body;
    bool operator==(const TitleAndBody&) const = default;
};

std::string taskLinkURL(std::string_view taskId);
// The id of a "quillmere://task/<id>" link: one percent-decoded path segment that is a valid document id
// and holds no control character; none otherwise.
std::optional<std::string> taskId(std::string_view link);
std::string linkText(std::string_view title);
std::string replyLink(std::string_view title, std::string_view taskId);
std::string appending(std::string_view text, std::string_view base);
TitleAndBody titleAndBody(std::string_view text);
std::string titleFromFileName(std::string_view fileName);
std::string titleFromURL(std::string_view url);

// The decoded object path "users/<uid>/attachments/<task>/<file>" of a download link of the storage
// service at `downloadHost` ("/v0/b/<bucket>/o/<encoded path>", the query never read), when it names a
// file of that user (and of that task, when one is given) with no empty, "." or ".." part.
std::optional<std::string> storedAttachmentPath(std::string_view url, std::string_view downloadHost,
    std::string_view uid, std::optional<std::string_view> taskId = std::nullopt);
bool isStoredAttachment(std::string_view url, std::string_view downloadHost, std::string_view uid);

std::optional<BoardAction> boardAction(const Contents& contents, const std::optional<std::string>& overTask);
std::string label(const BoardAction& action, const std::optional<std::string>& taskTitle);
CarryTarget carrySide(double x, double boardMaxX, const std::optional<ShellLayout::Band>& deadBand);
std::optional<std::string> carryLabel(CarryTarget target);

}  // namespace quillmere::core::PaneDrop
