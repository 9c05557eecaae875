#pragma once
// Ranking tasks against a typed text: which tasks match, how well, which stretches of each title to
// highlight and, for a match in the body, a one-line excerpt with its own highlights. Matching runs on
// folded text (case, accents, compatibility forms and a few punctuation marks folded away); every
// position handed back is a UTF-16 offset into the text the caller passed.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board/LargeBlocks.h"

namespace quillmere::core {

namespace TaskSearch {

struct Doc {
    std::string id;
    std::string title;
    std::optional<std::string> text{};  // the body

    bool operator==(const Doc&) const = default;
};

// A half-open range [start, end) of UTF-16 offsets.
struct Span {
    std::int64_t start = 0;
    std::int64_t end = 0;

    Span() = default;
    Span(std::int64_t s, std::int64_t e) : start(s), end(e) { }
    bool operator==(const Span&) const = default;
};

// The stretches of one text to highlight, in order. A hit mostly highlights one or two, and those
// are held in place; a longer list moves to the heap. Reads like a vector of spans.
class Spans {
public:
    using value_type = Span;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Span&;
    using const_reference = const Span&;
    using iterator = Span*;
    using const_iterator = const Span*;

    Spans() = default;
    Spans(std::initializer_list<Span> spans) {
        reserve(spans.size());
        for (const Span& s : spans) push_back(s);
    }
    Spans(const Spans&) = default;
    Spans& operator=(const Spans&) = default;
    Spans(Spans&& other) noexcept : here_(other.here_), size_(other.size_), more_(std::move(other.more_)) {
        other.clear();
    }
    Spans& operator=(Spans&& other) noexcept {
        if (this != &other) {
            here_ = other.here_;
            size_ = other.size_;
            more_ = std::move(other.more_);
            other.clear();
        }
        return *this;
    }

    iterator begin() noexcept { return data(); }
    iterator end() noexcept { return data() + size_; }
    const_iterator begin() const noexcept { return data(); }
    const_iterator end() const noexcept { return data() + size_; }
    size_type size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    Span& operator[](size_type i) noexcept { return data()[i]; }
    const Span& operator[](size_type i) const noexcept { return data()[i]; }
    Span& back() noexcept { return data()[size_ - 1]; }

    void push_back(const Span& s) {
        if (size_ < kInPlace) {
            here_[size_] = s;
        } else {
            if (size_ == kInPlace) more_.assign(here_.begin(), here_.end());
            more_.push_back(s);
        }
        ++size_;
    }
    template <class... Args> Span& emplace_back(Args&&... args) {
        push_back(Span(std::forward<Args>(args)...));
        return back();
    }
    void reserve(size_type n) {
        if (n > kInPlace) more_.reserve(n);
    }
    // Keeps the first `n` spans; a longer size adds empty spans.
    void resize(size_type n) {
        if (n <= kInPlace) {
            if (size_ > kInPlace)
                std::copy(more_.begin(), more_.begin() + static_cast<difference_type>(n), here_.begin());
            for (size_type i = std::min(size_, n); i < n; ++i) here_[i] = Span();
            more_.clear();
        } else {
            if (size_ <= kInPlace) more_.assign(here_.begin(), here_.begin() + static_cast<difference_type>(size_));
            more_.resize(n);
        }
        size_ = n;
    }
    void clear() noexcept {
        size_ = 0;
        more_.clear();
    }

    friend bool operator==(const Spans& a, const Spans& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    static constexpr size_type kInPlace = 2;
    Span* data() noexcept { return size_ <= kInPlace ? here_.data() : more_.data(); }
    const Span* data() const noexcept { return size_ <= kInPlace ? here_.data() : more_.data(); }

    std::array<Span, kInPlace> here_{};
    size_type size_ = 0;
    std::vector<Span> more_;  // every span, once there are more than fit in place
};

struct Snippet {
    std::string text;
    Spans ranges;  // offsets into `text`

    bool operator==(const Snippet&) const = default;
};

struct Hit {
    std::string id;
    double score = 0;
    Spans titleRanges;  // offsets into the doc's title
    std::optional<Snippet> snippet{};

