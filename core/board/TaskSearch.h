#pragma once
// Ranking tasks against a typed text: which tasks match, how well, which stretches of each title to
// highlight and, for a match in the body, a one-line excerpt with its own highlights. Matching runs on
// folded text (case, accents, compatibility forms and a few punctuation marks folded away); every
// position handed back is a UTF-16 offset into the text the caller passed.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct Snippet {
    std::string text;
    std::vector<Span> ranges;  // offsets into `text`

    bool operator==(const Snippet&) const = default;
};

struct Hit {
    std::string id;
    double score = 0;
    std::vector<Span> titleRanges;  // offsets into the doc's title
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
    std::vector<Span> titleRanges;
    std::optional<std::u16string> snippetText{};
    std::vector<Span> snippetRanges;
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
    // What a query reads of every doc, kept apart from the folds so that it lies in two runs: the
    // vocabulary ids of all docs' words in doc order, and per doc where its ids start and how many its
    // title and body hold.
    struct DocWords {
        std::size_t at = 0;
        std::uint32_t title = 0;
        std::uint32_t body = 0;
        bool indexed = false;  // a doc without ids is matched word by word
        bool hasBody = false;
    };
    std::vector<std::uint32_t> ids_;
    // Beside each id, where its word starts in its field.
    std::vector<std::uint32_t> starts_;
    std::vector<DocWords> docWords_;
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
