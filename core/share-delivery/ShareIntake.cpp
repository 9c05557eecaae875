/*
 * Turns the raw strings of a share into one address and its titles, and separately works out the
 * routes a share may take. Both halves rely on SharedLink to tell web addresses from ordinary
 * text. The route options are computed once, in the constructor, and accepts later judges a picked
 * route against those stored results.
 */
#include "core/share-delivery/ShareIntake.h"

#include "core/text/TextRules.h"
#include "core/share-delivery/SharedLink.h"

#include <algorithm>

namespace quillmere::core {

namespace {

constexpr std::size_t kTitleCharacters = 200;

// The first entry that is not one bare web address, unchanged.
std::optional<std::string> firstUsable(const std::vector<std::string>& list) {
    for (const auto& entry : list)
        if (!SharedLink::isBareURL(entry)) return entry;
    return std::nullopt;
}

}  // namespace

ShareIntake::Decision ShareIntake::decided() const {
    Decision d;
    d.url = SharedLink::best(urls);
    // The texts are searched in order, up to the first hit, only when the listed urls give no
    // address.
    if (!d.url) {
        for (const auto& t : texts)
            if ((d.url = SharedLink::firstURL(t))) break;
    }
    const auto m = firstUsable(metaTitles), c = firstUsable(contentTexts), t = firstUsable(texts);
    const auto titleSource = m ? m : c ? c : t;
    std::optional<std::string> linkSource = m;
    // Beside a text attachment, content text may still become the title but not the link title, so
    // with an address present needsPageTitle turns true.
    if (!m && !hadTextAttachment) linkSource = c;
    if (titleSource) d.title = text::firstCharacters(*titleSource, kTitleCharacters);
    if (linkSource) d.linkTitle = text::firstCharacters(*linkSource, kTitleCharacters);
    d.needsPageTitle = !d.linkTitle && d.url;
    return d;
}

ShareRouteOptions::ShareRouteOptions(std::string account, std::set<std::string> tasks,
    const std::optional<std::string>& suggestedTaskID, const std::optional<std::string>& link, std::int64_t imageCount,
    std::int64_t otherFileCount, bool discoverAvailable, bool picturesAvailable)
    : initial(ShareRoute::newTask()), accountID(std::move(account)), taskIDs(std::move(tasks)) {
    // Tests the member accountID because the account parameter has already been moved from. With
    // an account and both features available, a valid link without files gives readLater, newTask;
    // three images without a link give newTask, makePictures.
    const bool readLater = discoverAvailable && !accountID.empty() && imageCount == 0 && otherFileCount == 0 && link &&
        SharedLink::normalize(*link).has_value();
    const bool pictures =
        picturesAvailable && !accountID.empty() && otherFileCount == 0 && imageCount > 0 && !link.has_value();
    if (readLater) shortcuts.push_back(ShareRoute::readLater());
    shortcuts.push_back(ShareRoute::newTask());
    if (pictures) shortcuts.push_back(ShareRoute::makePictures());
    if (suggestedTaskID && !suggestedTaskID->empty() && taskIDs.contains(*suggestedTaskID) && !accountID.empty())
        initial = ShareRoute::existingTask(*suggestedTaskID);
    else if (readLater)
        initial = ShareRoute::readLater();
}

bool ShareRouteOptions::accepts(const ShareRoute& route, const std::string& selectedAccountID) const {
    if (selectedAccountID != accountID) return false;
    // Existing tasks are never put in shortcuts, so they are checked against taskIDs instead.
    if (const auto* existing = std::get_if<ShareRoute::ExistingTask>(&route.value))
        return !accountID.empty() && !existing->id.empty() && taskIDs.contains(existing->id);
    return std::find(shortcuts.begin(), shortcuts.end(), route) != shortcuts.end();
}

}  // namespace quillmere::core

std::size_t std::hash<quillmere::core::ShareRoute>::operator()(
    const quillmere::core::ShareRoute& route) const noexcept {
    std::size_t h = std::hash<std::size_t>{}(route.value.index());
    if (const auto* existing = std::get_if<quillmere::core::ShareRoute::ExistingTask>(&route.value))
        h ^= std::hash<std::string>{}(existing->id) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}
