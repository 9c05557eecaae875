/*
 * Checks how raw bytes from the runtime become lines, and how a line is summed up for the log. The
 * reader keeps an unfinished tail between calls to feed, so the tests cut streams in various ways
 * and expect the same lines. The summary shows the event name and a few identifying keys, and a
 * line that is no event is reduced to its byte count.
 */
#include "host/core-link/CoreChannel.h"

#include <gtest/gtest.h>

using namespace quillmere::host;

TEST(CoreLineReader, CutsChunksIntoLinesWhateverTheChunking) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        std::vector<std::string> lines;
        // Bytes held back after the last chunk: "b" and then "c" without a line feed leave 2.
        qsizetype left;
    };
    const std::vector<Case> cases = {
        {"two events in one write", {"{\"event\":\"ready\"}\n{\"event\":\"idle\"}\n"},
            {"{\"event\":\"ready\"}", "{\"event\":\"idle\"}"}, 0},
        {"one event over three writes", {"{\"ev", "ent\":\"id", "le\"}\n"}, {"{\"event\":\"idle\"}"}, 0},
        {"tail waits for its line feed", {"a\nb", "c"}, {"a"}, 2},
        {"empty chunks change nothing", {"", "x", "", "\n"}, {"x"}, 0},
        {"empty and carriage-return lines are lines", {"\n\r\n"}, {"", "\r"}, 0},
    };
    for (const auto& c : cases) {
        CoreLineReader reader;
        std::vector<std::string> got;
        for (const auto& chunk : c.chunks)
            for (auto& line : reader.feed(chunk)) {
                EXPECT_FALSE(line.tooLong);
                got.push_back(line.text);
            }
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(reader.pending(), c.left) << c.name;
    }
}

TEST(CoreLineReader, InvalidUTF8BecomesReplacementCharacters) {
    CoreLineReader reader;
    // The literal is split because "b" is a hex digit and would be read as part of the escape
    // before it. The stray c3 lacks its second byte, so it is replaced too, and the quote after it
    // survives.
    const auto lines = reader.feed(QByteArray("{\"event\":\"ready\",\"core\":\"a\xff"
                                              "b\xc3\"}\n"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text,
        "{\"event\":\"ready\",\"core\":\"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD\"}");
}

TEST(CoreLineReader, LongLinesUpToTheLimitArriveWholeAndLongerOnesAreSkippedToTheirLineFeed) {
    struct Case {
        const char* name;
        std::size_t bodyBytes;
        std::size_t chunkBytes;
        bool kept;
    };
    const std::size_t limit = 64 * 1024;
    // The limit counts the line without its line feed: 65536 bytes pass, 65537 do not.
    const std::vector<Case> cases = {
        {"at the limit, many chunks", limit, 1000, true},
        {"just over, many chunks", limit + 1, 1000, false},
        {"far over, one chunk", 3 * limit, 3 * limit, false},
        {"far over, many chunks", 3 * limit, 4096, false},
    };
    for (const auto& c : cases) {
        CoreLineReader reader(limit);
        const std::string line(c.bodyBytes, 'x');
        // The short event behind the long line shows that reading resumes right after the line
        // feed.
        const std::string stream = line + "\n{\"event\":\"idle\"}\n";
        std::vector<CoreLine> got;
        for (size_t at = 0; at < stream.size(); at += c.chunkBytes)
            for (auto& l : reader.feed(QByteArray::fromStdString(stream.substr(at, c.chunkBytes)))) got.push_back(l);
        ASSERT_EQ(got.size(), 2u) << c.name;
        // A dropped line still arrives as an entry, without text but with its full length, so the
        // caller can log how much was lost.
        if (c.kept)
            EXPECT_EQ(got[0], (CoreLine{line, false, c.bodyBytes})) << c.name;
        else
            EXPECT_EQ(got[0], (CoreLine{{}, true, c.bodyBytes})) << c.name;
        EXPECT_EQ(got[1].text, "{\"event\":\"idle\"}") << c.name;
        EXPECT_LE(reader.pending(), static_cast<qsizetype>(limit + 1)) << c.name;
    }
}

TEST(CoreLineSummary, NamesTheEventAndItsIdentifyingKeysInFixedOrder) {
    struct Case {
        std::string line;
        std::string summary;
    };
    // The keys come in the summary's order, not the line's, so runId moves behind taskId, and the
    // title is left out. Arrays and objects are named by kind.
    const std::vector<Case> cases = {
        {R"({"runId":"r1","event":"running","taskId":"t1","title":"secret title"})",
            "<- core running taskId=t1 runId=r1"},
        {R"({"event":"ready","protocol":1,"core":"stub","id":7})", "<- core ready core=stub protocol=1 id=7"},
        {R"({"event":"idle"})", "<- core idle"},
        {R"({"event":"ready","taskId":[1],"id":{"a":1}})", "<- core ready taskId=<array> id=<object>"},
        {R"({"event":42})", "core said something that is not an event (12 bytes)"},
        {"[1,2]", "core said something that is not an event (5 bytes)"},
        {"\r", "core said something that is not an event (1 bytes)"},
        {"not json", "core said something that is not an event (8 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(coreLineSummary(c.line), c.summary) << c.line;
}

TEST(CoreLineSummary, ADeeplyNestedValueIsNamedNotWalked) {
    // 100,000 nested arrays: far below the line cap, far beyond any stack.
    const std::size_t depth = 100'000;
    // The line is about 200,000 bytes, so the length limit does not refuse it and the nesting
    // itself is put to the test.
    const std::string line = R"({"event":"ready","taskId":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    ASSERT_LT(line.size(), kMaxChannelLineBytes);
    EXPECT_EQ(coreLineSummary(line), "<- core ready taskId=<array>");
}

// A lone carriage return is not blank, so it is reported as a one-byte line that is no event.
TEST(CoreLineSummary, BlankMeansOnlySpacesAndTabs) {
    EXPECT_TRUE(isBlankLine(""));
    EXPECT_TRUE(isBlankLine(" \t "));
    EXPECT_FALSE(isBlankLine("\r"));
    EXPECT_FALSE(isBlankLine(" x "));
}
