/*
 * Builds the inputs of the updater's tests from real parts: a fresh key signs the bytes, the
 * system's tar packs them, and plain string building writes the feed around them. A usual run adds
 * the manifest with withManifest, packs the result with makeArchive, signs the finished bytes and
 * puts length and signature into a feedItem that feed wraps. The order matters, because signature
 * and length belong to the packed bytes and not to the files. Nothing is shared between calls
 * except the key an object of SigningKey holds.
 */
#pragma once
// Signed update archives made in the test: a throwaway Ed25519 key, tar.gz archives of a small
// file tree, and the feed that offers them.

#include "platform/process/OneShotRun.h"
#include "platform/updater/UpdateSignature.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace quillmere::platform::updatefixture {

namespace fs = std::filesystem;

// Each object generates its own key pair, so two of them in one test stand for two different
// signers. It cannot be copied, since the private key has a single owner.
class SigningKey {
public:
    SigningKey() {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* raw = nullptr;
        // The calls answer 1 on success, and anything else throws, so an object that exists holds
        // a key. The raw pointer has no owner until the reset below.
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1)
            throw std::runtime_error("no key");
        key_.reset(raw);
    }
    UpdateSignature::PublicKey publicKey() const {
        UpdateSignature::PublicKey out{};
        // On entry the size tells how much room there is, 32 bytes for an Ed25519 key.
        std::size_t size = out.size();
        EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &size);
        return out;
    }
    std::string publicKeyBase64() const {
        const auto key = publicKey();
        return QByteArray(reinterpret_cast<const char*>(key.data()), 32).toBase64().toStdString();
    }
    std::string sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t size = sizeof signature;
        // Ed25519 takes the whole message in one call and has no separate digest, hence the null
        // digest and EVP_DigestSign in place of update and final steps.
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                static_cast<std::size_t>(data.size())) != 1)
            throw std::runtime_error("no signature");
        // The 64 bytes become 88 base64 characters, the form the feed carries.
        return QByteArray(reinterpret_cast<const char*>(signature), 64).toBase64().toStdString();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // when the function returns.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so a comparison of contents fails
    // instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every regular file under `root` (relative path → contents), staging folders included.
inline std::map<std::string, std::string> filesUnder(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readFile(e.path());
    return out;
}

// A tar.gz of `files` (relative path → contents), made by tar in a scratch folder. `extraArgs`
// come before the member list (for example a transform that writes a name tar would not make).
inline QByteArray makeArchive(const std::map<std::string, std::string>& files, std::vector<std::string> members = {}) {
    // The folder is deleted on return, which is why the archive is read into memory before that.
    QTemporaryDir scratch;
    const fs::path root = scratch.path().toStdString();
    for (const auto& [name, text] : files) writeFile(root / "tree" / name, text);
    OneShotSpec spec;
    spec.program = fs::exists("/usr/bin/tar") ? "/usr/bin/tar" : "/bin/tar";
    spec.arguments = {"-czf", (root / "a.tar.gz").string(), "-C", (root / "tree").string()};
    // Naming the files one by one keeps entries for folders out of the archive.
    if (members.empty())
        for (const auto& [name, text] : files) spec.arguments.push_back(name);
    for (auto& m : members) spec.arguments.push_back(m);
    const auto result = OneShotRunner::system().run(spec);
    EXPECT_EQ(result.status, 0) << result.err;
    const auto bytes = readFile(root / "a.tar.gz");
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The files of an update archive with its manifest naming `version`.
inline std::map<std::string, std::string> withManifest(
    std::map<std::string, std::string> files, const std::string& version) {
    // An entry already under this name is replaced. The caller's map stays as it was, because the
    // function works on its own copy.
    files["quillmere-update.json"] = "{\"version\": \"" + version + "\"}";
    return files;
}

// The values go into the XML unescaped, so they must not hold quotes, ampersands or angle
// brackets. An empty channel or minimum leaves its element out, while an empty signature still
// writes an empty attribute.
inline std::string feedItem(const std::string& version, const std::string& url, qsizetype length,
    const std::string& signature, const std::string& channel = "", const std::string& minimumSystem = "") {
    std::string xml = "<item><title>Quillmere " + version + "</title><qm:version>" + version + "</qm:version>";
    if (!channel.empty()) xml += "<qm:channel>" + channel + "</qm:channel>";
    if (!minimumSystem.empty()) xml += "<qm:minimumSystemVersion>" + minimumSystem + "</qm:minimumSystemVersion>";
    xml += "<enclosure url=\"" + url + "\" length=\"" + std::to_string(length) + "\" qm:edSignature=\"" + signature +
        "\" type=\"application/gzip\"/></item>";
    return xml;
}

inline QByteArray feed(const std::string& items) {
    return QByteArray::fromStdString(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
        "xmlns:qm=\"https://quillmere.app/xml-namespaces/updates\"><channel><title>Quillmere</title>" +
        items + "</channel></rss>");
}

}  // namespace quillmere::platform::updatefixture
