// Sealing field envelopes against a raw EVP AES-256-GCM seal (with its fresh nonce, the key set once)
// and opening them against a raw open of the same bytes; the canonical JSON writer against nlohmann's
// dump of the same value; recovery phrases and fingerprints against the SHA-256 they are built on.
// At 1 MiB the seal and the open are timed once more in turn with their baselines, which keeps the
// ratio steady on a machine whose load changes faster than a repetition lasts.
#include "bench/RatioReporter.h"
#include "crypto/AccountCipher.h"
#include "crypto/SealJSON.h"
#include "crypto/Words.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace quillmere::crypto;

// Built on first use and shared by all the field benchmarks, so constructing the cipher from its
// 16-byte secret is not repeated per iteration.
const AccountCipher& cipher() {
    static const AccountCipher c(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    return c;
}
// The raw baselines authenticate these same bytes as additional data, so both sides of a ratio
// carry the same path. Sealing and opening must use one value, or the raw open's tag check fails.
const std::string kPath = "users/uid/tasks/01HZZZZZZZZZZZZZZZZZZZZZZZ.canvas_text";

// Lets unique_ptr own an OpenSSL context, which has to be released by its own function and not by
// delete.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// The baseline of a field seal as a caller with one key would write it: the key set once, a fresh
// nonce from OpenSSL's generator and only the nonce set for each message.
class KeyedSeal {
public:
    // The output has 16 bytes beyond the plaintext for the tag. The context is ready when this
    // body runs because its member initialiser comes before it. Passing no nonce here sets only
    // the cipher and key; 12 bytes is GCM's default nonce length, so no length needs setting.
    explicit KeyedSeal(std::size_t n)
        : n_(n), plain_(n, 0x5a), out_(n + 16), key_(32, 7), nonce_(12), aad_(kPath.begin(), kPath.end()) {
        EVP_EncryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
    }
    // The order is fixed by GCM: nonce, additional data, plaintext, finish, and only then the tag.
    // The nonce is drawn anew on each call because two messages under one key must not share one.
    void operator()() {
        RAND_bytes(nonce_.data(), 12);
        int len = 0;
        // Null for the cipher and the key keeps those set in the constructor, while the new nonce
        // starts a fresh message on the same context.
        EVP_EncryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce_.data());
        // A null output pointer marks the input as additional data: it is authenticated but not
        // written out.
        EVP_EncryptUpdate(ctx_.get(), nullptr, &len, aad_.data(), static_cast<int>(aad_.size()));
        EVP_EncryptUpdate(ctx_.get(), out_.data(), &len, plain_.data(), static_cast<int>(n_));
        // GCM has no padding, so this writes no bytes, but the tag cannot be read until it has
        // run.
        EVP_EncryptFinal_ex(ctx_.get(), out_.data() + len, &len);
        // The tag goes straight after the ciphertext: with n = 64, bytes 0 to 63 are ciphertext
        // and 64 to 79 the tag.
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, 16, out_.data() + n_);
        benchmark::DoNotOptimize(out_.data());
    }

private:
    std::size_t n_;
    std::vector<unsigned char> plain_, out_, key_, nonce_, aad_;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_{EVP_CIPHER_CTX_new()};
};

// The opening baseline with the key schedule set once, as the library keeps it per key: each open
// sets only the nonce. False when the tag is refused.
class KeyedOpen {
public:
    // Seals one message up front in a context of its own, so that ctx_ is only ever set up for
    // decryption. The nonce is kept in nonce_ because every open needs the same one the seal used.
    explicit KeyedOpen(std::size_t n)
        : n_(n), plain_(n, 0x5a), sealed_(n + 16), out_(n), key_(32, 7), nonce_(12, 3),
          aad_(kPath.begin(), kPath.end()) {
        std::unique_ptr<EVP_CIPHER_CTX, CtxFree> sealing(EVP_CIPHER_CTX_new());
        int len = 0;
        EVP_EncryptInit_ex(sealing.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce_.data());
        EVP_EncryptUpdate(sealing.get(), nullptr, &len, aad_.data(), static_cast<int>(aad_.size()));
        EVP_EncryptUpdate(sealing.get(), sealed_.data(), &len, plain_.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(sealing.get(), sealed_.data() + len, &len);
        EVP_CIPHER_CTX_ctrl(sealing.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed_.data() + n);
        EVP_DecryptInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
    }
    // Update writes the plaintext before anything is verified, so out_ counts as opened only when
    // the result is true.
    bool operator()() {
        int len = 0;
        EVP_DecryptInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce_.data());
        EVP_DecryptUpdate(ctx_.get(), nullptr, &len, aad_.data(), static_cast<int>(aad_.size()));
        EVP_DecryptUpdate(ctx_.get(), out_.data(), &len, sealed_.data(), static_cast<int>(n_));
        // The expected tag has to be in the context before the final call, which is where it is
        // compared.
        EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_SET_TAG, 16, sealed_.data() + n_);
        // The final call returns 1 only if the tag matches the ciphertext, the additional data,
        // the key and the nonce.
        const bool ok = EVP_DecryptFinal_ex(ctx_.get(), out_.data() + len, &len) == 1;
        benchmark::DoNotOptimize(out_.data());
        return ok;
    }

