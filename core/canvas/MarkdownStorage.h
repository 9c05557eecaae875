#pragma once
// The storage of parsed Markdown: a text and a list, each as small as a parse of many short spans
// needs. A parse makes a node for every few bytes of dense markup, so what each node costs beside its
// own text decides what a paste costs: a std::string is 32 bytes and a std::vector 24 bytes plus the
// room it grew into, while these are 16 and 8 bytes and hold exactly their contents.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::core {

// An immutable UTF-8 text: up to 15 bytes held in place, a longer one in a heap block of exactly its
// size. Not terminated by a NUL; read it as a std::string_view.
class MDString {
public:
    MDString() noexcept { inPlace(0); }
    MDString(std::string_view s) { assign(s); }
    MDString(const std::string& s) { assign(s); }
    MDString(const char* s) { assign(std::string_view(s)); }
    MDString(const MDString& other) { assign(other.view()); }
    MDString(MDString&& other) noexcept { take(other); }
    MDString& operator=(const MDString& other) {
        if (this != &other) *this = MDString(other);
        return *this;
    }
    MDString& operator=(MDString&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~MDString() { release(); }

    // A text of `n` bytes that `write` puts in place, given where they go; no copy is made first.
    template <class Write> static MDString written(std::size_t n, Write&& write) {
        MDString out;
        write(out.reserved(n));
        return out;
    }

    std::size_t size() const noexcept {
        if (!onHeap()) return tag();
        std::size_t n = 0;
        for (std::size_t i = kInPlace; i-- > sizeof(char*);) n = n << 8 | static_cast<unsigned char>(raw_[i]);
        return n;
    }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return onHeap() ? heapData() : raw_; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const MDString& a, const MDString& b) noexcept { return a.view() == b.view(); }
    // Against any other text, taken as it is, so that no comparison has two ways to convert.
    template <class Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, MDString>) friend bool
    operator==(const MDString& a, const Text& b) noexcept {
        return a.view() == std::string_view(b);
    }

private:
    // In place: the bytes, then in the last byte their count. On the heap: the block's address, its
    // size in the next seven bytes, and kHeapTag in the last byte.
    static constexpr std::size_t kInPlace = 15;
    static constexpr unsigned char kHeapTag = 0xFF;

    unsigned char tag() const noexcept { return static_cast<unsigned char>(raw_[kInPlace]); }
    bool onHeap() const noexcept { return tag() == kHeapTag; }
    void inPlace(std::size_t n) noexcept { raw_[kInPlace] = static_cast<char>(n); }
    char* heapData() const noexcept {
        char* p;
        std::memcpy(&p, raw_, sizeof p);
        return p;
    }
    // Room for n bytes in an empty text, which then holds them.
    char* reserved(std::size_t n) {
        if (n <= kInPlace) {
            inPlace(n);
            return raw_;
        }
        static_assert(sizeof(char*) == 8 && sizeof(std::size_t) == 8);
        if (n >> 56 != 0) throw std::length_error("MDString");
        char* p = static_cast<char*>(::operator new(n));
        std::memcpy(raw_, &p, sizeof p);
        for (std::size_t i = sizeof p; i < kInPlace; ++i, n >>= 8) raw_[i] = static_cast<char>(n & 0xFF);
        raw_[kInPlace] = static_cast<char>(kHeapTag);
        return p;
    }
    void assign(std::string_view s) {
        if (s.empty())
            inPlace(0);
        else
            std::memcpy(reserved(s.size()), s.data(), s.size());
    }
    void release() noexcept {
        if (onHeap()) ::operator delete(heapData());
    }
    // Takes over what `other` holds and leaves it empty.
    void take(MDString& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.inPlace(0);
    }

    alignas(char*) char raw_[16];
};
static_assert(sizeof(MDString) == 16);

