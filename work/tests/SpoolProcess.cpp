// The other process of the spool's process tests.
//   write <container> <first> <count>             enqueues shares first .. first+count-1
//   read <container> <origin> <id token> <passes>  drains the spool that many passes
#include "testing/cloud/LoopbackTransport.h"
#include "work/tests/SpoolScenario.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillmere::work;

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const auto spool = test::scenarioSpool(argv[2]);
    try {
        if (mode == "write" && argc == 5) {
            const int first = std::atoi(argv[3]);
            const int count = std::atoi(argv[4]);
            for (int i = first; i < first + count; ++i) test::enqueueScenario(spool, i);
            return 0;
        }
        if (mode == "read" && argc == 6) {
            quillmere::testing::LoopbackTransport transport;
            test::ScenarioDelivery delivery(transport, argv[3], argv[4]);
            for (int pass = 0, passes = std::atoi(argv[5]); pass < passes; ++pass) test::drainOnce(spool, delivery);
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "spool process: %s\n", e.what());
        return 1;
    }
    return 2;
}
