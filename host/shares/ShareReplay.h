#pragma once

// Performs one spooled share on this computer: checks that the record belongs to the account served,
// does what its kind asks (a link saved for Discover, a task delivered, pictures made into creations
// on a new task's canvas) and acknowledges the record only when every step succeeded. A failure leaves
// the record in the spool; steps whose bytes must not change between attempts are spool checkpoints,
// so a retry repeats them byte for byte. Keeps nothing between records.
//
// Runs on the main thread inside the drain; the spool's blocking calls and the creation file requests
// run on a worker meanwhile. Nothing here logs or shows anything.
//
// Errors: WorkError invalid for a record that must not be delivered (another account, a forged id, a
// link that is not http or https, a pictures plan that does not fit), HostError cancelled when the
// session's cancel flag was set between steps, and every step's own error passed on unchanged.

#include "core/share-delivery/ShareDelivery.h"
#include "host/cloud/OrvoItemStore.h"
#include "host/shares/CanvasBridge.h"
#include "host/shares/Creation.h"
#include "host/shares/MacShareBox.h"
#include "work/BoardCipher.h"
#include "work/ShareSpool.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillmere::platform {
class SystemLog;
}

namespace quillmere::host {

namespace ShareReplay {

// Writes the canvas update of a task: (task id, update id, update text).
using CanvasWrite = std::function<QCoro::Task<void>(std::string task, std::string updateId, std::string text)>;

struct Context {
    const MacShareBox* box = nullptr;
    OrvoItemStore* store = nullptr;
    core::ShareDeliveryEnv env;
    const core::ShareSession* session = nullptr;
    CanvasWrite write;
    std::filesystem::path canvasFolder;  // where the canvas script is
    // How long a call into the canvas script may take before it fails.
    std::chrono::milliseconds canvasDeadline = CanvasBridge::defaultDeadline;
    platform::SystemLog* systemLog = nullptr;
    std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
};

// `board` is the account's board cipher.
QCoro::Task<void> replay(work::ShareSpool::Record record, work::BoardCipher board, const Context& context);

// Saves the link of a share item for Discover under the account.
QCoro::Task<void> saveLink(
    core::ShareQueueItem item, std::string uid, OrvoItemStore& store, std::chrono::system_clock::time_point now);

// Sets "refreshed" of the Discover library note to 0, when there is such a note.
QCoro::Task<void> touchLibrary(std::string uid, OrvoItemStore& store);

// The checkpoint bytes of one picture: the validated creation's JSON, sealed at its path.
crypto::Bytes sealedCreation(const Creation& creation, const std::string& path, const work::BoardCipher& board);

// The checkpoint number of a pictures record's canvas update, kept after its pictures' own.
constexpr std::int64_t canvasStep = -1;

// The checkpoint bytes of the canvas update appending the nodes to a new canvas.
crypto::Bytes canvasUpdate(const std::vector<Creation::Node>& nodes, const std::filesystem::path& canvasFolder,
    platform::SystemLog& log, std::chrono::milliseconds deadline);

}  // namespace ShareReplay

}  // namespace quillmere::host
