// Delivers one planned share against a loopback cloud and exits 0 on success, 1 on a delivery error.
// The crash test runs it in a child process and kills it at a random request.
//   share_delivery_child <cloud origin> <id token> <work dir holding item.json and files/>
#include "core/share-delivery/ShareDelivery.h"
#include "testing/cloud/LoopbackTransport.h"

#include <cstdio>
#include <fstream>
#include <iterator>

using namespace quillmere;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string origin = argv[1];
    const std::string token = argv[2];
    const std::filesystem::path dir = argv[3];
    std::ifstream in(dir / "item.json", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    auto items = core::ShareQueue::decode(bytes);
    if (items.size() != 1 || !items[0].delivery) return 2;

    testing::LoopbackTransport transport;
    core::ShareSession session(transport);
    session.storageBase = origin;
    core::ShareDeliveryEnv env;
    env.apiBase = origin;
    env.bucket = "b";
    env.deviceId = "mac-share";
    env.idToken = [&](bool) { return token; };
    env.seal = [](const core::Mutation& m) { return m; };
    auto locate = [&](const core::ShareStagedFile& f) -> std::optional<std::filesystem::path> {
        return dir / "files" / f.file;
    };
    try {
        core::ShareDelivery::deliver(items[0], *items[0].delivery, env, locate, session, {}, {});
    } catch (const core::ShareDeliveryError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
