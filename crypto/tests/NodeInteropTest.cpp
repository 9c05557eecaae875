// Checks the stored formats against an independent implementation: Node's built-in crypto module
// (interop.mjs) opens, unwraps and verifies what this library makes with the account and link-share
// ciphers and the sealer, and this library opens what Node makes, over a few hundred random inputs.
#include "crypto/AccountCipher.h"
#include "crypto/Base64URL.h"
#include "crypto/SealJSON.h"
#include "crypto/Sealer.h"
#include "crypto/ShareCipher.h"

#include "crypto/tests/TestBytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace quillmere::crypto {
namespace {

using nlohmann::json;
using test::hex;
using test::toHex;

constexpr int kCases = 200;

// Draws the test inputs from a seeded generator. The engine's output is fixed by the C++ standard
// but that of the distribution is not, so a seed gives the same inputs only with the same standard
// library and compiler. The keys and secrets made by the generate() functions do not come from
// here and differ from run to run.
class Random {
public:
    explicit Random(unsigned seed) : rng_(seed) { }
    // Gives 0 to n - 1. n must be at least 1, since the distribution needs its lower bound not to
    // exceed its upper.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    Bytes bytes(std::size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<std::uint8_t>(below(256));
        return b;
    }
    // Texts with ASCII, two-, three- and four-byte characters and control characters.
    std::string text(int maxChars) {
        // Each piece is a whole character, so any mix stays valid UTF-8. U+FF01 and the emoji sort
        // differently by UTF-8 bytes (ef before f0) than by UTF-16 units (d83d before ff01), so
        // object keys ordered differently on the two sides would show up in the setting seals.
        static const std::vector<std::string> pieces = {"a", "Z", "0", "/", ".", " ", "\"", "\\", "\t", "\x01", "\x7f",
            "é", "ß", "€", "\xef\xbc\x81", "😀", "\xe2\x80\xa8"};
        std::string s;
        // The + 1 makes maxChars itself reachable, and 0 gives an empty text.
        const int n = below(maxChars + 1);
        for (int i = 0; i < n; ++i) s += pieces[static_cast<std::size_t>(below(static_cast<int>(pieces.size())))];
        return s;
    }
    std::string path() {
        std::string p = "users/u" + std::to_string(below(1000)) + "/tasks/" + Base64URL::encode(bytes(6));
        p += "." + std::string(below(2) ? "title" : "artifacts.tldr.text");
        if (below(4) == 0) p += "é" + text(3);
        // A path must not end in "/" or hold "//"; the random tail may bring either.
        while (!p.empty() && p.back() == '/') p.pop_back();
        // Removes one slash at a time and searches again, so "a///b" becomes "a//b" and then
        // "a/b". The last character is no slash by now, and erasing inside the string cannot bring
        // one to the end.
        for (auto pos = p.find("//"); pos != std::string::npos; pos = p.find("//")) p.erase(pos, 1);
        return p;
    }
    // 1 to 40 random bytes, so 2 to 54 characters and never empty.
    std::string id() { return Base64URL::encode(bytes(static_cast<std::size_t>(1 + below(40)))); }
    // Below the fourth level of nesting only the four scalar kinds can be drawn, which ends the
    // recursion: depths 0 to 3 may hold arrays and objects, depth 4 may not.
    SealJSON value(int depth) {
        switch (below(depth > 3 ? 4 : 6)) {
        case 0: return SealJSON(nullptr);
        case 1: return SealJSON(below(2) == 1);
        case 2: {
            // 2 to the 53rd minus 1, the largest integer up to which a JavaScript number is exact.
            // Anything larger could change on the way through Node.
            const std::int64_t big = 9'007'199'254'740'991;
            const std::vector<std::int64_t> edges = {0, -1, big, -big, 1'700'000'000'000};
            return below(2) ? SealJSON(edges[static_cast<std::size_t>(below(5))]) : SealJSON(below(2000) - 1000);
        }
        case 3: return SealJSON(text(8));
        case 4: {
            SealJSON::Array a;
            for (int i = below(4); i > 0; --i) a.push_back(value(depth + 1));
            return SealJSON(std::move(a));
        }
        default: {
            SealJSON::Object o;
            // Keys may be drawn twice or be empty. A repeated key replaces the earlier value, so
            // the object can end up with fewer members than the count drawn.
            for (int i = below(5); i > 0; --i) o.insert_or_assign(text(4), value(depth + 1));
            return SealJSON(std::move(o));
        }
        }
    }

private:
    std::mt19937 rng_;
};

// Rebuilds a SealJSON value as an nlohmann value for the input file, calling itself for the
// members of arrays and objects.
json toJson(const SealJSON& v) {
    return std::visit(
        [](const auto& x) -> json {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, SealJSON::Array>) {
                // Starts from an explicit array, because a default json is null and an empty list
                // would reach Node as null; the object branch does the same.
                json a = json::array();
                for (const auto& e : x) a.push_back(toJson(e));
                return a;
            } else if constexpr (std::is_same_v<T, SealJSON::Object>) {
                json o = json::object();
                for (const auto& [k, e] : x) o[k] = toJson(e);
                return o;
            } else {
                return json(x);
            }
        },
        v.value);
}

