/*
 * Pins down how prioritize job documents are read from JSON and written back. Most tests build a
 * small text, decode it through wire::decode, and then compare the fields, the re-encoded text or
 * the key path carried by the CoreError. Encoded output is compared as an exact string, so the
 * expected texts list their keys in alphabetical order and hold no whitespace.
 */
#include "core/documents/Paths.h"
#include "core/documents/Prioritize.h"

#include "core/documents/tests/CoreErrorMatchers.h"

#include <gtest/gtest.h>

using namespace quillmere::core;
using quillmere::core::test::atKeyPath;
using quillmere::core::test::throwsAtKeyPath;
using quillmere::core::test::ThrowsCode;

namespace {
// Holds neither braces nor a trailing comma, so whatever is passed to job() has to begin with its
// own comma.
const std::string base = R"("id":"01J","created_at":5)";

// Lets the decoder's CoreError pass through, which the failure checks below depend on.
PrioritizeJobDoc job(const std::string& members) { return wire::decode<PrioritizeJobDoc>("{" + base + members + "}"); }
}  // namespace

TEST(PrioritizeJobState, ReadingAliasesAndLiveness) {
    struct Case {
        std::string text;
        PrioritizeJobState state;
        bool live;
        std::string written;
    };
    // The provider_ spellings are read as queued and running but written as the plain words, so
    // reading and rewriting such a document changes its text. Matching is case sensitive:
    // "Running" becomes unknown, and unknown is not live.
    const std::vector<Case> cases = {
        {"queued", PrioritizeJobState::queued, true, "queued"},
        {"provider_queued", PrioritizeJobState::queued, true, "queued"},
        {"running", PrioritizeJobState::running, true, "running"},
        {"provider_running", PrioritizeJobState::running, true, "running"},
        {"done", PrioritizeJobState::done, false, "done"},
        {"failed", PrioritizeJobState::failed, false, "failed"},
        {"cancelled", PrioritizeJobState::unknown, false, "unknown"},
        {"Running", PrioritizeJobState::unknown, false, "unknown"},
    };
    for (const Case& c : cases) {
        PrioritizeJobDoc doc = job(R"(,"state":")" + c.text + "\"");
        EXPECT_EQ(doc.state, c.state) << c.text;
        EXPECT_EQ(isLive(doc.state), c.live) << c.text;
        EXPECT_EQ(wire::encode(doc), R"({"created_at":5,"id":"01J","state":")" + c.written + "\"}");
    }
    // The alias is accepted only when a document is decoded. fromString gives nothing for the same
    // text, while "unknown" is a name it does accept.
    EXPECT_EQ(fromString<PrioritizeJobState>("provider_queued"), std::nullopt);
    EXPECT_EQ(fromString<PrioritizeJobState>("unknown"), PrioritizeJobState::unknown);
    // Only unfamiliar texts fall back to unknown; a state that is not a string still fails.
    EXPECT_THROW(job(R"(,"state":3)"), CoreError);
}

TEST(PrioritizeOptions, LenientMembersStrictShape) {
    struct Case {
        std::string options;
        PrioritizeOptions expected;
        std::string written;
    };
    // A subtasks value that is not a boolean reads as false, even 1 or "yes". A target that is not
    // a usable whole number reads as none: "5" is a string, 5.5 has a fraction and 1e30 is beyond
    // a 64-bit integer. On writing, subtasks is present even when false, while a missing target is
    // left out.
    const std::vector<Case> cases = {
        {R"({"subtasks":"yes","target":"5"})", {false, std::nullopt}, R"({"subtasks":false})"},
        {R"({})", {false, std::nullopt}, R"({"subtasks":false})"},
        {R"({"subtasks":true,"target":5})", {true, 5}, R"({"subtasks":true,"target":5})"},
        {R"({"subtasks":null,"target":5.5})", {false, std::nullopt}, R"({"subtasks":false})"},
        {R"({"subtasks":1,"target":1e30})", {false, std::nullopt}, R"({"subtasks":false})"},
    };
    for (const Case& c : cases) {
        PrioritizeJobDoc doc = job(R"(,"state":"done","options":)" + c.options);
        // Stops the test here if options is empty, because the lines below dereference it.
        ASSERT_TRUE(doc.options) << c.options;
        EXPECT_EQ(*doc.options, c.expected) << c.options;
        EXPECT_EQ(wire::encode(*doc.options), c.written);
    }
    // The leniency covers the members only. The options value itself has to be an object.
    EXPECT_THAT(
        [] { job(R"(,"state":"done","options":3)"); }, ThrowsCode(CoreError::Code::typeMismatch, atKeyPath("options")))
        << "options as a number read";
}

