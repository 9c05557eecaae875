// Task ids against OpenSSL's SHA-256 of the same texts: the id is one digest plus its encoding, so
// the ratio shows what the key-part encoding and the base-32 digits add.
#include "bench/RatioReporter.h"
#include "core/orvo/OrvoModel.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace {

using namespace quillmere::core;

const std::vector<std::string>& keys() {
    static const std::vector<std::string> k = [] {
        std::vector<std::string> out;
        // The stride of 7919 spreads the numbers from thread-0 to thread-498897 (63 * 7919), so
        // the keys differ in length as well as in digits.
        for (int i = 0; i < 64; ++i)
            out.push_back(OrvoModel::emailItemKey("user@example.com", "thread-" + std::to_string(i * 7919)));
        return out;
    }();
    return k;
}

void sha256OfTexts(benchmark::State& state) {
    std::vector<std::string> texts;
    // Joined before the timed loop, so the baseline pays for hashing alone and not for building
    // strings.
    for (const auto& key : keys()) texts.push_back("orvo:v1:uid-123:item:" + key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state)
        for (const auto& t : texts) {
            EVP_Digest(t.data(), t.size(), digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    // One iteration hashes all 64 texts, so the item rate counts single digests.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

void taskIds(benchmark::State& state) {
    // An iteration makes 64 ids, as many as the baseline makes digests, so the two times divide
    // without scaling.
    for (auto _ : state)
        for (const auto& key : keys()) benchmark::DoNotOptimize(OrvoModel::taskId("uid-123", "item", key));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}

}  // namespace

int main(int argc, char** argv) {
    // printRatio finds the results by these exact names; a name that doesn't match prints no
    // ratio.
    benchmark::RegisterBenchmark("sha256_64_texts", sha256OfTexts);
    benchmark::RegisterBenchmark("task_ids_64", taskIds);
    return quillmere::bench::runWithRatios(
        argc, argv, [](const quillmere::bench::RatioReporter& r) { r.printRatio("task_ids_64", "sha256_64_texts"); });
}
