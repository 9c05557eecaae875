#include "host/pairing/Anchor.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace quillmere::host {

std::string Anchor::toJSON() const {
    const QByteArray raw(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size()));
    nlohmann::ordered_json j;
    j["uid"] = uid;
    j["host"] = host;
    j["instance"] = instance;
    j["secret"] = raw.toBase64().toStdString();
    if (attempt) j["attempt"] = *attempt;
    return j.dump();
}

std::optional<Anchor> Anchor::fromJSON(std::string_view bytes) {
    const auto j = nlohmann::json::parse(bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    for (const char* key : {"uid", "host", "instance", "secret"})
        if (!j.contains(key) || !j[key].is_string()) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(j["secret"].get<std::string>()), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    Anchor a;
    a.uid = j["uid"].get<std::string>();
    a.host = j["host"].get<std::string>();
    a.instance = j["instance"].get<std::string>();
    a.secret.assign(decoded.decoded.begin(), decoded.decoded.end());
    if (auto it = j.find("attempt"); it != j.end() && it->is_string()) a.attempt = it->get<std::string>();
    return a;
}

}  // namespace quillmere::host
