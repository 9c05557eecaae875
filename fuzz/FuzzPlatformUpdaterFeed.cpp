// The update feed, fetched from the network unsigned: any bytes are read as a feed, where only the
// feed error may be thrown and every item kept is whole; and, line by line, as version texts, over
// which the version order must be total, antisymmetric and transitive, and the item offered the
// same whatever the feed's order.
#include "platform/updater/Appcast.h"
#include "platform/updater/UpdateError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using namespace quillmere::platform;

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// Every pair through compareVersions, both ways round; every triple over those answers.
void checkOrder(const std::vector<std::string>& texts) {
    const std::size_t n = texts.size();
    std::vector<std::optional<int>> signs(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const auto ab = Appcast::compareVersions(texts[i], texts[j]);
            const auto ba = Appcast::compareVersions(texts[j], texts[i]);
            if (ab.has_value() != ba.has_value() || (ab && sign(*ab) != -sign(*ba))) std::abort();
            if (i == j && ab && *ab != 0) std::abort();
            signs[i * n + j] = ab ? std::optional<int>(sign(*ab)) : std::nullopt;
        }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // Either text not a version: then no pair with it is ordered.
            if (signs[i * n + j].has_value() != (signs[i * n + i].has_value() && signs[j * n + j].has_value()))
                std::abort();
            for (std::size_t k = 0; k < n; ++k) {
                const auto ab = signs[i * n + j], bc = signs[j * n + k], ac = signs[i * n + k];
                if (!ab || !bc || !ac) continue;
                if (*ab <= 0 && *bc <= 0 && *ac > 0) std::abort();
                if (*ab == 0 && *bc == 0 && *ac != 0) std::abort();
            }
        }
}

// The pick over every order of the items (up to four of them: 24 orders) is one and the same,
// newer than the current version and outranked by no other item it could have offered.
void checkBest(std::vector<AppcastItem> items, const std::string& current) {
    if (items.size() > 4) items.resize(4);
    const std::set<std::string> channels = {"beta"};
    const std::optional<std::string> system = "12";
    const auto first = Appcast::best(items, channels, current, system);
    if (first) {
        const auto newer = Appcast::compareVersions(first->version, current);
        if (!newer || *newer <= 0) std::abort();
        if (std::find(items.begin(), items.end(), *first) == items.end()) std::abort();
        for (const auto& other : items) {
            if (other.channel && !channels.contains(*other.channel)) continue;
            const auto above = Appcast::compareVersions(other.version, first->version);
            const auto minimum = other.minimumSystemVersion
                ? Appcast::compareVersions(*other.minimumSystemVersion, *system)
                : std::optional<int>(0);
            if (above && *above > 0 && minimum && *minimum <= 0) std::abort();
        }
    }
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
        std::vector<AppcastItem> shuffled;
        for (const auto i : order) shuffled.push_back(items[i]);
        if (Appcast::best(shuffled, channels, current, system) != first) std::abort();
    } while (std::next_permutation(order.begin(), order.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<AppcastItem> items;
    try {
        items = Appcast::parse(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    } catch (const UpdateError& e) {
        if (e.code != UpdateError::Code::badFeed) std::abort();
    }
    for (const auto& item : items) {
        if (!Appcast::compareVersions(item.version, item.version) || item.displayVersion.empty() || item.length <= 0 ||
            item.signature.empty() || !Appcast::isUpdateAddress(item.url))
            std::abort();
        if ((item.channel && item.channel->empty()) ||
            (item.minimumSystemVersion && item.minimumSystemVersion->empty()))
            std::abort();
    }
    if (!items.empty()) checkBest(items, "1.0");

    // The same bytes as version texts, one a line: the first is the current version, up to four
    // more are offered, each at the address its position names (so equal versions can differ).
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= bytes.size() && lines.size() < 5;) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    checkOrder(lines);
    if (lines.size() >= 2) {
        std::vector<AppcastItem> offered;
        for (std::size_t i = 1; i < lines.size(); ++i)
            offered.push_back({lines[i], lines[i], i % 3 == 0 ? std::optional<std::string>("beta") : std::nullopt,
                i % 4 == 0 ? std::optional<std::string>(lines[0]) : std::nullopt,
                "https://e.org/" + std::to_string(i % 2), 1, "s"});
        checkBest(offered, lines[0]);
    }
    return 0;
}
