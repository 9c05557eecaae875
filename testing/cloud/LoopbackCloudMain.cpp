// Runs the loopback cloud as its own process: prints "127.0.0.1:PORT" on one line, then serves until
// its standard input closes. Custom tokens to accept are given as uid=token arguments.
#include "LoopbackCloud.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    quillmere::testing::LoopbackCloud cloud;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "usage: quillmere-loopback-cloud [uid=customtoken ...]\n";
            return 2;
        }
        cloud.addCustomToken(arg.substr(eq + 1), arg.substr(0, eq));
    }
    std::cout << cloud.hostPort() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
