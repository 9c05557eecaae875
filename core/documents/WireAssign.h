#pragma once
// Reading single members of a wire record from a JSON tree, for changes applied to a typed record
// in place of a whole-record decode.
#include "core/documents/WireCoding.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace quillmere::core::wire {

// Calls `visit` with the field at position `at` of a record's table.
template <Record R, class Visit> void visitField(std::size_t at, Visit&& visit) {
    const auto& table = Coder<R>::table();
    constexpr std::size_t count = std::tuple_size_v<std::decay_t<decltype(table)>>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        static_cast<void>(((I == at ? (visit(std::get<I>(table)), true) : false) || ...));
    }
    (std::make_index_sequence<count>{});
}

// Sets the members of `record` that the keys of `values` name, each as decoding a document that holds
// that value (null as absent) would, straight from the tree. Keys that name no field, and those in
// `skip`, are passed over. All or nothing: a value its field refuses throws that field's CoreError and leaves the
// record as it was. A record whose table names one key twice cannot be read so: false, and nothing
// changed. A record with a finishing step reads its fields as a whole and is not read so.
template <Record R>
requires(!HasFinish<R>) bool assignFields(
    R& record, const JSONObject& values, std::initializer_list<std::string_view> skip = {}) {
    const KeyIndex& index = Coder<R>::keyIndex();
    if (!index.unique) return false;
    // Decoded into a scratch record first, then moved over, so a refusal halfway changes nothing.
    R scratch{};
    std::vector<std::size_t> read;
    KeyPath path;
    std::size_t hint = 0;
    for (const auto& entry : values) {
        const std::string& key = entry.first;
        if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
        const auto at = index.find(key, hint);
        if (!at) continue;
        // The field finds its own key in `values`.
        visitField<R>(*at, [&](const auto& field) { field.read(scratch, values, path); });
        read.push_back(*at);
    }
    for (const std::size_t at : read)
        visitField<R>(at, [&](const auto& field) { record.*field.member = std::move(scratch.*field.member); });
    return true;
}

}  // namespace quillmere::core::wire
