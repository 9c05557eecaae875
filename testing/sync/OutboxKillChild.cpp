// A client that queues numbered intents and drains them to the loopback cloud, for the kill loop:
//   outbox-kill-child JOURNAL ORIGIN ID_TOKEN FIRST   queues FIRST, FIRST+1, ... printing each number
//                                                   once enqueue has returned, until it is killed
//   outbox-kill-child JOURNAL ORIGIN ID_TOKEN drain   sends what is queued, then exits 0 (1 on time-out)
#include "core/documents/SecureRandom.h"
#include "core/sync/Outbox.h"
#include "testing/cloud/LoopbackTransport.h"
#include "testing/sync/BatchTransport.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <thread>

using namespace quillmere;
using namespace quillmere::core;

namespace {

class NoDefaults final : public DefaultsStore {
public:
    std::optional<std::string> stringForKey(std::string_view) const override { return std::nullopt; }
    void setString(std::string_view, const std::string&) override { }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: outbox-kill-child JOURNAL ORIGIN ID_TOKEN FIRST|drain\n");
        return 64;
    }
    const std::string mode = argv[4];
    NoDefaults defaults;
    IntentClock clock(defaults);
    testing::LoopbackTransport http;
    testing::BatchTransport transport(http, argv[2], std::string(argv[3]));
    ThreadAsyncSleeper sleeper;
    ThreadExecutor executor;
    Outbox::Services services{executor, [] { return std::chrono::system_clock::now(); },
        [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        },
        [] { return randomLowercaseUUID(); },
        [] { return secureUnitRandom() * 0.05; },  // quick retries: the loop is about kills
        FileOps::system()};
    auto outbox = std::make_unique<Outbox>(
        argv[1], transport, clock, "kill-device", [] { return true; }, [](const OutboxEvent&) {}, sleeper, services);
    blockingWait(outbox->loadAndDrain());

    if (mode == "drain") {
        for (int i = 0; i < 3000; ++i) {
            if (blockingWait(outbox->pendingCount()) == 0) {
                std::promise<void> gone;
                executor.post([&] {
                    outbox.reset();
                    gone.set_value();
                });
                gone.get_future().get();
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 1;
    }

    long long n = 0;
    if (std::from_chars(mode.data(), mode.data() + mode.size(), n).ec != std::errc()) return 64;
    for (;; ++n) {
        blockingWait(outbox->enqueue(MutationVerb::taskTouch, JSONObject{{"task_id", "kill"}, {"n", n}}));
        std::printf("%lld\n", n);
        std::fflush(stdout);
    }
}
