/*
 * Checks the rules for files attached to a chat: the message for a single refused file, the limits
 * on a whole list, and the record made from the bytes. The problem function works on name, type
 * and size before a record exists. The valid function judges finished records against the user and
 * thread in their path, and matches compares a record with actual bytes.
 */
#include "core/orvo/OrvoChatFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmere::core;

namespace {

const std::string kName = "Choose a shorter filename without slashes or control characters.";
const std::string kType = "Choose an image, PDF, text, Markdown or CSV file.";
const std::string kEmpty = "That file is empty.";
const std::string kBig = "Each file can be up to 5 MB.";

TEST(OrvoChatFileProblem, Table) {
    struct Row {
        std::string name, mime;
        std::int64_t size;
        std::optional<std::string> problem;
    };
    // The name is checked first: a/b with a bad type and size 0 still reports the name. Its limit
    // is 255 bytes, not characters, so 254 letters and a two-byte é are too long. Types are
    // compared with case, and 5 MB means 5 * 1024 * 1024 = 5,242,880 bytes.
    const Row rows[] = {
        {"a.png", "image/png", 1, std::nullopt},
        {" ", "image/png", 1, kName},
        {"\n", "image/png", 1, kName},
        {std::string(255, 'a'), "image/png", 1, std::nullopt},
        {std::string(256, 'a'), "image/png", 1, kName},
        {std::string(127, 'a') + "\u00E9", "image/png", 1, std::nullopt},  // 129 bytes
        {std::string(254, 'a') + "\u00E9", "image/png", 1, kName},         // 256 bytes
        {"a/b", "image/png", 1, kName},
        {"a\\b", "image/png", 1, kName},
        {".", "image/png", 1, kName},
        {"..", "image/png", 1, kName},
        {"..a", "image/png", 1, std::nullopt},
        {"a\tb", "image/png", 1, kName},
        {"a\x7F", "image/png", 1, kName},
        {"a/b", "image/svg+xml", 0, kName},
        {"a", "image/JPEG", 1, kType},
        {"a", "image/svg+xml", 1, kType},
        {"a", "text/csv", 0, kEmpty},
        {"a", "text/csv", -1, kEmpty},
        {"a", "application/pdf", 5'242'880, std::nullopt},
        {"a", "application/pdf", 5'242'881, kBig},
    };
    for (const auto& row : rows)
        EXPECT_EQ(OrvoChatFile::problem(row.name, row.mime, row.size), row.problem) << row.name;
}

class OrvoChatFileList : public ::testing::Test {
protected:
    // Writes n as two hex digits, so n must stay between 0 and 255. The std::string(1, ...)
    // matters: adding a char straight to a literal would move the pointer.
    static std::string id(int n) {
        return "01HZY0000000000000000000" + std::string(1, "0123456789ABCDEF"[n / 16]) + "0123456789ABCDEF"[n % 16];
    }
    // The record is made from one byte and its size is overwritten afterwards. This works because
    // valid gets no bytes to compare with, and it spares the test megabytes of data.
    static OrvoChatFile file(int n, std::string mime, std::int64_t size) {
        const std::uint8_t byte = 1;
        OrvoChatFile f = OrvoChatFile::make(
            id(n), "f" + std::to_string(n), std::move(mime), std::span(&byte, 1), "users/u1/attachments/t1/" + id(n));
        f.size = size;
        return f;
    }
    static bool valid(const std::vector<OrvoChatFile>& files) { return OrvoChatFile::valid(files, "u1", "t1"); }
};

TEST_F(OrvoChatFileList, Sums) {
    EXPECT_FALSE(valid({}));
    EXPECT_TRUE(valid({file(1, "image/png", 10)}));
    // Two files of 5,242,880 bytes reach 10,485,760, which is allowed; the single byte of a third
    // is too much.
    EXPECT_TRUE(valid({file(1, "image/png", 5'242'880), file(2, "image/jpeg", 5'242'880)}));
    EXPECT_FALSE(valid({file(1, "image/png", 5'242'880), file(2, "image/jpeg", 5'242'880), file(3, "image/gif", 1)}));
    // Text has a tighter limit than images: 80,000 bytes in all are refused, 65,536 pass.
    EXPECT_FALSE(valid({file(1, "text/plain", 40'000), file(2, "text/plain", 40'000)}));
    EXPECT_TRUE(valid({file(1, "text/plain", 32'768), file(2, "text/markdown", 32'768)}));
    // Six files of one byte are far below the size limits, so the count alone refuses them. Five
    // pass.
    std::vector<OrvoChatFile> six;
    for (int i = 0; i < 6; ++i) six.push_back(file(i, "image/png", 1));
    EXPECT_FALSE(valid(six));
    six.pop_back();
    EXPECT_TRUE(valid(six));
    EXPECT_FALSE(valid({file(1, "image/png", 1), file(1, "image/png", 1)}));
}

TEST_F(OrvoChatFileList, RecordRules) {
    // Starts from a valid record and applies one change. The last expectation changes nothing and
    // shows that the refusals come from the changes.
    auto changed = [](auto&& change) {
        OrvoChatFile f = file(1, "image/png", 1);
        change(f);
        return OrvoChatFile::valid({f}, "u1", "t1");
    };
    EXPECT_FALSE(changed([](OrvoChatFile& f) { f.path = "users/u1/attachments/t2/" + f.id; }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) { f.path = "users/u2/attachments/t1/" + f.id; }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) { f.path += "/"; }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) {
        // The cast is needed because toupper is undefined for negative char values.
        for (char& c : f.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) { f.sha256.pop_back(); }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) {
        f.id[0] = '8';
        // The path is rebuilt from the changed id; otherwise the path rule would refuse the record
        // and hide the id rule.
        f.path = "users/u1/attachments/t1/" + f.id;
    }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) {
        f.id[5] = 'U';
        f.path = "users/u1/attachments/t1/" + f.id;
    }));
    EXPECT_FALSE(changed([](OrvoChatFile& f) { f.name = "a/b"; }));
    EXPECT_TRUE(changed([](OrvoChatFile&) {}));
}

TEST(OrvoChatFile, MadeFromBytesAndMatches) {
    const std::string text = "abc";
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const OrvoChatFile f = OrvoChatFile::make("id", "n", "text/plain", bytes, "p");
    EXPECT_EQ(f.size, 3);
    // The published SHA-256 test value for abc, in the lowercase form that valid asks for.
    EXPECT_EQ(f.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(f.matches(bytes));
    std::string other = "abd";
    // Same length but other content, so the size alone can't settle it; the next line has the
    // wrong length.
    EXPECT_FALSE(f.matches(std::span(reinterpret_cast<const std::uint8_t*>(other.data()), other.size())));
    EXPECT_FALSE(f.matches(bytes.first(2)));
    const std::string json = JSONEncoder::wire().encode(f);
    EXPECT_EQ(JSONDecoder::wire().decode<OrvoChatFile>(json), f);
}

}  // namespace
