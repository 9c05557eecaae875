// Answers whether the executable at the given path counts as an installed copy: prints
// "installed" or "not installed" and exits 0 or 1.
#include "host/core-link/HostConfig.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: host_install_check EXECUTABLE HOME\n", stderr);
        return 2;
    }
    const bool installed = quillmere::host::HostConfig::isInstalledInApplications(argv[1], argv[2]);
    std::puts(installed ? "installed" : "not installed");
    return installed ? 0 : 1;
}
