#include "core/share-delivery/SharedLink.h"

#include "core/documents/TaskShare.h"
#include "core/share-delivery/internal/SharedLinkText.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillmere::core {

namespace {

bool inV4(const unsigned char* a, unsigned char b0, unsigned char b1, int bits) {
    const std::uint32_t value =
        (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
    const std::uint32_t prefix = (std::uint32_t(b0) << 24) | (std::uint32_t(b1) << 16);
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (value & mask) == (prefix & mask);
}

bool isPrivateV4(const unsigned char* a) {
    if (a[0] == 0 || a[0] == 10 || a[0] == 127 || a[0] >= 224)
        return true;  // this network, private, loopback, multicast and reserved
    if (inV4(a, 100, 64, 10) || inV4(a, 169, 254, 16) || inV4(a, 172, 16, 12) || inV4(a, 192, 168, 16) ||
        inV4(a, 198, 18, 15))
        return true;
    // 192.0.0.0/24 (protocol assignments), 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24 (documentation),
    // 192.88.99.0/24 (the old 6to4 relays).
    const bool c24 = (a[0] == 192 && a[1] == 0 && (a[2] == 0 || a[2] == 2)) ||
        (a[0] == 198 && a[1] == 51 && a[2] == 100) || (a[0] == 203 && a[1] == 0 && a[2] == 113) ||
        (a[0] == 192 && a[1] == 88 && a[2] == 99);
    return c24;
}

bool isPublicV6(const unsigned char* b) {
    static const unsigned char zero[16] = {};
    // ::/96 (:: and ::1 among them, and the old IPv4-compatible form), ::ffff:0:0/96 (mapped) and
    // ::ffff:0:0:0/96 (translated): the address is the IPv4 one in the last four bytes.
    if (std::memcmp(b, zero, 12) == 0) return !isPrivateV4(b + 12);
    if (std::memcmp(b, zero, 10) == 0 && b[10] == 0xFF && b[11] == 0xFF) return !isPrivateV4(b + 12);
    if (std::memcmp(b, zero, 8) == 0 && b[8] == 0xFF && b[9] == 0xFF && b[10] == 0 && b[11] == 0)
        return !isPrivateV4(b + 12);
    // 64:ff9b::/96, the well-known NAT64 prefix, reaches the IPv4 address it carries.
    static const unsigned char nat64[12] = {0x00, 0x64, 0xFF, 0x9B};
    if (std::memcmp(b, nat64, 12) == 0) return !isPrivateV4(b + 12);
    // 6to4: 2002:AABB:CCDD::/48 reaches AA.BB.CC.DD.
    if (b[0] == 0x20 && b[1] == 0x02) return !isPrivateV4(b + 2);
    // Teredo (2001::/32) hides its IPv4 address; documentation (2001:db8::/32).
    if (b[0] == 0x20 && b[1] == 0x01 && ((b[2] == 0 && b[3] == 0) || (b[2] == 0x0D && b[3] == 0xB8))) return false;
    // Everything else outside global unicast 2000::/3 is local (fc00::/7, fe80::/10, fec0::/10),
    // multicast, NAT64 for local use (64:ff9b:1::/48), discard-only (100::/64) or not assigned.
    return (b[0] & 0xE0) == 0x20;
}

}  // namespace

SharedLinkSettings SharedLinkSettings::standard() {
    SharedLinkSettings s;
    s.webOrigin = std::string(Share::origin());
    return s;
}

void SharedLinkSettings::allowPrivateAddress(std::string address, int port) {
    privateAddressesAllowed.emplace_back(std::move(address), port);
}

bool SharedLinkSettings::allowsAddress(const std::string& address, int port) const {
    if (SharedLink::isPublicAddress(address)) return true;
    return std::ranges::find(privateAddressesAllowed, std::pair<std::string, int>(address, port)) !=
        privateAddressesAllowed.end();
}

namespace SharedLink {

bool isPublicAddress(std::string_view address) {
    const std::string text(address);
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return !isPrivateV4(bytes);
    if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return false;
    return isPublicV6(bytes);
}

}  // namespace SharedLink

namespace linktext {

// Asked by the transport before every connection, the first included: a shared page is outside
// input as much as an announced endpoint or a redirect.
std::function<bool(const std::string&, int)> addressGuard(const SharedLinkSettings& settings) {
    return [allowed = settings.privateAddressesAllowed](const std::string& address, int port) {
        SharedLinkSettings policy;
        policy.privateAddressesAllowed = allowed;
        return policy.allowsAddress(address, port);
    };
}

}  // namespace linktext

}  // namespace quillmere::core