private:
    std::size_t n_;
    std::vector<unsigned char> plain_, sealed_, out_, key_, nonce_, aad_;
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx_{EVP_CIPHER_CTX_new()};
};

// The buffers and the key schedule are made before the loop. The byte count is the plaintext
// alone, without the tag or the path, as in the other sealing and opening benchmarks, so their
// throughputs compare directly.
void rawGcmSealKeyed(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    KeyedSeal seal(n);
    for (auto _ : state) seal();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void rawGcmOpenKeyed(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    KeyedOpen open(n);
    for (auto _ : state) {
        // A failed open is reported as an error, so it cannot pass for a fast result.
        if (!open()) state.SkipWithError("tag refused");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The text-form baselines: the keyed seal above followed by OpenSSL's base64 of its output, and
// OpenSSL's base64 decoding followed by a raw open.
void rawGcmSealBase64(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    // The 29 extra bytes are 1 in front, 12 of nonce and 16 of tag. Byte 0 is never written after
    // the buffer is made, the nonce is at 1, the ciphertext at 13 and the tag at 13 + n.
    std::vector<unsigned char> plain(n, 0x5a), out(n + 29), key(32, 7), aad(kPath.begin(), kPath.end());
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating zero, hence the + 1. At 1 MiB, 1,048,605 bytes make 349,535 groups and 1,398,140
    // characters.
    std::vector<unsigned char> text((out.size() + 2) / 3 * 4 + 1);
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    for (auto _ : state) {
        // The nonce is drawn straight into its place in the output, so one encoding call covers
        // the whole message without a copy.
        RAND_bytes(out.data() + 1, 12);
        int len = 0;
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, out.data() + 1);
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size()));
        EVP_EncryptUpdate(ctx.get(), out.data() + 13, &len, plain.data(), static_cast<int>(n));
        EVP_EncryptFinal_ex(ctx.get(), out.data() + 13 + len, &len);
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + 13 + n);
        EVP_EncodeBlock(text.data(), out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The message is sealed and encoded once before the loop. Its nonce is read from bytes 1 to 12 of
// the buffer being encoded, so each open finds it again in the decoded text.
void rawBase64GcmOpen(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> plain(n, 0x5a), sealed(n + 29), out(n), key(32, 7), aad(kPath.begin(), kPath.end());
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data() + 1);
    EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx.get(), sealed.data() + 13, &len, plain.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx.get(), sealed.data() + 13 + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + 13 + n);
    // The decoder writes 3 bytes for every 4 characters and counts padding as zero bytes, so its
    // output may be longer than what was encoded. A buffer as long as the text always holds it,
    // and the offsets below come from n, not from the decoded length.
    std::vector<unsigned char> text((sealed.size() + 2) / 3 * 4 + 1), decoded(text.size());
    const int textLen = EVP_EncodeBlock(text.data(), sealed.data(), static_cast<int>(sealed.size()));
    // The context that sealed the message is turned to decryption here, which needs the cipher and
    // key again; the loop then changes only the nonce.
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    for (auto _ : state) {
        EVP_DecodeBlock(decoded.data(), text.data(), textLen);
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, decoded.data() + 1);
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size()));
        EVP_DecryptUpdate(ctx.get(), out.data(), &len, decoded.data() + 13, static_cast<int>(n));
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, decoded.data() + 13 + n);
        if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) state.SkipWithError("tag refused");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// The string_view overload seals to text and the ByteView one to bytes. The explicit view picks
