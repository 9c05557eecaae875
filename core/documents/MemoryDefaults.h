// A defaults store that keeps its entries in memory for its own life: the store of a program that has
// not registered its own, and of tests. Text and bytes live in separate slots, as in the programs'
// settings file, so a text entry never reads as bytes or the other way round.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/Ulid.h"

namespace quillmere::core {

class MemoryDefaults final : public DefaultsStore {
public:
    std::optional<std::string> stringForKey(std::string_view key) const override { return slot(key, false); }
    void setString(std::string_view key, const std::string& value) override {
        entries_.insert_or_assign(std::string(key), Entry{value, false});
    }
    void removeValue(std::string_view key) override {
        if (const auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    }
    std::optional<std::string> dataForKey(std::string_view key) const override { return slot(key, true); }
    void setData(std::string_view key, std::string_view bytes) override {
        entries_.insert_or_assign(std::string(key), Entry{std::string(bytes), true});
    }
    std::vector<std::string> allKeys() const override {
        std::vector<std::string> keys;
        keys.reserve(entries_.size());
        for (const auto& [key, entry] : entries_) keys.push_back(key);
        return keys;
    }

private:
    struct Entry {
        std::string value;
        bool bytes = false;
    };

    std::optional<std::string> slot(std::string_view key, bool bytes) const {
        const auto it = entries_.find(key);
        if (it == entries_.end() || it->second.bytes != bytes) return std::nullopt;
        return it->second.value;
    }

    std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace quillmere::core
