#pragma once

// The host's way to a task's canvas: the canvas logic lives in a script shipped beside the agent
// runtime ("CanvasBridge.js" in the resource folder), which the bridge loads into a JavaScript engine
// of its own and calls by name, JSON text in and JSON text out. A bridge serves one piece of work:
// its engine, script instance and document go with it. There is no reset; make a new one.
//
// Not shared between threads: the code that makes it calls it and drops it, all on one thread, which
// in the host is a worker, never the main thread. Script exceptions are written to the system log as
// "CanvasBridge JS exception: " and their text, and nowhere else.
//
// The script is not this program's: loading it and each call into it have a deadline, past which a
// watcher thread interrupts the engine and the call fails with the bridge's error, so a script that
// never returns holds its caller's worker no longer than that. The script file is read as a
// regular file only, without blocking (a link to one is followed).
//
// Errors: HostError canvasBridgeFailed with its finished message (the script is missing, defines no
// "__QMCanvas", a function is missing, answers no text or not in time, or a reply's "ok" is false); the wire
// reader's CoreError for a reply that does not decode, and the wire writer's for a payload that
// cannot be written, passed on unchanged.

#include "core/documents/JSONValue.h"
#include "host/shares/CanvasReplies.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quillmere::platform {
class SystemLog;
}

namespace quillmere::host {

class CanvasBridge {
public:
    static constexpr std::chrono::milliseconds defaultDeadline{20'000};
    // The largest script read.
    static constexpr std::int64_t maxScriptBytes = 64 * 1024 * 1024;

    // Loads "CanvasBridge.js" from the folder (CoreProcess::resourceFolder() in the program).
    CanvasBridge(const std::filesystem::path& resourceFolder, platform::SystemLog& log,
        std::chrono::milliseconds deadline = defaultDeadline);
    ~CanvasBridge();
    CanvasBridge(const CanvasBridge&) = delete;
    CanvasBridge& operator=(const CanvasBridge&) = delete;

    // Calls the function with the payload's JSON text as its one argument.
    template <class Reply> Reply invoke(const std::string& name, const core::JSONValue& payload) {
        return call<Reply>(name, {core::writeWireJSON(payload)});
    }
    // Calls the function with these texts as its arguments and decodes its reply.
    template <class Reply> Reply call(const std::string& name, const std::vector<std::string>& arguments) {
        const std::string reply = replyText(name, arguments);
        return decodeCanvasReply<Reply>(name, reply);
    }

    // "init" with an empty object: starts an empty document.
    BridgeInitResponse init() { return invoke<BridgeInitResponse>("init", core::JSONObject{}); }
    // "localEdit" with an edit such as {"op": {"kind": "appendBlocks", "nodes": [...]}}.
    BridgeEditResponse localEdit(const core::JSONValue& edit) { return invoke<BridgeEditResponse>("localEdit", edit); }

    // The file the bridge loads from a resource folder.
    static constexpr const char* scriptName = "CanvasBridge.js";
    // Whether the folder holds the script as a regular file: without it no picture share can be
    // made into a canvas on this copy.
    static bool available(const std::filesystem::path& resourceFolder);

private:
    // The text the function answers; canvasBridgeFailed when it is missing, throws or answers no text.
    std::string replyText(const std::string& name, const std::vector<std::string>& arguments);

    struct Engine;
    std::unique_ptr<Engine> engine_;
    std::chrono::milliseconds deadline_;
};

}  // namespace quillmere::host
