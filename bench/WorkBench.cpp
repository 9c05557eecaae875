// Opening a task document with 40 sealed fields through the board cipher, against the same 40
// decryptField calls made directly with paths built beforehand. Prints the ratio of the medians
// after the table.
#include "bench/RatioReporter.h"
#include "crypto/AccountCipher.h"
#include "crypto/FieldPath.h"
#include "work/BoardCipher.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quillmere;

// One cipher for the whole program, made on the first call with a fixed key. The fixture seals
// with it and both benchmarks decrypt with it, so the sealed texts open on either side.
const std::shared_ptr<const crypto::AccountCipher>& cipher() {
    static const std::shared_ptr<const crypto::AccountCipher> c =
        std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, 3));
    return c;
}

// Holds the same sealed texts twice: placed in a task document for openTask, and as a flat list
// with their paths for directDecrypt. The 40 are 3 texts of the task, 10 labels, 8 links and 5
// wakes with 2 fields each, and 1 attachment name.
struct Fixture {
    core::TaskDoc task;
    std::vector<std::pair<std::string, std::string>> fields;  // path, sealed text

    Fixture() {
        task.id = "01HZZZZZZZZZZZZZZZZZZZZZZZ";
        // The path is used for sealing first and moved into the list after that; the other order
        // would seal under a moved-from path.
        auto seal = [&](std::string path, const std::string& plain) {
            std::string sealed = cipher()->encryptField(path, plain);
            fields.emplace_back(std::move(path), sealed);
            return sealed;
        };
        const std::string uid = "uid";
        // A reference to the id set above, which has to be in place before the first path is built
        // from it.
        const std::string& t = task.id;
        task.title = seal(crypto::FieldPath::task(uid, t, "title"), "Plan the spring trip to the coast");
        task.status_label = seal(crypto::FieldPath::task(uid, t, "status_label"), "Waiting for fares");
        task.canvas_text = seal(crypto::FieldPath::task(uid, t, "canvas_text"), std::string(400, 'c'));
        // A label has no id of its own, so its path carries its index, which is also its place in
        // the list.
        for (int i = 0; i < 10; ++i)
            task.labels.push_back(seal(crypto::FieldPath::taskLabel(uid, t, i), "label " + std::to_string(i)));
        for (int i = 0; i < 8; ++i) {
            core::Link link;
            link.id = "L" + std::to_string(i);
            link.url = seal(crypto::FieldPath::taskLink(uid, t, link.id, "url"), "https://example.com/page/" + link.id);
            link.title = seal(crypto::FieldPath::taskLink(uid, t, link.id, "title"), "Page " + link.id);
            task.links.push_back(link);
        }
        // The list of wakes is optional and starts absent, so it must be created before anything
        // is appended.
        task.wakes.emplace();
        for (int i = 0; i < 5; ++i) {
            core::TaskWake wake;
            wake.id = "W" + std::to_string(i);
            wake.reason = seal(crypto::FieldPath::taskWake(uid, t, wake.id, "reason"), "Check again");
            wake.note = seal(crypto::FieldPath::taskWake(uid, t, wake.id, "note"), "after lunch");
            task.wakes->push_back(wake);
        }
        core::Attachment attachment;
        attachment.id = "A";
        attachment.name = seal(crypto::FieldPath::taskAttachmentName(uid, t, "A"), "fares.pdf");
        task.attachments.push_back(attachment);
    }
};

const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void directDecrypt(benchmark::State& state) {
    // Fetched before the loop, so building and sealing the fixture stays out of the measured time.
    const auto& f = fixture();
    // One iteration decrypts the whole list, to match the one whole document that an iteration of
    // openTask opens.
    for (auto _ : state)
        for (const auto& [path, sealed] : f.fields) benchmark::DoNotOptimize(cipher()->decryptField(path, sealed));
    state.counters["fields"] = static_cast<double>(f.fields.size());
}

void openTask(benchmark::State& state) {
    // The user id is the one the fixture's paths were built with, and the board is made outside
    // the timed loop.
    const auto board = work::BoardCipher::work("uid", cipher());
    const auto& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(board.open(f.task));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("decrypt_40_fields", directDecrypt);
    benchmark::RegisterBenchmark("open_task_40_fields", openTask);
    return quillmere::bench::runWithRatios(argc, argv,
        [](const quillmere::bench::RatioReporter& r) { r.printRatio("open_task_40_fields", "decrypt_40_fields"); });
}