// An immutable UTF-8 text behind one pointer, to a heap block of its size and its bytes (none when
// empty): for texts that are seldom short, such as a link's address or a code block's text, where a
// span or block is smaller for holding 8 bytes instead of 16.
class MDHeapString {
public:
    MDHeapString() noexcept = default;
    MDHeapString(std::string_view s) { assign(s); }
    MDHeapString(const std::string& s) { assign(s); }
    MDHeapString(const char* s) { assign(std::string_view(s)); }
    MDHeapString(const MDHeapString& other) { assign(other.view()); }
    MDHeapString(MDHeapString&& other) noexcept : block_(std::exchange(other.block_, nullptr)) { }
    MDHeapString& operator=(const MDHeapString& other) {
        if (this != &other) *this = MDHeapString(other);
        return *this;
    }
    MDHeapString& operator=(MDHeapString&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~MDHeapString() { release(); }

    // A text of `n` bytes that `write` puts in place, given where they go; no copy is made first.
    template <class Write> static MDHeapString written(std::size_t n, Write&& write) {
        MDHeapString out;
        if (n > 0) write(out.reserved(n));
        return out;
    }

    std::size_t size() const noexcept { return block_ ? *block_ : 0; }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return block_ ? reinterpret_cast<const char*>(block_ + 1) : ""; }
    std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }

    friend bool operator==(const MDHeapString& a, const MDHeapString& b) noexcept { return a.view() == b.view(); }
    template <class Text>
    requires(std::is_convertible_v<const Text&, std::string_view> && !std::is_same_v<Text, MDHeapString>) friend bool
    operator==(const MDHeapString& a, const Text& b) noexcept {
        return a.view() == std::string_view(b);
    }

private:
    char* reserved(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() - sizeof(std::size_t)) throw std::length_error("MDHeapString");
        block_ = ::new (::operator new(sizeof(std::size_t) + n)) std::size_t{n};
        return reinterpret_cast<char*>(block_ + 1);
    }
    void assign(std::string_view s) {
        if (!s.empty()) std::memcpy(reserved(s.size()), s.data(), s.size());
    }
    void release() noexcept {
        if (block_) ::operator delete(block_);
        block_ = nullptr;
    }

    std::size_t* block_ = nullptr;  // the size, followed by the bytes
};
static_assert(sizeof(MDHeapString) == 8);

// A fixed list: one pointer, to a heap block of its count and exactly its elements (none when empty).
// Made whole, from a list of the parse or as written in code, and not grown afterwards.
template <class T> class MDArray {
public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;
    using size_type = std::size_t;

    MDArray() noexcept = default;
    MDArray(std::initializer_list<T> items) { fill(items.size(), items.begin(), false); }
    MDArray(std::vector<T> items) { fill(items.size(), items.begin(), true); }
    MDArray(const MDArray& other) { fill(other.size(), other.begin(), false); }
    MDArray(MDArray&& other) noexcept : block_(std::exchange(other.block_, nullptr)) { }
    MDArray& operator=(const MDArray& other) {
        if (this != &other) *this = MDArray(other);
        return *this;
    }
    MDArray& operator=(MDArray&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~MDArray() { release(); }

    // `count` elements, each moved from the next one `take` gives.
    template <class Take> static MDArray made(std::size_t count, Take&& take) {
        MDArray out;
        if (count == 0) return out;
        out.allocate(count);
        T* items = out.begin();
        // The count grows with each element made, so a throw part way destroys just those.
        for (std::size_t& done = out.block_->size; done < count; ++done)
            ::new (static_cast<void*>(items + done)) T(take());
        return out;
    }

    std::size_t size() const noexcept { return block_ ? block_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    T* begin() noexcept { return block_ ? items() : nullptr; }
    T* end() noexcept { return begin() + size(); }
    const T* begin() const noexcept { return block_ ? items() : nullptr; }
    const T* end() const noexcept { return begin() + size(); }
    T* data() noexcept { return begin(); }
    const T* data() const noexcept { return begin(); }
    T& operator[](std::size_t i) noexcept { return begin()[i]; }
    const T& operator[](std::size_t i) const noexcept { return begin()[i]; }
    T& front() noexcept { return *begin(); }
    const T& front() const noexcept { return *begin(); }
    T& back() noexcept { return end()[-1]; }
    const T& back() const noexcept { return end()[-1]; }

    friend bool operator==(const MDArray& a, const MDArray& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block {
        std::size_t size;  // the elements made so far, all of them once the list is whole
    };
    // The elements follow the count; alignof(Block) keeps them aligned.
    static constexpr std::size_t kItems = sizeof(Block);

    T* items() const noexcept { return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(block_) + kItems)); }
    void allocate(std::size_t count) {
        static_assert(alignof(T) <= alignof(Block));
        if (count > (std::numeric_limits<std::size_t>::max() - kItems) / sizeof(T)) throw std::bad_array_new_length();
        block_ = ::new (::operator new(kItems + count * sizeof(T))) Block{0};
    }
    template <class It> void fill(std::size_t count, It first, bool move) {
        *this = made(count, [&]() -> T {
            if (move) return std::move(*first++);
            return *first++;
        });
    }
    void release() noexcept {
        if (!block_) return;
        std::destroy_n(items(), block_->size);
        ::operator delete(block_);
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

}  // namespace quillmere::core
