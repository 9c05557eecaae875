/*
 * Builds the JSON form of a clip's source by leaving out the key of an absent value instead of
 * writing null; an empty url or title still gets its key.
 */
#include "host/clip/ClipSource.h"

namespace quillmere::host {

core::JSONObject ClipSource::dictionary() const {
    core::JSONObject map;
    map.emplace("app", app);
    map.emplace("kind", kind);
    if (bundleId) map.emplace("bundle_id", *bundleId);
    if (windowTitle) map.emplace("window_title", *windowTitle);
    if (url) map.emplace("url", *url);
    if (pageTitle) map.emplace("page_title", *pageTitle);
    if (selection && !selection->empty()) map.emplace("selection", *selection);
    if (document) map.emplace("document", *document);
    return map;
}

}  // namespace quillmere::host
