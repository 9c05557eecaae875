#pragma once

// The stored record of one creation of a task: a media item kept among the task's attachments, either
// a "studio" creation whose versions are pictures, loops or videos, or a "story" whose versions are
// lists of pages. Holds the record's JSON (optional keys left out when absent, unknown keys ignored),
// the rules a record must meet before it is stored, and the canvas node that stands for it on the
// task's canvas. All pure; any thread.
//
// Errors: HostError creationInvalid for a record outside the rules (no detail of which rule); the
// wire reader's CoreError for bytes that are not the record's JSON, passed on unchanged.

#include "core/documents/WireCoding.h"
#include "host/HostError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::host {

struct Creation {
    struct Spot {
        double x = 0;
        double y = 0;
        double r = 0;
        bool operator==(const Spot&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("x", &Spot::x), required("y", &Spot::y), required("r", &Spot::r));
        }
    };

    // A job started for the creation; the host only carries it through.
    struct Job {
        std::string id;
        std::string batch;
        std::string parent;
        std::string source;
        std::string kind;
        std::int64_t variation = 0;
        std::string prompt;
        std::vector<std::string> photos;
        std::string author;
        std::optional<std::string> model;
        std::optional<std::string> quality;
        std::optional<std::string> aspect;
        std::optional<Spot> spot;
        bool operator==(const Job&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("id", &Job::id), required("batch", &Job::batch), required("parent", &Job::parent),
                required("source", &Job::source), required("kind", &Job::kind), required("variation", &Job::variation),
                required("prompt", &Job::prompt), required("photos", &Job::photos), required("author", &Job::author),
                optional("model", &Job::model), optional("quality", &Job::quality), optional("aspect", &Job::aspect),
                optional("spot", &Job::spot));
        }
    };

    struct Pending {
        Job job;
        std::string resultKey;
        std::string poll;
        bool operator==(const Pending&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("job", &Pending::job), required("resultKey", &Pending::resultKey),
                required("poll", &Pending::poll));
        }
    };

    struct Page {
        std::string id;
        std::string text;
        std::optional<std::string> image;  // block id of the page's picture
        std::optional<std::string> audio;  // block id of the page's sound
        bool operator==(const Page&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("id", &Page::id), required("text", &Page::text), optional("image", &Page::image),
                optional("audio", &Page::audio));
        }
    };

    struct Version {
        std::string id;
        std::string name;
        std::optional<std::string> parent;  // an earlier version this one grew from
        std::optional<std::string> batch;
        bool kept = false;
        std::string author;
        std::string kind;                  // picture, loop, video (studio); story, cards, audio (story)
        std::optional<std::string> asset;  // block id of a studio version's media file
        std::optional<std::vector<Page>> pages;
        std::optional<std::string> model;  // at most 40 user-perceived characters
        bool operator==(const Version&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("id", &Version::id), required("name", &Version::name),
                optional("parent", &Version::parent), optional("batch", &Version::batch),
                required("kept", &Version::kept), required("author", &Version::author),
                required("kind", &Version::kind), optional("asset", &Version::asset),
                optional("pages", &Version::pages), optional("model", &Version::model));
        }
    };

    struct Edit {
        std::string id;
        std::string kind;  // crop, light or color
        double value = 0;
        bool on = false;
        bool operator==(const Edit&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("id", &Edit::id), required("kind", &Edit::kind), required("value", &Edit::value),
                required("on", &Edit::on));
        }
    };

    // The canvas node of a creation: {"type", "attrs": {"id", "name", "cover", "kind"}}.
    struct Node {
        struct Attributes {
            std::string id;
            std::string name;
            std::string cover;
            std::string kind;
            bool operator==(const Attributes&) const = default;
            static auto wireFields() {
                using namespace core::wire;
                return fields(required("id", &Attributes::id), required("name", &Attributes::name),
                    required("cover", &Attributes::cover), required("kind", &Attributes::kind));
            }
        };
        std::string type;
        Attributes attrs;
        bool operator==(const Node&) const = default;
        static auto wireFields() {
            using namespace core::wire;
            return fields(required("type", &Node::type), required("attrs", &Node::attrs));
        }
        core::JSONValue json() const { return core::wire::toJSON(*this); }
    };

    std::optional<Pending> pending;
    std::optional<std::vector<Edit>> edits;
    std::string id;  // also the block name of the record's file
    std::string name;
    std::string type;  // "studio" or "story"
    std::string current;
    std::vector<Version> versions;  // each after its parent

    bool operator==(const Creation&) const = default;
    static auto wireFields() {
        using namespace core::wire;
        return fields(optional("pending", &Creation::pending), optional("edits", &Creation::edits),
            required("id", &Creation::id), required("name", &Creation::name), required("type", &Creation::type),
            required("current", &Creation::current), required("versions", &Creation::versions));
    }

    // The record read from its JSON bytes; the wire reader's CoreError when they are not that.
    static Creation decode(std::string_view bytes) { return core::wire::decode<Creation>(bytes); }
    std::string encoded() const { return core::wire::encode(*this); }

    // The record unchanged when it obeys every rule; HostError creationInvalid otherwise.
    Creation validated() const;
    // The first version whose id is `current`; nullptr when there is none.
    const Version* currentVersion() const;
    // The record's canvas node. Meant for a record that passed validated(); one without its current
    // version throws creationInvalid rather than guessing.
    Node node() const;

    // A block id: 1 to 128 bytes, each an ASCII letter, a digit, "-" or "_".
    static bool isValidId(std::string_view id) noexcept;
};

// True when some byte of the text is not an ASCII letter, digit, "-" or "_" (the empty text has none).
bool hasInvalidIdCharacter(std::string_view text) noexcept;

}  // namespace quillmere::host
