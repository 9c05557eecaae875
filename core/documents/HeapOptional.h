// An optional whose value lives on the heap, so that an absent value costs one pointer.
// A run item has some 45 optional fields of which a typical item sets a handful; boxing them keeps
// a long transcript small. It reads and writes as a wire optional field, like std::optional.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "core/documents/WireCoding.h"

namespace quillmere::core {

template <class T> class HeapOptional {
public:
    using value_type = T;

    HeapOptional() noexcept = default;
    HeapOptional(std::nullopt_t) noexcept { }
    HeapOptional(T value) : value_(std::make_unique<T>(std::move(value))) { }
    HeapOptional(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) { }
    HeapOptional(const HeapOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) { }
    HeapOptional(HeapOptional&&) noexcept = default;

    HeapOptional& operator=(const HeapOptional& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    HeapOptional& operator=(HeapOptional&&) noexcept = default;
    HeapOptional& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }
    HeapOptional& operator=(T value) {
        if (value_)
            *value_ = std::move(value);
        else
            value_ = std::make_unique<T>(std::move(value));
        return *this;
    }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    void reset() noexcept { value_.reset(); }

    T& operator*() noexcept { return *value_; }
    const T& operator*() const noexcept { return *value_; }
    T* operator->() noexcept { return value_.get(); }
    const T* operator->() const noexcept { return value_.get(); }
    T& value() {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }

    template <class U> T value_or(U&& fallback) const {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }

    // Compares the values: two absent ones are equal, an absent and a present one are not.
    friend bool operator==(const HeapOptional& a, const HeapOptional& b) {
        if (a.has_value() != b.has_value()) return false;
        return !a.has_value() || *a == *b;
    }
    friend bool operator==(const HeapOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const HeapOptional& a, const T& b) { return a.has_value() && *a == b; }

private:
    std::unique_ptr<T> value_;
};

namespace wire {
template <class T> inline constexpr bool isOptional<HeapOptional<T>> = true;
}  // namespace wire

}  // namespace quillmere::core