// the form, so this is measured against the raw seal with base64 and not against the plain one.
void sealText(benchmark::State& state) {
    const std::string plain(static_cast<std::size_t>(state.range(0)), 'z');
    for (auto _ : state) benchmark::DoNotOptimize(cipher().encryptField(kPath, std::string_view(plain)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

void openText(benchmark::State& state) {
    const std::string plain(static_cast<std::size_t>(state.range(0)), 'z');
    // Sealed once outside the loop, so only the opening is timed.
    const std::string sealed = cipher().encryptField(kPath, std::string_view(plain));
    for (auto _ : state) benchmark::DoNotOptimize(cipher().decryptField(kPath, std::string_view(sealed)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

void seal(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) benchmark::DoNotOptimize(cipher().encryptField(kPath, ByteView(plain)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

// The byte form of openText: sealed and opened through ByteView, with no text encoding in the
// baseline it is set against.
void open(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const Bytes sealed = cipher().encryptField(kPath, ByteView(plain));
    for (auto _ : state) benchmark::DoNotOptimize(cipher().decryptField(kPath, ByteView(sealed)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * plain.size()));
}

// Our call and its baseline timed in turn within each iteration, each going first every other time, so
// a change in the machine's load meets both alike where separate runs would catch it in one only. The
// ratio of their summed times is the counter "ratio"; the loop's own time is that of both together.
template <class Ours, class Baseline> void alternating(benchmark::State& state, Ours&& ours, Baseline&& baseline) {
    using Clock = std::chrono::steady_clock;
    // These add up over the whole run, so the ratio is one of total times and long calls weigh
    // more than in a mean of per-iteration ratios.
    Clock::duration oursTime{}, baselineTime{};
    bool oursFirst = false;
    for (auto _ : state) {
        // Flipped before use, so the first iteration starts with ours. Two iterations run ours,
        // baseline, baseline, ours.
        oursFirst = !oursFirst;
        // The pair holds one true and one false in either order, so each side runs exactly once
        // per iteration.
        for (const bool runOurs : {oursFirst, !oursFirst}) {
            // The clock is read around each single call. That overhead falls on both sides, and
            // the callers are registered only at 1 MiB, where a call is long beside it.
            const auto start = Clock::now();
            if (runOurs)
                ours();
            else
                baseline();
            (runOurs ? oursTime : baselineTime) += Clock::now() - start;
        }
    }
    // Without any measured baseline time there is nothing to divide by, so the counter is left
    // unset and main prints no row for it.
    if (baselineTime.count() > 0)
        state.counters["ratio"] = static_cast<double>(oursTime.count()) / static_cast<double>(baselineTime.count());
}

void sealAlternating(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    // Sized from the same plaintext, so both sides seal equal lengths; the object itself is the
    // baseline callable.
    KeyedSeal raw(plain.size());
    alternating(
        state, [&] { benchmark::DoNotOptimize(cipher().encryptField(kPath, ByteView(plain))); }, raw);
}

void openAlternating(benchmark::State& state) {
    const Bytes plain(static_cast<std::size_t>(state.range(0)), 0x5a);
    const Bytes sealed = cipher().encryptField(kPath, ByteView(plain));
    KeyedOpen raw(plain.size());
    // Remembers a refusal from any iteration. In the lambda below raw() stands on the left of the
    // ||, so it runs every time; the other way round, one refusal would short-circuit the later
    // opens and make the baseline look nearly free.
    bool refused = false;
    alternating(
        state, [&] { benchmark::DoNotOptimize(cipher().decryptField(kPath, ByteView(sealed))); },
        [&] { refused = !raw() || refused; });
    if (refused) state.SkipWithError("tag refused");
}

// A settings-sized value with nested lists and objects, keys out of order, escapes and non-ASCII
// text, as SealJSON and as the same value in nlohmann's model.
SealJSON sealValue() {
    SealJSON::Array tools;
    // Each string has a two-byte UTF-8 character, two quotes and a newline, so the writer meets
    // both escapes and bytes beyond ASCII in all 40.
    for (int i = 0; i < 40; ++i) tools.push_back("tool-" + std::to_string(i) + " caf\xC3\xA9 \"q\"\n");
    SealJSON::Object rule{{"weekday", SealJSON::array({1, 3, 5})}, {"at", "09:00"}, {"every", 2}};
    SealJSON::Object root;
    for (int i = 0; i < 20; ++i) {
        // The rule is copied for each key, giving 20 separate nested objects.
        root["zeta-" + std::to_string(i)] = SealJSON(SealJSON::Object(rule));
        // The numbers pass 32 bits from i = 1 on; i = 19 gives 171,136,785,826.
        root["alpha-" + std::to_string(i)] = static_cast<std::int64_t>(i) * 9'007'199'254;
    }
    root["tools"] = SealJSON(std::move(tools));
    root["enabled"] = true;
    root["note"] = nullptr;
    return SealJSON(std::move(root));
}

void canonicalJSONWrite(benchmark::State& state) {
    const SealJSON value = sealValue();
    for (auto _ : state) benchmark::DoNotOptimize(canonicalJSON(value));
    state.SetItemsProcessed(state.iterations());
}

void nlohmannDump(benchmark::State& state) {
    // Parsing our own output gives the baseline the same value. nlohmann's default object keeps
    // its keys sorted, so dump also writes them in order, and it does no sorting inside the loop.
    const nlohmann::json value = nlohmann::json::parse(canonicalJSON(sealValue()));
    for (auto _ : state) benchmark::DoNotOptimize(value.dump());
    state.SetItemsProcessed(state.iterations());
}

// Run at 16 and 32 bytes, the lengths of the secret and the key that the phrase and fingerprint
// benchmarks use.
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

// Each iteration goes both ways, from secret to phrase and back, so the ratio covers the two
// conversions together.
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

// Read both when registering and when printing, so a size added here gets its benchmarks and its
// rows together.
constexpr int64_t kSizes[] = {64, 4096, 1 << 20};

}  // namespace

int main(int argc, char** argv) {
    // The library appends the argument to the name, so "seal" with 64 is reported as "seal/64",
    // the form the lookups below must spell. Registration has to come before the run.
    for (int64_t n : kSizes) {
        benchmark::RegisterBenchmark("raw_gcm_seal_keyed", rawGcmSealKeyed)->Arg(n);
        benchmark::RegisterBenchmark("seal", seal)->Arg(n);
        benchmark::RegisterBenchmark("raw_gcm_open_keyed", rawGcmOpenKeyed)->Arg(n);
        benchmark::RegisterBenchmark("open", open)->Arg(n);
    }
    // The goal size again, ours and the baseline in turn.
    benchmark::RegisterBenchmark("seal_alternating", sealAlternating)->Arg(1 << 20);
    benchmark::RegisterBenchmark("open_alternating", openAlternating)->Arg(1 << 20);
    benchmark::RegisterBenchmark("raw_gcm_seal_base64", rawGcmSealBase64)->Arg(1 << 20);
    benchmark::RegisterBenchmark("seal_text", sealText)->Arg(1 << 20);
    benchmark::RegisterBenchmark("raw_base64_gcm_open", rawBase64GcmOpen)->Arg(1 << 20);
    benchmark::RegisterBenchmark("open_text", openText)->Arg(1 << 20);
    benchmark::RegisterBenchmark("canonical_json", canonicalJSONWrite);
    benchmark::RegisterBenchmark("nlohmann_dump", nlohmannDump);
    benchmark::RegisterBenchmark("sha256", sha256)->Arg(16)->Arg(32);
    benchmark::RegisterBenchmark("phrase_round_trip", phraseRoundTrip);
    benchmark::RegisterBenchmark("fingerprint", fingerprint);

    return quillmere::bench::runWithRatios(argc, argv, [](const quillmere::bench::RatioReporter& r) {
        for (int64_t n : kSizes) {
            r.printRatio("seal/" + std::to_string(n), "raw_gcm_seal_keyed/" + std::to_string(n));
            r.printRatio("open/" + std::to_string(n), "raw_gcm_open_keyed/" + std::to_string(n));
        }
        for (const char* op : {"seal", "open"}) {
            // The number is 1 << 20 written out and must match the argument these two are
            // registered with.
            const std::string name = std::string(op) + "_alternating/1048576";
            const auto ratio = r.medianCounter(name, "ratio");
            // With no ratio recorded, for instance when the benchmark was filtered out, the row is
            // dropped.
            if (!ratio) continue;
            const auto spread = r.counterSpread(name, "ratio");
            char text[64] = "in turn";
            // The spread is a fraction, so 0.03 prints as "in turn, ratio +-3%". Without one the
            // text stays "in turn".
            if (spread) std::snprintf(text, sizeof text, "in turn, ratio +-%.0f%%", *spread * 100);
            // The ratio was already worked out inside the run, so it is handed over as a figure;
            // the baseline's name is built from op, as in "raw_gcm_seal_keyed/1048576".
            r.printFigureRatio(
                std::string(op) + "/1048576 in turn", text, std::string("raw_gcm_") + op + "_keyed/1048576", *ratio);
        }
        r.printRatio("seal_text/1048576", "raw_gcm_seal_base64/1048576");
        r.printRatio("open_text/1048576", "raw_base64_gcm_open/1048576");
        r.printRatio("canonical_json", "nlohmann_dump");
        r.printRatio("phrase_round_trip", "sha256/16");
        r.printRatio("fingerprint", "sha256/32");
    });
}
