#pragma once
// HTML character references in titles and summaries taken from web feeds and pages ("&amp;",
// "&#8217;", "&#x2014;") turned into plain characters, in one pass over the text; tags and
// everything else stay. Pure; any thread.
#include <string>
#include <string_view>

namespace quillmere::core::FeedText {

// Unrecognised or malformed references stay as they were; a text that is not valid UTF-8 comes
// back unchanged, and valid text always gives valid UTF-8.
std::string decode(std::string_view text);

}  // namespace quillmere::core::FeedText
