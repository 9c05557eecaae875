/*
 * Compares the model colour table with a second copy kept as text, then checks the lookups built
 * on it. The text is parsed into rows of the same pair type the table holds, so whole entries can
 * be compared at once. The remaining tests cover the fallback for unknown names, the chat model
 * choices and the accent tones.
 */
#include "core/documents/ModelColours.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillmere::core {
namespace {

// The model colour table typed in again as text, one row per model: name, family, then the light and
// the dark tone sets (lead, secondary, pressedLead, pressedSecondary, crest, on).
constexpr const char* kTable = R"(
haiku claude 603767 A279A3 512959 926A93 EDCEEA FFFFFF EAB5EE 926A93 D8A5DD 825B83 FFEBFB 302131
sonnet claude 14487D 6289B5 003A6C 527AA5 C3D9F5 FFFFFF A4C9FF 527AA5 8EB8F4 426B95 E9F1FF 1B2636
opus claude 303D98 817ECC 202E8A 726EBB D6D3FF FFFFFF BCC3FF 726EBB A7B1FF 635FAB F2EEFF 222537
fable claude 523A7A 8E7DB6 442C6B 7F6EA6 DED1F6 FFFFFF D5BBFF 7F6EA6 C5A9F2 6F5F96 F6EDFF 2A2235
astra openai 594400 998545 483700 887638 FCF3DF FFFFFF E9C25B 887638 D7B24C 79672B FFFBFF 2E250C
sol openai 6E390F AC7C59 5D2B02 9B6D4B FFF1E9 FFFFFF FFB688 9B6D4B F1A572 8A5F3D FFFBFF 372112
terra openai 44492C 868871 373C20 767962 F6F3EC FFFFFF C5CAA4 767962 B4B994 676A54 FCFFDD 242811
luna openai 474747 868686 393939 777777 F3F3F3 FFFFFF C6C6C6 777777 B6B6B6 686868 FCFCFC 2E250C
neon gemini 004F53 009879 004043 00876B 00C8A0 FFFFFF 00DCE5 00876B 00CAD2 00765E 22FFCE 102A2B
carbon gemini 005323 6E9200 00431B 618200 91C000 FFFFFF 00E46E 618200 00D165 557200 BBF600 192A1B
hydrogen gemini 005143 009B41 004136 008A39 00CC58 FFFFFF 00DFBC 008A39 00CDAD 007931 68FF89 122A24
)";

// One parsed line of the text table; the name is kept apart from the pair because it is the key in
// the real table.
struct Row {
    std::string name;
    ModelColourPair pair;
};

// Reads by white space, so line breaks carry no meaning: each row must have exactly fourteen
// words. With one colour missing, the next row's name would be read as a number and later rows
// would shift.
std::vector<Row> transcribed() {
    std::vector<Row> rows;
    std::istringstream in(kTable);
    std::string name, family;
    while (in >> name >> family) {
        std::uint32_t v[12];
        for (auto& x : v) {
            std::string hex;
            in >> hex;
            x = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
        }
        // Values 0 to 5 fill the light set and 6 to 11 the dark one, so the column order of the
        // text must match the field order of the tone type.
        rows.push_back({name, {family, {v[0], v[1], v[2], v[3], v[4], v[5]}, {v[6], v[7], v[8], v[9], v[10], v[11]}}});
    }
    return rows;
}

TEST(ModelColours, TableMatchesTheTranscription) {
    const auto rows = transcribed();
    // A fixed count keeps the loop below from passing on an empty or shortened parse.
    ASSERT_EQ(rows.size(), 11u);
    std::vector<std::string> names;
    for (const auto& row : rows) {
        names.push_back(row.name);
        ASSERT_TRUE(ModelColours::all().contains(row.name)) << row.name;
        EXPECT_EQ(ModelColours::all().at(row.name), row.pair) << row.name;
        EXPECT_EQ(row.pair.light.on, 0xFFFFFFu) << row.name;
        // The two themes share this tone: for haiku both are 926A93. A change to one must be made
        // to the other.
        EXPECT_EQ(row.pair.dark.secondary, row.pair.light.pressedSecondary) << row.name;
    }
    // Names were collected in text order, so this fixes the sequence as well as the members. The
    // size check after it catches a model in the table that the text lacks.
    EXPECT_EQ(ModelColours::order(), names);
    EXPECT_EQ(ModelColours::all().size(), names.size());
}

// Names match exactly, so "Sonnet" falls back just as an absent, empty or unknown name does. The
// check that sonnet differs from opus shows that a known name does not take the fallback.
TEST(ModelColours, PairFallsBackToOpus) {
    const ModelColourPair& opus = ModelColours::all().at("opus");
    EXPECT_EQ(ModelColours::pair("sonnet"), ModelColours::all().at("sonnet"));
    EXPECT_EQ(ModelColours::pair("sonnet").family, "claude");
    EXPECT_NE(ModelColours::pair("sonnet"), opus);
    for (const std::optional<std::string>& name : {std::optional<std::string>(), std::optional<std::string>(""),
             std::optional<std::string>("Sonnet"), std::optional<std::string>("gpt")}) {
        EXPECT_EQ(ModelColours::pair(name), opus) << name.value_or("<absent>");
    }
}

TEST(ModelColours, OrvoChatModelsAndAccents) {
    const std::map<std::string, std::string> want = {
        {"claude", "haiku"}, {"codex", "luna"}, {"antigravity", "hydrogen"}};
    EXPECT_EQ(ModelColours::orvoChatModel(), want);
    // The values of the chat map are keys of the colour table; codex leads to luna, whose family
    // is openai.
    EXPECT_EQ(ModelColours::pair(ModelColours::orvoChatModel().at("codex")).family, "openai");
    EXPECT_EQ(ModelColours::leadFrom, 0.45);

    EXPECT_EQ(Accent::light, (AccentTones{0x1B62C6, 0x0054B3, 0xFFFFFF, 0xE1EFFF, 0xF4F8FF, 0xD9E4F0}));
    EXPECT_EQ(Accent::dark, (AccentTones{0x76A5FF, 0x9BBBFF, 0x001E49, 0x263551, 0x212631, 0x3B4B6C}));
    EXPECT_NE(Accent::light, Accent::dark);
}

}  // namespace
}  // namespace quillmere::core