// Writes the input to a temporary directory, runs the script on it and returns the parsed output.
// If Node fails, the test is marked failed and null comes back, which the caller must check for
// before indexing the result.
json runNode(const json& input) {
    const char* configured = std::getenv("QUILLMERE_NODE");
    // An empty variable counts as unset, so the node found on the PATH is used.
    const std::string node = configured != nullptr && *configured != '\0' ? configured : "node";
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillmere-interop-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.json";
    const auto out = dir / "out.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Node opens it.
    std::ofstream(in) << input.dump();
    const std::string command = "'" + node + "' '" QUILLMERE_SOURCE_DIR "/crypto/tests/interop.mjs' '" + in.string() +
        "' '" + out.string() + "'";
    const int status = std::system(command.c_str());
    json result;
    if (status == 0) result = json::parse(std::ifstream(out));
    std::filesystem::remove_all(dir);
    // ADD_FAILURE records the failure and carries on; a fatal assertion cannot be used here, since
    // those need a function that returns void.
    if (status != 0) ADD_FAILURE() << "node failed with status " << status << " (is nodejs installed?)";
    return result;
}

// Keeps what each case was made from until Node has answered. The vectors run in parallel: index i
// is case i in all of them, so each case must push exactly one entry to each.
struct Made {
    std::vector<AccountCipher> ciphers;
    std::vector<std::string> paths;
    std::vector<Bytes> plaintexts;
    std::vector<std::string> texts;
    std::vector<X25519PrivateKey> privateKeys;
    std::vector<Bytes> publicKeys;
    std::vector<std::string> uids, deviceIds, ids;
    std::vector<std::int64_t> times;
    std::vector<SealJSON> values;
};