TEST(PrioritizeJobDoc, RequiredKeysAndNestedFailures) {
    struct Case {
        std::string bytes;
        std::string path;
    };
    // Each text is broken in one place and the path must name that place, with array indexes
    // counted from zero. In the log row the first entry is good and the second has "2" as a
    // string, which gives log[1].t.
    const std::vector<Case> cases = {
        {R"({"id":"j","state":"done"})", "created_at"},
        {R"({"created_at":1,"state":"done"})", "id"},
        {R"({"id":"j","created_at":1})", "state"},
        {R"({"id":"j","created_at":1,"state":"done","record":{"summary":{"groups":[],"moved":1,"audio":0}}})",
            "record.summary.skipped"},
        {R"({"id":"j","created_at":1,"state":"done","record":{"created":[{"id":"g","title":"t"}]}})",
            "record.created[0].members"},
        {R"({"id":"j","created_at":1,"state":"done","log":[{"t":1,"text":"a"},{"t":"2","text":"b"}]})", "log[1].t"},
        {R"({"id":"j","created_at":1,"state":"done","record":{"runs":[{"task_id":"t"}]}})", "record.runs[0].run_id"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT([&] { wire::decode<PrioritizeJobDoc>(c.bytes); }, throwsAtKeyPath(c.path)) << c.bytes;
    }
}

TEST(PrioritizeJobDoc, RoundTrip) {
    PrioritizeJobDoc minimal = job(R"(,"state":"queued")");
    // Members not named here take their defaults, so this also fails if decoding fills in
    // something for a key the text lacks.
    EXPECT_EQ(minimal, (PrioritizeJobDoc{.id = "01J", .state = PrioritizeJobState::queued, .created_at = 5}));
    EXPECT_EQ(wire::encode(PrioritizeRecord{}), "{}");
    EXPECT_EQ(wire::decode<PrioritizeRecord>("{}"), PrioritizeRecord{});
    // An empty members array is accepted, though the table above shows that leaving the key out is
    // not.
    EXPECT_EQ(
        wire::decode<PrioritizeRecord>(R"({"created":[{"id":"g","title":"t","members":[]}]})").created->size(), 1u);
    // The braces go by declaration order: groups, moved 1, audio 2, skipped 3, then two optional
    // members. Reordering the struct would change what this compares.
    EXPECT_EQ(wire::decode<PrioritizeSummary>(R"({"groups":[],"moved":1,"audio":2,"skipped":3})"),
        (PrioritizeSummary{{}, 1, 2, 3, std::nullopt, std::nullopt}));

    // A member set here but lost or mixed up in coding makes the comparison below fail. The second
    // before entry and the second log line leave their last member empty, so both forms are
    // covered.
    PrioritizeJobDoc full{
        .id = "j1",
        .owner = "u",
        .state = PrioritizeJobState::done,
        .options = PrioritizeOptions{true, 10},
        .created_at = 1,
        .claimed_by = "worker",
        .started_at = 2,
        .finished_at = 3,
        .error = "e",
        .record = PrioritizeRecord{.before = std::vector<PrioritizeRecord::Before>{{"t1", "a0", 9},
                                       {"t2", "a1", std::nullopt}},
            .created = std::vector<PrioritizeRecord::Created>{{"g1", "Now", {"t1"}}},
            .completed = std::vector<std::string>{"t3"},
            .moved = std::vector<std::string>{"t1", "t2"},
            .runs = std::vector<PrioritizeRecord::RunRef>{{"t1", "r1"}},
            .audio = std::vector<std::string>{"a"},
            .summary = PrioritizeSummary{{{"Now", 1}}, 2, 1, 0, PrioritizeSummary::Target{10, 8}, 1}},
        .undone_at = 4,
        .log = std::vector<PrioritizeLogLine>{{1, "start", "calm"}, {2, "end", std::nullopt}},
    };
    std::string bytes = wire::encode(full);
    EXPECT_EQ(wire::decode<PrioritizeJobDoc>(bytes), full);
    // Comparing the texts as well shows that a second encoding changes nothing.
    EXPECT_EQ(wire::encode(wire::decode<PrioritizeJobDoc>(bytes)), bytes);
    // Sets one number deep inside nested optionals to 9, where full has 10 and 8, to show that
    // equality compares their contents all the way down.
    PrioritizeJobDoc other = full;
    other.record->summary->target->reached = 9;
    EXPECT_NE(other, full);
    EXPECT_EQ(Paths::prioritizeJob("u", full.id), "users/u/prioritize_jobs/j1");
}
