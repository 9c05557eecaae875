// Bytes as stored composer drafts and picks, as links a task app hands over and as file heads: drafts
// keep their selection inside the text, picks keep their invariants, no task path comes back with an
// empty, "." or ".." segment or a NUL, only web and mail links open, and only 256 bytes are sniffed.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/chat/AppMedia.h"
#include "core/chat/ComposerChoices.h"
#include "core/chat/ComposerDraftStore.h"
#include "core/chat/TaskAppRules.h"
#include "core/documents/MemoryDefaults.h"
#include "core/text/TextRules.h"

using namespace quillmere::core;

namespace {

// Aborting makes a broken rule end the process, which libFuzzer records with its input; unlike
// assert, it still works when NDEBUG is set.
void check(bool ok) {
    if (!ok) std::abort();
}

// Walks the text between slashes without copying. A leading, trailing or doubled slash gives an
// empty part, so "a/b" passes while "/a", "a/", "a//b" and "" all fail.
bool cleanSegments(std::string_view path) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

template <class Prefs> void checkPicks(const Prefs& prefs) {
    check(prefs.by_task.size() <= 100);
    std::set<std::string> tasks;
    for (const auto& entry : prefs.by_task) {
        check(!entry.task_id.empty() && entry.at >= 0);
        // insert reports false for an id already in the set, so a second pick for one task fails
        // here.
        check(tasks.insert(entry.task_id).second);
    }
    check(Prefs::parse(prefs.serialized()) == prefs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    MemoryDefaults defaults;
    const std::string key = ComposerDraftStore::key("u1", "task");
    defaults.setData(key, bytes);
    ComposerDraftStore drafts(defaults);
    const auto draft = drafts.read(key);
    const auto n = static_cast<std::int64_t>(text::utf16Units(draft.text));
    // Offsets count UTF-16 units, not bytes: an emoji is 4 bytes but 2 units. Comparing length
    // with n - start, after start is known to be within n, avoids the overflow that start + length
    // could cause.
    check(draft.start >= 0 && draft.start <= n && draft.length >= 0 && draft.length <= n - draft.start);

    const std::optional<std::string> stored{std::string(bytes)};
    const auto efforts = ComposerEffortPrefs::parse(stored);
    checkPicks(efforts);
    for (const auto& entry : efforts.by_task)
        check(ComposerEffortPrefs::wire(entry.effort) != std::nullopt || entry.effort == "auto");
    checkPicks(ComposerModelPrefs::parse(stored));

    const std::string prefix = "users/u1/attachments/t1/";
    // The bare bytes try the whole link parser; the two prefixed forms put the same bytes behind a
    // plausible address, so they reach the path decoding far more often.
    for (const std::string& link :
        {std::string(bytes), "https://firebasestorage.googleapis.com/v0/b/x/o/" + std::string(bytes),
            "http://localhost:9199/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2F" + std::string(bytes)}) {
        if (const auto path = AppMedia::taskPath(link, "u1", "t1")) {
            check(path->starts_with(prefix) && cleanSegments(*path));
            check(path->find('\0') == std::string::npos);
        }
        if (const auto url = CanvasLinkPolicy::documentURL(link)) check(CanvasLinkPolicy::documentMayOpen(*url));
    }

    // The step grows with cut, so short heads are tried one by one and longer ones sparsely. With
    // 300 or more bytes, the cuts past 256 are 260, 277 and 295, and each must give the type found
    // from the first 256 bytes.
    for (std::size_t cut = 0; cut <= std::min<std::size_t>(size, 300); cut += 1 + cut / 16) {
        const auto type = AppMedia::mediaType(bytes.substr(0, cut));
        if (cut >= 256) check(type == AppMedia::mediaType(bytes.substr(0, 256)));
    }
    return 0;
}
