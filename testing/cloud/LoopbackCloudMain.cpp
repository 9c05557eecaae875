// Runs the loopback cloud as its own process: prints "127.0.0.1:PORT" on one line, then serves until
// its standard input closes. Arguments: --api-key=KEY and --project=ID (they must match the host's
// build settings), then uid=customtoken pairs for the custom tokens to accept.
#include "testing/cloud/LoopbackCloud.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    quillmere::testing::LoopbackCloud::Options options;
    std::vector<std::pair<std::string, std::string>> tokens;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto eq = arg.find('=');
        if (arg.rfind("--api-key=", 0) == 0) {
            options.apiKey = arg.substr(eq + 1);
        } else if (arg.rfind("--project=", 0) == 0) {
            options.projectId = arg.substr(eq + 1);
        } else if (eq != std::string::npos && eq > 0 && arg[0] != '-') {
            tokens.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else {
            std::cerr << "usage: quillmere-loopback-cloud [--api-key=KEY] [--project=ID] [uid=customtoken ...]\n";
            return 2;
        }
    }
    quillmere::testing::LoopbackCloud cloud(options);
    for (const auto& [uid, token] : tokens) cloud.addCustomToken(token, uid);
    std::cout << cloud.hostPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) { }
    return 0;
}
