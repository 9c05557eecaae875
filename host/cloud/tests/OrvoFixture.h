#pragma once

// The encrypted board of the item store and share box tests: a loopback cloud whose ID tokens carry
// this computer's board claims, a board key, and share document clients and stores over them.

#include "host/cloud/MacShareDocuments.h"
#include "host/cloud/OrvoItemStore.h"
#include "host/cloud/tests/CloudTestSupport.h"

#include "core/orvo/OrvoModel.h"
#include "crypto/AccountCipher.h"
#include "platform/system-log/RecordingSystemLog.h"
#include "testing/cloud/LoopbackGate.h"
#include "work/BoardCipher.h"

#include <memory>
#include <string>

namespace quillmere::host::testsupport {

inline QCoro::Task<std::string> readyToken(std::string token) { co_return token; }

class OrvoTest : public CloudTest {
protected:
    OrvoTest() {
        cloud.setTokenClaims(uid, claims);
        clock.advance(std::chrono::milliseconds(1'234));
    }

    // A fresh ID token of the loopback cloud with the board claims.
    std::string token() { return cloud.issueTokens(uid).idToken; }

    MacShareDocuments documents(const std::string& idToken) {
        MacShareDocuments::Options options;
        options.clock = &clock;
        options.log = log.get();
        return MacShareDocuments(
            config, uid, pairing, [idToken](bool) { return readyToken(idToken); }, options);
    }

    OrvoSession session(std::optional<std::string> keyNamespace = std::nullopt) {
        OrvoSession s;
        s.uid = uid;
        s.current = [this] { return wanted.load(); };
        s.seal = [key = key](
                     const std::string& path, const std::string& text) { return key->encryptField(path, text); };
        s.open = [key = key](
                     const std::string& path, const std::string& text) { return key->decryptField(path, text); };
        s.namespace_ = std::move(keyNamespace);
        return s;
    }

    std::shared_ptr<OrvoItemStore> store(std::optional<std::string> keyNamespace = std::nullopt) {
        return store(token(), std::move(keyNamespace));
    }
    std::shared_ptr<OrvoItemStore> store(const std::string& idToken, std::optional<std::string> keyNamespace) {
        return OrvoItemStore::make(
            std::make_unique<MacShareDocuments>(documents(idToken)), session(std::move(keyNamespace)), &systemLog);
    }

    // The sealed field's typed value for the text, sealed at the path.
    nlohmann::json sealedAt(const std::string& path, const std::string& plaintext) const {
        return nlohmann::json{{"sealed", {{"stringValue", key->encryptField(path, plaintext)}}}};
    }
    void putItem(const OrvoItem& item, const std::optional<std::string>& keyNamespace = std::nullopt) {
        const std::string path = OrvoPaths::item(uid, keyNamespace, item.taskId);
        cloud.putDocument(path, sealedAt(path, OrvoRecords::encodeItem(item)));
    }
    // The item the cloud holds at the task id, opened; none when there is no document.
    std::optional<OrvoItem> storedItem(const std::string& taskId) const {
        const std::string path = OrvoPaths::item(uid, std::nullopt, taskId);
        const auto document = cloud.document(path);
        if (!document) return std::nullopt;
        return OrvoRecords::decodeItem(
            key->decryptField(path, (*document)["sealed"]["stringValue"].get<std::string>()));
    }

    OrvoItem storyItem(std::int64_t revision, std::string body = R"({"url":"https://example.com/a"})") const {
        const std::string storyKey = core::OrvoModel::storyItemKey(uid, "link", "https://example.com/a");
        return OrvoItem{
            core::OrvoModel::itemTaskId(uid, storyKey), OrvoOrigin::discover, storyKey, revision, std::move(body)};
    }

    work::BoardCipher boardCipher() const { return work::BoardCipher::work(uid, key); }

    const std::string uid = "uid-1";
    const std::string pairing = "host-1";
    const nlohmann::json claims{{"host_id", "host-1"}, {"qm_hosting", "device"}, {"qm_board_epoch", "epoch-7"}};
    std::shared_ptr<crypto::AccountCipher> key =
        std::make_shared<crypto::AccountCipher>(crypto::Bytes(16, std::uint8_t{0x2a}));
    platform::ManualClock clock;
    platform::RecordingSystemLog systemLog;
    std::atomic<bool> wanted{true};
};

// The query pairs of a recorded request, decoded ("+" stays "+").
inline std::vector<std::pair<std::string, std::string>> queryOf(const testing::LoopbackCloud::Request& request) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view rest = request.query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string piece(rest.substr(0, amp));
        const auto eq = piece.find('=');
        pairs.emplace_back(testing::LoopbackCloud::percentDecode(piece.substr(0, eq)),
            eq == std::string::npos ? "" : testing::LoopbackCloud::percentDecode(piece.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

// How an operation ended, by the host error's code name ("ok" when it did not throw).
inline std::string codeOf(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const HostError& e) {
        return std::string(toString(e.code()));
    } catch (const std::exception&) {
        return "other";
    }
}

}  // namespace quillmere::host::testsupport
