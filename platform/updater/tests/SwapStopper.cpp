// Installs one update archive into a prefix and stops for good at a chosen point, so a test can
// kill it there with SIGKILL: "before K" stops as the install is about to take its step K of
// putting files in place (counted from 0: folders made, files exchanged or moved in), "after K"
// once that step is done, and "unpacked" once tar has unpacked the archive, before any journal.
// Prints "stopped" when it stops and "installed" if the install ends first. An eighth argument
// EINVAL, ENOSYS or ENOTSUP makes every exchange answer so, as on a file system that cannot
// exchange two names; each file replaced then takes three steps (the refused exchange, its second
// name in the staging folder, the rename over it).
// Arguments: prefix, archive file, version, signature (base64), public key (base64), mode, K[, errno].
#include "platform/process/OneShotRun.h"
#include "platform/updater/UpdateError.h"
#include "platform/updater/UpdateInstaller.h"
#include "platform/updater/UpdateSignature.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

using namespace quillmere::platform;
namespace fs = std::filesystem;

[[noreturn]] void stop() {
    std::printf("stopped\n");
    std::fflush(stdout);
    for (;;) ::pause();
}

// The system's tar, stopping once the archive is unpacked when asked to.
struct StoppingRunner final : OneShotRunner {
    bool stopUnpacked = false;
    OneShotResult run(const OneShotSpec& spec) override {
        auto result = OneShotRunner::system().run(spec);
        if (stopUnpacked && !spec.arguments.empty() && spec.arguments.front() == "-xzf") stop();
        return result;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 8 && argc != 9) return 64;
    const fs::path prefix = argv[1];
    QFile file(argv[2]);
    if (!file.open(QIODevice::ReadOnly)) return 65;
    const QByteArray archive = file.readAll();
    const std::string version = argv[3];
    const AppcastItem item{
        version, version, std::nullopt, std::nullopt, "https://e.org/u.tar.gz", archive.size(), argv[4]};
    const auto key = UpdateSignature::publicKeyFromBase64(argv[5]);
    if (!key) return 66;
    const std::string mode = argv[6];
    const int k = std::stoi(argv[7]);
    int refusal = 0;
    if (argc == 9) {
        const std::string name = argv[8];
        refusal = name == "EINVAL" ? EINVAL : name == "ENOSYS" ? ENOSYS : name == "ENOTSUP" ? ENOTSUP : -1;
        if (refusal < 0) return 64;
    }

    int done = 0;
    const auto step = [&](auto&& op) {
        if (mode == "before" && done == k) stop();
        const bool ok = op();
        if (mode == "after" && done == k) stop();
        ++done;
        return ok;
    };
    UpdateInstaller::FileSteps steps;
    steps.rename = [&](const fs::path& from, const fs::path& to) {
        return step([&] { return ::rename(from.c_str(), to.c_str()) == 0; });
    };
    steps.exchange = [&](const fs::path& from, const fs::path& to) {
        int answer = 0;
        step([&] {
            answer = refusal != 0 ? refusal
                : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0 ? 0
                                                                                                  : errno;
            return answer == 0;
        });
        return answer;
    };
    steps.keepAside = [&](const fs::path& file, const fs::path& aside) {
        return step([&] { return ::link(file.c_str(), aside.c_str()) == 0; });
    };
    steps.makeFolder = [&](const fs::path& folder) { return step([&] { return ::mkdir(folder.c_str(), 0755) == 0; }); };
    StoppingRunner runner;
    runner.stopUnpacked = mode == "unpacked";
    try {
        UpdateInstaller::install(archive, item, "1.0.0", *key, prefix, runner, steps);
    } catch (const UpdateError& e) {
        std::printf("failed: %s\n", e.what());
        return 1;
    }
    std::printf("installed\n");
    return 0;
}
