// Sealing and opening field envelopes against raw EVP AES-256-GCM on the same bytes, and recovery
// phrases and fingerprints against the SHA-256 they are built on. After the usual table it prints
// each measurement as a ratio to its baseline from the same run.
#include "crypto/AccountCipher.h"
#include "crypto/Words.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quillmere::crypto;

const AccountCipher& cipher() {
    static const AccountCipher c(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    return c;
}
const std::string kPath = "users/uid/tasks/01HZZZZZZZZZZZZZZZZZZZZZZZ.canvas_text";

struct CtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };

// The baseline: one AES-256-GCM seal with a fresh random nonce, additional data and tag, nothing more.
void rawGcm(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> plain(n, 0x5a), out(n + 16), key(32, 7), nonce(12), aad(kPath.begin(), kPath.end());
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    for (auto _ : state) {
        RAND_bytes(nonce.data(), 12);
        int len = 0;
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size()));
        EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + n);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void seal(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(cipher().encryptField(kPath, ByteView(plain)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

void open(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const Bytes sealed = cipher().encryptField(kPath, ByteView(plain));
    for (auto _ : state) benchmark::DoNotOptimize(cipher().decryptField(kPath, ByteView(sealed)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

void sha256(benchmark::State& state) {
    const std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x11);
    unsigned char digest[32];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetItemsProcessed(state.iterations());
}

void phraseRoundTrip(benchmark::State& state) {
    const Bytes secret{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    for (auto _ : state) benchmark::DoNotOptimize(Words::secretFromPhrase(Words::phrase(secret)));
    state.SetItemsProcessed(state.iterations());
}

void fingerprint(benchmark::State& state) {
    const Bytes key(32, 0x42);
    for (auto _ : state) benchmark::DoNotOptimize(Words::fingerprint(key));
    state.SetItemsProcessed(state.iterations());
}

constexpr int64_t kSizes[] = {64, 4096, 1 << 20};

// Keeps each run's time per iteration so ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanos;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (!r.error_occurred) nanos[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int64_t n : kSizes) {
        benchmark::RegisterBenchmark("raw_gcm", rawGcm)->Arg(n);
        benchmark::RegisterBenchmark("seal", seal)->Arg(n);
        benchmark::RegisterBenchmark("open", open)->Arg(n);
    }
    benchmark::RegisterBenchmark("sha256", sha256)->Arg(16)->Arg(32);
    benchmark::RegisterBenchmark("phrase_round_trip", phraseRoundTrip);
    benchmark::RegisterBenchmark("fingerprint", fingerprint);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto ratio = [&](const std::string& what, const std::string& base) {
        const auto a = reporter.nanos.find(what);
        const auto b = reporter.nanos.find(base);
        if (a == reporter.nanos.end() || b == reporter.nanos.end() || b->second <= 0) return;
        std::printf("%-28s %6.2fx %s\n", what.c_str(), a->second / b->second, base.c_str());
    };
    std::printf("\nratio to the baseline of the same run (time per operation):\n");
    for (int64_t n : kSizes) {
        ratio("seal/" + std::to_string(n), "raw_gcm/" + std::to_string(n));
        ratio("open/" + std::to_string(n), "raw_gcm/" + std::to_string(n));
    }
    ratio("phrase_round_trip", "sha256/16");
    ratio("fingerprint", "sha256/32");
    benchmark::Shutdown();
    return 0;
}
