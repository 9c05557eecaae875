// Per account, what a share needs to reach the cloud without the host: the sign-in's refresh token,
// the project's web API key, the storage bucket, the service's web API base and the bundle id the
// token request names. One work keychain item per uid ("share-credential." + uid) holds the entry as
// JSON. Nothing here throws or reports: a missing or damaged item reads as none, a failed write keeps
// what the keychain held before (the write is one replace).
#pragma once

#include "core/documents/WireCoding.h"
#include "work/WorkKeychain.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillmere::work {

namespace ShareCredentials {

struct Entry {
    std::string uid;
    std::string refreshToken;
    std::string apiKey;
    std::string bucket;
    std::string apiBase;
    std::string bundleId;

    bool operator==(const Entry&) const = default;
    static auto wireFields() {
        using namespace core::wire;
        return fields(required("uid", &Entry::uid), required("refreshToken", &Entry::refreshToken),
            required("apiKey", &Entry::apiKey), required("bucket", &Entry::bucket),
            required("apiBase", &Entry::apiBase), required("bundleId", &Entry::bundleId));
    }
};

std::optional<Entry> read(std::string_view uid, const WorkKeychain& keychain);
// Stores the entry under its own uid; an entry equal to the stored one touches nothing.
void write(const Entry& entry, const WorkKeychain& keychain);
void remove(std::string_view uid, const WorkKeychain& keychain);

}  // namespace ShareCredentials

}  // namespace quillmere::work