    bool operator==(const Hit&) const = default;
};

// The matching docs, best first; equal scores keep their input order. A query without any token
// gives every doc with score 0.
std::vector<Hit> search(std::string_view query, const std::vector<Doc>& docs);

// The same on UTF-16 texts as they are, lone surrogates included; snippet texts are UTF-16 too.
struct UnitDoc {
    std::string id;
    std::u16string title;
    std::optional<std::u16string> text{};
};
struct UnitHit {
    std::string id;
    double score = 0;
    Spans titleRanges;
    std::optional<std::u16string> snippetText{};
    Spans snippetRanges;
};
std::vector<UnitHit> searchUnits(std::u16string_view query, const std::vector<UnitDoc>& docs);

// The folded docs of a board kept between searches, so that a query folds only itself. A doc is
// folded again only when it changed; search() answers exactly what the free search() answers for
// the same docs in the same order.
//
// The words of all docs share one vocabulary, so a query matches each of its tokens once against
// every distinct word and then reads each doc's words as lookups in that table.
class Index {
public:
    struct Entry {
        Doc doc;
        // Changes whenever the task does (its update time, say).
        std::int64_t revision = 0;
    };

    // The most bytes a query's table of token-against-word matches may take; a query whose table
    // would be larger matches its tokens in turns.
    static constexpr std::size_t defaultTableLimit = std::size_t{16} << 20;

    explicit Index(std::size_t tableLimit = defaultTableLimit);
    ~Index();
    Index(Index&&) noexcept;
    Index& operator=(Index&&) noexcept;

    // Takes the board's docs, in search order, after a change.
    void update(std::vector<Entry> entries);
    std::vector<Hit> search(std::string_view query) const;
    // How many docs the last update had to fold.
    std::size_t lastFolded() const noexcept { return lastFolded_; }
    // The distinct words the vocabulary holds, those no doc uses any more included: at most twice the
    // distinct words of the docs.
    std::size_t vocabularySize() const noexcept;

private:
    struct Folds;
    struct Vocabulary;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<Folds>> folds_;
    std::unique_ptr<Vocabulary> vocabulary_;
    struct Stores;
    std::unique_ptr<Stores> stores_;
    struct SearchBuffers;
    std::unique_ptr<SearchBuffers> buffers_;
    // The runs below grow with the board's words, and a query reads a little of each doc's part.
    template <class T> using Store = std::vector<T, LargeBlockAllocator<T>>;
    // What a query reads of every doc, kept apart from the folds so that it lies in two runs: the
    // vocabulary ids of all docs' words in doc order, and per doc where its ids start and how many its
    // title and body hold.
    struct DocWords {
        std::size_t at = 0;
        std::uint32_t title = 0;
        std::uint32_t body = 0;
        // Where the doc's distinct words start, and how many its title and body hold.
        std::size_t distinctAt = 0;
        std::uint32_t distinctTitle = 0;
        std::uint32_t distinctBody = 0;
        bool indexed = false;  // a doc without ids is matched word by word
        bool hasBody = false;
    };
    Store<std::uint32_t> ids_;
    // Beside each id, where its word starts in its field.
    Store<std::uint32_t> starts_;
    // Per field, each distinct id once with the index and the start of its first word there, in the
    // order first met: a token's best word in a field is found among its distinct words, so a long body
    // is not read to its end for every token of every query, and its hit is built from them.
    Store<std::uint32_t> distinctIds_;
    Store<std::uint32_t> distinctFirst_;
    Store<std::uint32_t> distinctStarts_;
    Store<DocWords> docWords_;
    std::size_t tableLimit_ = defaultTableLimit;
    std::size_t lastFolded_ = 0;
};

// The folded units matching runs on, and for each the UTF-16 offsets where its source character
// starts and ends. foldedText() lower-cases ASCII directly; foldedTextThroughUnicode() takes every
// character, ASCII too, through the punctuation table, compatibility decomposition, mark removal and
// lower-casing, and is what the direct path must agree with.
struct FoldedText {
    std::u16string units;
    std::vector<std::int64_t> origin;
    std::vector<std::int64_t> originEnd;

    bool operator==(const FoldedText&) const = default;
};
FoldedText foldedText(std::u16string_view text);
FoldedText foldedTextThroughUnicode(std::u16string_view text);

// The optimal-string-alignment distance of two folded words when it is at most `bound`, else none.
// boundedDistance() settles a bound of one without the table, which boundedDistanceByTable() always
// fills (keeping three rows and stopping when a whole row exceeds the bound).
std::optional<int> boundedDistance(std::u16string_view a, std::u16string_view b, int bound);
std::optional<int> boundedDistanceByTable(std::u16string_view a, std::u16string_view b, int bound);

// Puts each doc's creation text (trimmed) in front of its body, unless it is empty or equals the title.
std::vector<Doc> foldingCreations(const std::vector<Doc>& docs, const std::map<std::string, std::string>& creations);

}  // namespace TaskSearch

}  // namespace quillmere::core