// Works in three steps: make every case and queue it for Node, run Node once over the whole batch,
// then compare. Starting one process instead of one per case means the results can be matched to
// their cases only by index.
TEST(NodeInterop, BothSidesReadWhatTheOtherMakes) {
    Random random(20261221);
    Made m;
    json input = {{"open", json::array()}, {"unwrap", json::array()}, {"verify", json::array()},
        {"keyId", json::array()}, {"seal", json::array()}, {"wrap", json::array()}, {"prove", json::array()},
        {"messageSeal", json::array()}, {"settingSeal", json::array()}, {"share", json::array()}};
    // These are indexed by case in the same way as the vectors in Made.
    std::vector<ShareCipher> shareCiphers;
    std::vector<std::string> ourMessageSeals, ourSettingSeals, ourProofs;
    for (int i = 0; i < kCases; ++i) {
        const AccountCipher cipher = AccountCipher::generate();
        const std::string secret = toHex(cipher.accountSecret());
        const std::string path = random.path();
        // The sizes cover empty input and both sides of a 16-byte boundary as well as longer data.
        const std::size_t size =
            std::vector<std::size_t>{0, 1, 15, 16, 17, 100, 4096}[static_cast<std::size_t>(random.below(7))];
        const Bytes plain = random.bytes(size);
        const std::string text = random.text(20);
        const X25519PrivateKey priv = X25519PrivateKey::generate();
        const Bytes pub = priv.publicKey();
        const std::string uid = "uid-" + random.text(6);
        const std::string deviceId = random.id();
        const std::string id = random.id();
        // Half the times are the largest exact JavaScript integer; the rest are ordinary
        // millisecond-sized values.
        const std::int64_t at = random.below(2) ? 9'007'199'254'740'991 : 1'700'000'000'000 + random.below(100000);
        const SealJSON value = random.value(0);
        // Even cases go through the text overloads and odd ones through the byte overloads. Bytes
        // travel as hex, because JSON strings must be valid Unicode.
        const bool asText = i % 2 == 0;

        input["open"].push_back({{"secret", secret}, {"path", path}, {"text", asText},
            {"envelope",
                asText ? cipher.encryptField(path, std::string_view(text))
                       : toHex(cipher.encryptField(path, ByteView(plain)))}});
        input["unwrap"].push_back(
            {{"privateKey", toHex(priv.rawRepresentation())}, {"wrapped", toHex(cipher.wrapAccountKey(pub))}});
        ourProofs.push_back(cipher.keyRecordProof(uid, deviceId, pub));
        input["verify"].push_back({{"secret", secret}, {"uid", uid}, {"deviceId", deviceId}, {"publicKey", toHex(pub)},
            {"proof", ourProofs.back()}});
        input["keyId"].push_back(secret);
        input["seal"].push_back(
            {{"secret", secret}, {"path", path}, {"text", asText}, {"plaintext", asText ? text : toHex(plain)}});
        input["wrap"].push_back({{"secret", secret}, {"publicKey", toHex(pub)}});
        input["prove"].push_back({{"secret", secret}, {"uid", uid}, {"deviceId", deviceId}, {"publicKey", toHex(pub)}});
        // The seal made here is kept, and Node gets the same path, id, time and text, so the two
        // can be compared character by character later.
        ourMessageSeals.push_back(cipher.sealer().sealMessage(path, text, id, at));
        input["messageSeal"].push_back({{"secret", secret}, {"path", path}, {"id", id}, {"at", at}, {"text", text}});
        ourSettingSeals.push_back(cipher.sealer().sealSetting(path, value, at));
        input["settingSeal"].push_back({{"secret", secret}, {"path", path}, {"at", at}, {"value", toJson(value)}});

        const Bytes shareSecret = ShareSecret::generate();
        const std::string token = random.id() + random.text(4);
        shareCiphers.emplace_back(shareSecret, token);
        input["share"].push_back({{"secret", toHex(shareSecret)}, {"token", token}, {"path", path}, {"text", text},
            {"envelope", shareCiphers.back().encryptField(path, std::string_view(text))}});

        m.ciphers.push_back(cipher);
        m.paths.push_back(path);
        m.plaintexts.push_back(plain);
        m.texts.push_back(text);
        m.privateKeys.push_back(priv);
        m.publicKeys.push_back(pub);
        m.uids.push_back(uid);
        m.deviceIds.push_back(deviceId);
        m.ids.push_back(id);
        m.times.push_back(at);
        m.values.push_back(value);
    }

    const json out = runNode(input);
    // Stops here if Node failed; the lookups below would otherwise run on a null value.
    ASSERT_FALSE(out.is_null());
    for (int i = 0; i < kCases; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const AccountCipher& cipher = m.ciphers[k];
        // Must be the same rule as in the first loop, or text cases would be read as hex and the
        // other way round.
        const bool asText = i % 2 == 0;
        // Node read ours.
        EXPECT_EQ(out["opened"][k].get<std::string>(), asText ? m.texts[k] : toHex(m.plaintexts[k])) << i;
        EXPECT_EQ(out["unwrapped"][k].get<std::string>(), toHex(cipher.accountSecret())) << i;
        EXPECT_TRUE(out["verified"][k].get<bool>()) << i;
        EXPECT_EQ(out["keyIds"][k].get<std::string>(), cipher.keyId()) << i;
        // We read Node's.
        const std::string sealed = out["sealed"][k].get<std::string>();
        // The string_view and ByteView casts select the overload. The bytes that hex returns are a
        // temporary, which lives until decryptField has finished.
        if (asText)
            EXPECT_EQ(cipher.decryptField(m.paths[k], std::string_view(sealed)), m.texts[k]) << i;
        else
            EXPECT_EQ(cipher.decryptField(m.paths[k], ByteView(hex(sealed))), m.plaintexts[k]) << i;
        // Only the unwrapped account is compared here, by opening Node's wrapped key with the
        // private key of this case; the wrapped bytes themselves are not matched.
        EXPECT_EQ(unwrapAccountKey(hex(out["wrapped"][k].get<std::string>()), m.privateKeys[k]), cipher) << i;
        const std::string proof = out["proofs"][k].get<std::string>();
        // Equal inputs must give equal proofs on both sides, and Node's proof must also pass
        // verification here.
        EXPECT_EQ(proof, ourProofs[k]) << i;
        EXPECT_TRUE(cipher.verifyKeyRecordProof(proof, m.uids[k], m.deviceIds[k], m.publicKeys[k])) << i;
        // Seals are deterministic: both sides write the same text, and each opens the other's.
        const std::string messageSeal = out["messageSeals"][k].get<std::string>();
        EXPECT_EQ(messageSeal, ourMessageSeals[k]) << i;
        // openMessageSeal is given the text and returns the id and time it was sealed with, while
        // openSetting returns the value along with its time.
        EXPECT_EQ(
            cipher.sealer().openMessageSeal(m.paths[k], messageSeal, m.texts[k]), (MessageSeal{m.ids[k], m.times[k]}));
        const std::string settingSeal = out["settingSeals"][k].get<std::string>();
        EXPECT_EQ(settingSeal, ourSettingSeals[k]) << i << " " << canonicalJSON(m.values[k]);
        EXPECT_EQ(cipher.sealer().openSetting(m.paths[k], settingSeal), (SettingSeal{m.times[k], m.values[k]})) << i;
        EXPECT_EQ(out["shareOpened"][k].get<std::string>(), m.texts[k]) << i;
        EXPECT_EQ(shareCiphers[k].decryptField(m.paths[k], std::string_view(out["shareSealed"][k].get<std::string>())),
            m.texts[k])
            << i;
    }
}

}  // namespace
}  // namespace quillmere::crypto
