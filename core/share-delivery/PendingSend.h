// A message waiting in a client's outbox until its attached files are uploaded, with the rules a client
// applies to it: its phase, what it delivers, which chat message it became and its status line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/documents/AttachedThing.h"
#include "core/documents/MessageVia.h"
#include "core/documents/Schema.h"
#include "core/documents/WireCoding.h"

namespace quillmere::core {

// Upload attempts a client makes for one attachment before it gives up.
inline constexpr int maxUploadAttempts = 6;

// The two cases of SendTarget.
struct SendTargetLive {
    std::string runId;
    std::string model;
    std::optional<std::string> effort{};

    bool operator==(const SendTargetLive&) const = default;
    static auto wireFields() {
        using namespace wire;
        return fields(required("runId", &SendTargetLive::runId), required("model", &SendTargetLive::model),
            optional("effort", &SendTargetLive::effort));
    }
};
struct SendTargetFresh {
    std::string model;
    std::optional<std::string> resumeSessionId{};
    std::optional<std::string> effort{};

    bool operator==(const SendTargetFresh&) const = default;
    static auto wireFields() {
        using namespace wire;
        using F = SendTargetFresh;
        return fields(required("model", &F::model), optional("resumeSessionId", &F::resumeSessionId),
            optional("effort", &F::effort));
    }
};

// Which agent run receives the message. JSON: {"live": {...}} or {"fresh": {...}}.
struct SendTarget {
    using Live = SendTargetLive;
    using Fresh = SendTargetFresh;

    std::variant<Live, Fresh> value;

    bool operator==(const SendTarget&) const = default;
};

// Upload state of one attachment. JSON: {"waiting": {}}, {"uploading": {}}, {"uploaded": {...}} or
// {"failed": {"reason": ...}}.
struct AttachmentSendState {
    struct Waiting {
        bool operator==(const Waiting&) const = default;
        static auto wireFields() { return wire::fields(); }
    };
    struct Uploading {
        bool operator==(const Uploading&) const = default;
        static auto wireFields() { return wire::fields(); }
    };
    struct Uploaded {
        std::string url;
        std::string path;
        std::string mime;
        std::string name;
        AttachmentKind kind = AttachmentKind::file;

        bool operator==(const Uploaded&) const = default;
        static auto wireFields() {
            using namespace wire;
            return fields(required("url", &Uploaded::url), required("path", &Uploaded::path),
                required("mime", &Uploaded::mime), required("name", &Uploaded::name),
                required("kind", &Uploaded::kind));
        }
    };
    struct Failed {
        std::string reason;

        bool operator==(const Failed&) const = default;
        static auto wireFields() { return wire::fields(wire::required("reason", &Failed::reason)); }
    };

    std::variant<Waiting, Uploading, Uploaded, Failed> value;

    bool isTerminal() const { return isUploaded() || isFailed(); }
    bool isFailed() const { return std::holds_alternative<Failed>(value); }
    bool isUploaded() const { return std::holds_alternative<Uploaded>(value); }

    bool operator==(const AttachmentSendState&) const = default;
};

namespace wire {
// An object of exactly one key naming the case; any other count fails as a type mismatch.
template <> struct Coder<SendTarget> {
    static SendTarget read(const JSONValue& v, KeyPath& path);
    static JSONValue write(const SendTarget& target);
};
template <> struct Coder<AttachmentSendState> {
    static AttachmentSendState read(const JSONValue& v, KeyPath& path);
    static JSONValue write(const AttachmentSendState& state);
};
}  // namespace wire

struct PendingAttachment {
    std::string id;
    std::string name;
    std::string mime;
    std::int64_t bytes = 0;
    AttachmentSendState state;
    std::int64_t attempts = 0;

    bool isImage() const { return std::string_view(mime).starts_with("image/"); }

    bool operator==(const PendingAttachment&) const = default;
    static auto wireFields() {
        using namespace wire;
        using A = PendingAttachment;
        return fields(required("id", &A::id), required("name", &A::name), required("mime", &A::mime),
            required("bytes", &A::bytes), required("state", &A::state), required("attempts", &A::attempts));
    }
};

// Members in the order a send is made; owedPins starts absent.
struct PendingSend {
    std::string id;
    std::string taskId;
    SendTarget target;
    std::string text;
    std::vector<PendingAttachment> attachments;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> deliveredAt{};
    std::optional<std::string> deliveredText{};
    bool abandonedFailures = false;
    bool pinImages = false;
    std::optional<std::string> uid{};
    std::optional<MessageVia> via{};
    std::optional<std::int64_t> intentAt{};  // taken instead of createdAt when present
    std::optional<std::vector<Attachment>> owedPins{};

    bool operator==(const PendingSend&) const = default;
    static auto wireFields() {
        using namespace wire;
        using S = PendingSend;
        return fields(required("id", &S::id), required("taskId", &S::taskId), required("target", &S::target),
            required("text", &S::text), required("attachments", &S::attachments), required("createdAt", &S::createdAt),
            optional("intentAt", &S::intentAt), optional("deliveredAt", &S::deliveredAt),
            optional("deliveredText", &S::deliveredText), required("pinImages", &S::pinImages),
            required("abandonedFailures", &S::abandonedFailures), optional("uid", &S::uid),
            optional("owedPins", &S::owedPins), optional("via", &S::via));
    }
};

// The cases of SendPhase.
struct SendPhaseUploading {
    int done = 0;
    int total = 0;
    bool operator==(const SendPhaseUploading&) const = default;
};
struct SendPhaseNeedsAttention {
    int failed = 0;
    bool operator==(const SendPhaseNeedsAttention&) const = default;
};
struct SendPhaseReady {
    bool operator==(const SendPhaseReady&) const = default;
};
struct SendPhaseDelivered {
    bool operator==(const SendPhaseDelivered&) const = default;
};

// Where a send stands.
struct SendPhase {
    using Uploading = SendPhaseUploading;
    using NeedsAttention = SendPhaseNeedsAttention;
    using Ready = SendPhaseReady;
    using Delivered = SendPhaseDelivered;

    std::variant<Uploading, NeedsAttention, Ready, Delivered> value;

    bool operator==(const SendPhase&) const = default;
};

SendPhase sendPhase(const PendingSend& send);
bool canDeliver(const PendingSend& send);
// The uploaded files, in order, as their uploads named them.
std::vector<AttachedThing> deliverable(const PendingSend& send);
// Whether a chat message is the one this send produced.
bool isThisSend(const PendingSend& send, std::string_view message);
int countLike(const PendingSend& send, const std::vector<std::string>& messages);
// The line under a waiting send, or none.
std::optional<std::string> sendStatusLine(const PendingSend& send, bool offline);
// Tasks made busy by sends still uploading or ready to go.
std::set<std::string> workingSendTaskIds(const std::vector<PendingSend>& sends);
bool queueOutranksRun(const std::vector<PendingSend>& sends);
bool runLineAllowed(const std::vector<PendingSend>& sends, bool runIsLive, bool folding);
// Per task, the latest intent (or creation) time of its working sends, never below 0.
std::map<std::string, std::int64_t> workingSendTaskTimes(const std::vector<PendingSend>& sends);

}  // namespace quillmere::core
