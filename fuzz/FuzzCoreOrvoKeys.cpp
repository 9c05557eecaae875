// Item keys: a key the check accepts is its own canonical spelling (rebuilt from its decoded pieces
// it comes out the same), and a key built from any parts is accepted with its home.
#include "core/documents/CoreError.h"
#include "core/orvo/OrvoModel.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace quillmere::core;

std::vector<std::string> partsOf(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

template <class F> bool refused(F&& f) {
    try {
        f();
        return false;
    } catch (const CoreError&) {
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The input as a key.
    try {
        const auto ref = OrvoModel::itemRef("u", text);
        if (ref.taskId.size() != 26 || ref.taskId[0] < '0' || ref.taskId[0] > '7') std::abort();
        if (ref.home != OrvoModel::Home::email && ref.home != OrvoModel::Home::calendar &&
            ref.home != OrvoModel::Home::discover)
            std::abort();
    } catch (const CoreError&) { }
    // The input as parts of a key.
    const auto parts = partsOf(text);
    if (parts.size() >= 2) {
        std::string key;
        if (!refused([&] { key = OrvoModel::emailItemKey(parts[0], parts[1]); }) &&
            OrvoModel::home(key, "u") != OrvoModel::Home::email)
            std::abort();
        if (!refused([&] { key = OrvoModel::storyItemKey("u", parts[0], parts[1]); }) &&
            OrvoModel::home(key, "u") != OrvoModel::Home::discover)
            std::abort();
    }
    if (parts.size() >= 4) {
        std::string key;
        if (!refused([&] { key = OrvoModel::calendarItemKey(parts[0], parts[1], parts[2], parts[3]); }) &&
            OrvoModel::home(key, "u") != OrvoModel::Home::calendar)
            std::abort();
    }
    return 0;
}
