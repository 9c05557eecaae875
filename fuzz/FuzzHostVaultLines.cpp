// The agent runtime's vault lines, one a line of the input: the relay takes exactly the lines whose
// event is the vault's and never throws; the vault answers only requests of its own account with a
// reply that names that account and the request, and behaves as the map it keeps: a value written
// is read back, and listed, until it is removed.
#include "fuzz/FuzzScratch.h"
#include "host/core-link/CoreProcess.h"
#include "host/core-link/HostKeychain.h"
#include "host/core-link/HostLog.h"
#include "host/core-link/PairingIdentity.h"
#include "host/vault/GoogleShellVault.h"
#include "host/vault/GoogleVaultRelay.h"
#include "platform/clock/ManualClock.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace quillmere;
using core::JSONObject;
using core::JSONValue;

namespace {

// The keyring as a plain map: the memory double's call log would grow with every input.
class MapKeychain final : public platform::Keychain {
public:
    std::optional<platform::Bytes> read(const platform::KeychainItemRef& item) override {
        const auto it = items_.find(key(item));
        return it == items_.end() ? std::nullopt : std::optional<platform::Bytes>(it->second);
    }
    void write(const platform::KeychainItemRef& item, const platform::Bytes& value, const std::string&) override {
        items_[key(item)] = value;
    }
    bool remove(const platform::KeychainItemRef& item) override {
        items_.erase(key(item));
        return true;
    }
    std::vector<std::string> accounts(const std::string&, const std::optional<std::string>&, bool) override {
        return {};
    }

private:
    static std::string key(const platform::KeychainItemRef& item) {
        return item.service + '\n' + item.account + '\n' + item.accessGroup.value_or("") +
            (item.synchronizable ? "s" : "");
    }
    std::map<std::string, platform::Bytes> items_;
};

struct Fixture {
    quillmere::fuzz::Scratch scratch{"fuzz-vault-lines"};
    platform::ManualClock clock;
    std::shared_ptr<MapKeychain> store = std::make_shared<MapKeychain>();
    host::HostKeychain keychain{store, "org.quillmere.host.fuzz", std::nullopt};
    host::HostLog log{scratch.path()};
    host::CoreProcess process{log, clock, platform::ProcessLauncher::system()};
    host::GoogleVaultRelay relay{process, keychain, clock};

    Fixture() {
        const host::PairingIdentity who{"uid-1", "host-1", std::nullopt, host::PairingIdentity::referenceDate()};
        const auto text = who.toJSON();
        keychain.items().write(host::HostKeychain::Item::pairing, platform::Bytes(text.begin(), text.end()));
        relay.install("uid-1");
    }
};

Fixture& fixture() {
    static int argc = 1;
    static char name[] = "fuzz_host_vault_lines";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Fixture made;
    return made;
}

const std::string* text(const JSONObject& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : it->second.stringValue();
}

// A reply names the vault's account and the request, says whether it succeeded, and carries a
// result exactly when it did.
void checkReply(const JSONObject& request, const std::optional<JSONObject>& reply) {
    const auto* uid = text(request, "uid");
    if (!reply) return;
    if (!uid || *uid != "uid-1" || !text(request, "requestId")) std::abort();
    const auto* cmd = text(*reply, "cmd");
    const auto* replyUid = text(*reply, "uid");
    const auto* requestId = text(*reply, "requestId");
    const auto ok = reply->contains("ok") ? reply->at("ok").boolValue() : std::nullopt;
    if (!cmd || *cmd != "orvo-google-vault" || !replyUid || *replyUid != "uid-1" || !requestId ||
        *requestId != *text(request, "requestId") || !ok || *ok != reply->contains("result"))
        std::abort();
}

JSONObject asking(const JSONObject& like, const char* op) {
    JSONObject request{{"event", JSONValue("orvo-google-vault")}, {"uid", like.at("uid")},
        {"requestId", like.at("requestId")}, {"namespace", like.at("namespace")}, {"op", JSONValue(op)}};
    if (like.contains("sub")) request["sub"] = like.at("sub");
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& f = fixture();
    f.relay.install("uid-1");
    f.keychain.items().remove(host::HostKeychain::Item::orvoGoogleSessions);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; start <= input.size();) {
        const auto end = std::min(input.find('\n', start), input.size());
        const std::string line(input.substr(start, end - start));
        start = end + 1;

        const bool taken = f.relay.handleVaultLine(line);
        // The relay answers on the keychain's worker; its answer is taken up before the map is
        // looked at here, so only one thread uses the map at a time.
        while (f.keychain.queue()->busy()) std::this_thread::yield();
        QCoreApplication::processEvents();
        if (taken && line.find("orvo-google-") == std::string::npos) std::abort();
        if (f.relay.pendingCount() != 0) std::abort();

        JSONValue parsed;
        try {
            parsed = core::readWireJSON(line);
        } catch (...) {
            if (taken) std::abort();  // a line the relay took is one it could read
            continue;
        }
        const auto* request = parsed.objectValue();
        if (!request) continue;
        const auto& vault = *f.relay.googleVault();
        const auto reply = vault.handle(*request);
        checkReply(*request, reply);
        if (!reply || !*reply->at("ok").boolValue()) continue;

        // A write that succeeded is what a read and the list of accounts then see.
        const auto* op = text(*request, "op");
        if (!op || *op != "write") continue;
        const auto read = vault.handle(asking(*request, "read"));
        const auto accounts = vault.handle(asking(*request, "accounts"));
        if (!read || !accounts || !*read->at("ok").boolValue() || !*accounts->at("ok").boolValue()) std::abort();
        const auto* sub = text(*request, "sub");
        const auto* listed = accounts->at("result").arrayValue();
        bool inList = false;
        for (const auto& name : listed ? *listed : core::JSONArray{})
            inList = inList || (name.stringValue() && sub && *name.stringValue() == *sub);
        if (request->contains("value")) {
            if (read->at("result") != request->at("value") || !inList) std::abort();
        } else if (!read->at("result").isNull() || inList) {
            std::abort();
        }
    }
    return 0;
}
