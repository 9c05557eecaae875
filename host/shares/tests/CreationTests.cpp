// The creation record: its JSON, the rules a record must meet before it is stored, and its canvas node.

#include "host/shares/Creation.h"

#include "core/documents/CoreError.h"
#include "testing/support/ThrowsCode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillmere::host {
namespace {

using test::ThrowsCode;
using Code = HostError::Code;

// One shared picture as a studio creation.
Creation studio() {
    // The smallest valid studio record and the base of most cases below: one kept version that is
    // also the current one and has an asset. Parent, model, pages, edits and pending are left
    // unset, which the JSON test relies on.
    Creation c;
    c.id = "creation-1";
    c.name = "Beach";
    c.type = "studio";
    c.current = "original";
    Creation::Version v;
    v.id = "original";
    v.name = "Original";
    v.kept = true;
    v.author = "you";
    v.kind = "picture";
    v.asset = "asset_1";
    c.versions = {v};
    return c;
}

// A further version that is valid by itself: it copies the original's kept flag, author and kind,
// and gets its own id and an asset derived from it ("v2" gives "asset-v2"). The parent must name a
// version that stands earlier in the list.
Creation::Version variant(const std::string& id, const std::string& parent) {
    Creation::Version v = studio().versions.front();
    v.id = id;
    v.name = "Variant";
    v.parent = parent;
    v.asset = "asset-" + id;
    return v;
}

// The smallest valid story: its one version has pages where a studio version has an asset.
Creation story() {
    Creation c;
    c.id = "story-1";
    c.name = "Trip";
    c.type = "story";
    c.current = "s1";
    Creation::Version v;
    v.id = "s1";
    v.name = "First";
    v.kept = true;
    v.author = "you";
    v.kind = "story";
    // Only the second page has an image and a sound. The cover test depends on this: it swaps the
    // pages to get a cover and leaves them in order to get none.
    v.pages = std::vector<Creation::Page>{
        {"p1", "Day one", std::nullopt, std::nullopt}, {"p2", "Day two", std::string("img-2"), std::string("snd-2")}};
    c.versions = {v};
    return c;
}

// The edit is switched on. The default id suits a record with a single edit; lists with more pass
// different ids, so that a repeated id is not what gets them refused.
Creation::Edit edit(const std::string& kind, double value, const std::string& id = "e1") {
    return {id, kind, value, true};
}

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Changes one thing at a time in a valid record and checks that validated() returns it or throws.
// A refusal does not say which rule was broken, so each change has to leave the other rules
// intact.
TEST(CreationRules, ValidatedPassesOrRefusesAsInvalid) {
    // A woman technologist: three code points joined into one user-perceived character.
    const std::string emoji = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB";
    // The change is applied to a copy of the record, so the table itself keeps the valid form.
    struct Case {
        const char* name;
        Creation record;
        std::function<void(Creation&)> change;
        bool passes;
    };
    const Case cases[] = {
        {"the one-version studio record", studio(), [](Creation&) {}, true},
        {"the story record", story(), [](Creation&) {}, true},
        {"id of 128 bytes", studio(), [](Creation& c) { c.id = std::string(128, 'a'); }, true},
        {"id of 129 bytes", studio(), [](Creation& c) { c.id = std::string(129, 'a'); }, false},
        {"empty id", studio(), [](Creation& c) { c.id.clear(); }, false},
        {"id with a full stop", studio(), [](Creation& c) { c.id = "a.b"; }, false},
        {"id with a slash", studio(), [](Creation& c) { c.id = "a/b"; }, false},
        {"id with a space", studio(), [](Creation& c) { c.id = "a b"; }, false},
        {"id with a non-ASCII letter", studio(), [](Creation& c) { c.id = "caf\xC3\xA9"; }, false},
        {"version id with a slash", studio(), [](Creation& c) { c.versions[0].id = c.current = "o/1"; }, false},
        {"asset with a full stop", studio(), [](Creation& c) { c.versions[0].asset = "a.png"; }, false},
        {"blank name", studio(), [](Creation& c) { c.name = " \n\t"; }, false},
        {"blank version name", studio(), [](Creation& c) { c.versions[0].name = "\n"; }, false},
        {"no versions", studio(), [](Creation& c) { c.versions.clear(); }, false},
        {"first version not kept", studio(),
            [](Creation& c) {
                // The second version is made current, because an original that is current and not
                // kept would also break the rule for the current version.
                c.versions.push_back(variant("v2", "original"));
                c.versions[0].kept = false;
                c.current = "v2";
            },
            false},
        {"current names no version", studio(), [](Creation& c) { c.current = "other"; }, false},
        {"current version not kept", studio(),
            [](Creation& c) {
                // The first version stays kept, so only the rule that the current version must be
                // kept is broken.
                c.versions.push_back(variant("v2", "original"));
                c.versions[1].kept = false;
                c.current = "v2";
            },
            false},
        {"a later version not kept, current kept", studio(),
            [](Creation& c) {
                // Here the version that is not kept is neither the first nor the current one, and
                // such a version is allowed in a studio record. A story's version has to be kept.
                c.versions.push_back(variant("v2", "original"));
                c.versions[1].kept = false;
            },
            true},
        {"parent naming an earlier version", studio(),
            [](Creation& c) { c.versions.push_back(variant("v2", "original")); }, true},
        {"parent naming a later version", studio(),
            [](Creation& c) {
                // Both parents exist in the record, but v3 stands after v2. A parent has to come
                // earlier in the list, which also rules out circles of parents.
                c.versions.push_back(variant("v2", "v3"));
                c.versions.push_back(variant("v3", "original"));
            },
            false},
        {"parent naming itself", studio(), [](Creation& c) { c.versions.push_back(variant("v2", "v2")); }, false},
        {"two versions with one id", studio(),
            [](Creation& c) { c.versions.push_back(variant("original", "original")); }, false},
        {"studio version without asset", studio(), [](Creation& c) { c.versions[0].asset.reset(); }, false},
        {"studio version with pages", studio(),
            [](Creation& c) {
                // The asset stays in place, so the pages are the only fault: a studio version has
                // an asset and no pages, a story version pages and no asset.
                c.versions[0].pages = std::vector<Creation::Page>{{"p1", "t", {}, {}}};
            },
            false},
        {"studio version of a story kind", studio(), [](Creation& c) { c.versions[0].kind = "story"; }, false},
        {"studio loop", studio(), [](Creation& c) { c.versions[0].kind = "loop"; }, true},
        {"story version with asset", story(), [](Creation& c) { c.versions[0].asset = "a1"; }, false},
        {"story version not kept", story(), [](Creation& c) { c.versions[0].kept = false; }, false},
        {"story version with empty pages", story(), [](Creation& c) { c.versions[0].pages->clear(); }, false},
        {"story version without pages", story(), [](Creation& c) { c.versions[0].pages.reset(); }, false},
        {"story version of a studio kind", story(), [](Creation& c) { c.versions[0].kind = "picture"; }, false},
        {"story cards", story(), [](Creation& c) { c.versions[0].kind = "cards"; }, true},
        {"repeated page ids", story(), [](Creation& c) { (*c.versions[0].pages)[1].id = "p1"; }, false},
        {"page id with a full stop", story(), [](Creation& c) { (*c.versions[0].pages)[0].id = "p.1"; }, false},
        {"page image with a slash", story(), [](Creation& c) { (*c.versions[0].pages)[1].image = "i/2"; }, false},
        {"page audio empty", story(), [](Creation& c) { (*c.versions[0].pages)[1].audio = ""; }, false},
        {"another type", studio(), [](Creation& c) { c.type = "album"; }, false},
        {"empty edits on studio", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{}; }, true},
        {"empty edits on story", story(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{}; }, false},
        {"three edits", studio(),
            [](Creation& c) {
                // One edit of each kind, at the edge of what passes: light takes 50 but not 49.9,
                // and color takes 150 but not 150.5. Crop is no plain range, since 1.2 is refused
                // although 0.8 and 1.5 pass.
                c.edits = std::vector<Creation::Edit>{
                    edit("crop", 0.8, "e1"), edit("light", 50, "e2"), edit("color", 150, "e3")};
            },
            true},
        {"four edits", studio(),
            [](Creation& c) {
                // There are three edit kinds and each may occur once, so a fourth edit has to
                // repeat one; here it is crop.
                c.edits = std::vector<Creation::Edit>{
                    edit("crop", 1, "e1"), edit("light", 100, "e2"), edit("color", 100, "e3"), edit("crop", 1.5, "e4")};
            },
            false},
        {"two light edits", studio(),
            [](Creation& c) {
                // The ids differ and both values are in range, so the repeated kind is the reason
                // for the refusal.
                c.edits = std::vector<Creation::Edit>{edit("light", 100, "e1"), edit("light", 120, "e2")};
            },
            false},
        {"crop 1.2", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("crop", 1.2)}; }, false},
        {"crop 1.5", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("crop", 1.5)}; }, true},
        {"color 150", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("color", 150)}; }, true},
        {"color 150.5", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("color", 150.5)}; },
            false},
        {"light 49.9", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("light", 49.9)}; },
            false},
        {"another edit kind", studio(), [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("blur", 100)}; },
            false},
        {"edit id with a space", studio(),
            [](Creation& c) { c.edits = std::vector<Creation::Edit>{edit("light", 100, "e 1")}; }, false},
        {"model of 40 emoji", studio(), [&](Creation& c) { c.versions[0].model = repeated(emoji, 40); }, true},
        {"model of 41 emoji", studio(), [&](Creation& c) { c.versions[0].model = repeated(emoji, 41); }, false},
        {"model of 41 emoji on a later version", studio(),
            [&](Creation& c) {
                // The limit on the model's name holds for every version, so a check of the first
                // or current one alone would let this through.
                c.versions.push_back(variant("v2", "original"));
                c.versions[1].model = repeated(emoji, 41);
            },
            false},
    };
    for (const Case& c : cases) {
        // A fresh copy, because the table is constant and the change works in place.
        Creation record = c.record;
        c.change(record);
        if (c.passes) {
            // A record that passes comes back unchanged: nothing is trimmed, reordered or filled
            // in.
            EXPECT_EQ(record.validated(), record) << c.name;
        } else {
            EXPECT_THAT([&] { record.validated(); }, ThrowsCode(Code::creationInvalid)) << c.name;
        }
    }
}

TEST(CreationNode, CoverComesFromTheAssetOrTheFirstPageImage) {
    // The node carries the creation's type, id and name, with cover and kind taken from the
    // current version. For a picture the cover is its asset.
    EXPECT_EQ(studio().node(), (Creation::Node{"studio", {"creation-1", "Beach", "asset_1", "picture"}}));

    Creation withCover = story();
    // After the swap the page with the image "img-2" stands first, and so it gives the cover.
    std::swap((*withCover.versions[0].pages)[0], (*withCover.versions[0].pages)[1]);
    EXPECT_EQ(withCover.node().attrs.cover, "img-2");

    // The first page has no image, so a later page's does not count.
    EXPECT_EQ(story().node(), (Creation::Node{"story", {"story-1", "Trip", "", "story"}}));

    // With no image on any page the cover is an empty text, as it is when only the first page
    // lacks one.
    Creation noImages = story();
    for (auto& page : *noImages.versions[0].pages) page.image.reset();
    EXPECT_EQ(noImages.node().attrs.cover, "");

    // The node of the current version, not the first.
    Creation two = studio();
    two.versions.push_back(variant("v2", "original"));
    // A kind that differs from the first version's makes it visible which version the node was
    // built from.
    two.versions[1].kind = "video";
    two.current = "v2";
    EXPECT_EQ(two.node().attrs.kind, "video");
    EXPECT_EQ(two.node().attrs.cover, "asset-v2");

    // Compared as parsed values, so the spacing of the written text does not matter.
    EXPECT_EQ(studio().node().json(),
        core::readWireJSON(
            R"({"type":"studio","attrs":{"id":"creation-1","name":"Beach","cover":"asset_1","kind":"picture"}})"));
}

TEST(CreationJSON, ReadsTheStoredFormAndWritesOptionalKeysOnlyWhenPresent) {
    // Holds every optional part the assertions look at, and leaves out the job's model and the
    // version's parent to show that they stay unset. "later" is a key the record does not know;
    // reading must pass over it and not fail, so that a stored record with additional keys can
    // still be opened.
    const std::string stored = R"({
        "id": "c1", "name": "N", "type": "studio", "current": "v1", "later": {"x": 1},
        "edits": [{"id": "e1", "kind": "crop", "value": 0.8, "on": false}],
        "pending": {"job": {"id": "j", "batch": "b", "parent": "v1", "source": "s", "kind": "k",
                            "variation": 3, "prompt": "p", "photos": ["a"], "author": "you",
                            "spot": {"x": 0.5, "y": 1, "r": 2}},
                    "resultKey": "rk", "poll": "pl"},
        "versions": [{"id": "v1", "name": "Original", "kept": true, "author": "you", "kind": "picture",
                      "asset": "a1", "model": "m"}]})";
    const Creation c = Creation::decode(stored);
    // Stops the test if the pending part was not read, since the next lines use it without asking
    // again.
    ASSERT_TRUE(c.pending);
    EXPECT_EQ(c.pending->job.variation, 3);
    // The whole numbers 1 and 2 in the text are accepted for fields that hold fractions.
    EXPECT_EQ(c.pending->job.spot, (Creation::Spot{0.5, 1, 2}));
    EXPECT_EQ(c.pending->job.model, std::nullopt);
    EXPECT_EQ(c.edits->front(), (Creation::Edit{"e1", "crop", 0.8, false}));
    EXPECT_EQ(c.versions.front().model, "m");
    EXPECT_EQ(c.versions.front().parent, std::nullopt);
    // Writing and reading again must give an equal record, which covers the pending job and the
    // edits as well as the versions.
    EXPECT_EQ(Creation::decode(c.encoded()), c);

    // Absent optional fields are left out, never written as null.
    const core::JSONValue written = core::readWireJSON(studio().encoded());
    // The exact comparison is what catches a null: a "parent" or "edits" key with a null value
    // would make the two sides differ.
    EXPECT_EQ(written, core::readWireJSON(R"({"id":"creation-1","name":"Beach","type":"studio","current":"original",
            "versions":[{"id":"original","name":"Original","kept":true,"author":"you","kind":"picture",
                         "asset":"asset_1"}]})"));
}

TEST(CreationJSON, RefusesMissingKeysWrongTypesAndVariationsOutsideTheRange) {
    // The job text ends right after "variation":, so each case adds its number and then "}}}",
    // which closes the job, the pending part and the record.
    const std::string job = R"({"id":"j","batch":"b","parent":"p","source":"s","kind":"k","prompt":"p",
        "photos":[],"author":"a","variation":)";
    const std::string head = R"({"id":"c","name":"n","type":"studio","current":"v","versions":[],"pending":{
        "resultKey":"r","poll":"p","job":)";
    // The variation must be a whole number that fits a signed 64-bit integer. 1.5 is not whole,
    // 9223372036854775808 is 2^63 and thus one too large, -1e19 is below -2^63, and the last is a
    // text.
    for (const std::string variation : {"1.5", "9223372036854775808", "-1e19", "1e300", "\"3\""})
        EXPECT_THROW(Creation::decode(head + job + variation + "}}}"), core::CoreError) << variation;
    // The lowest value that fits, -2^63, is still read exactly. The record has no versions, which
    // validated() would refuse, so decoding checks the shape only; a caller that needs the rules
    // must call validated() as well.
    EXPECT_EQ(Creation::decode(head + job + "-9223372036854775808}}}").pending->job.variation, INT64_MIN);

    // Each text has one fault: a missing key, a wrong type at the top or inside a version, or a
    // list where the record should be.
    for (const char* bad : {
             R"({"name":"n","type":"studio","current":"v","versions":[]})",           // no id
             R"({"id":"c","name":"n","type":"studio","current":"v"})",                // no versions
             R"({"id":"c","name":"n","type":"studio","current":"v","versions":{}})",  // versions not a list
             R"({"id":1,"name":"n","type":"studio","current":"v","versions":[]})",    // id not a text
             R"({"id":"c","name":"n","type":"studio","current":"v","versions":[{"id":"v","name":"o",
                 "kept":"yes","author":"a","kind":"picture"}]})",                     // kept not a Bool
             R"([])",
         })
        EXPECT_THROW(Creation::decode(bad), core::CoreError) << bad;
}

TEST(CreationIds, BlockIdTestsLookAtEveryByte) {
    EXPECT_TRUE(Creation::isValidId("Az09-_"));
    EXPECT_FALSE(Creation::isValidId(""));
    // The length is given because the text contains a zero byte; without it the string would end
    // after "a" and be a valid id.
    EXPECT_FALSE(Creation::isValidId(std::string("a\0b", 3)));
    // This test looks at characters only: an empty text has no bad one, and 200 letters pass. The
    // empty text and the length over 128 bytes are refused elsewhere, so it cannot stand in for
    // isValidId.
    EXPECT_FALSE(hasInvalidIdCharacter(""));
    EXPECT_FALSE(hasInvalidIdCharacter(std::string(200, 'x')));
    // The accented letter is two bytes in UTF-8, both outside ASCII. "+" and "=" are refused too,
    // so text in standard Base64 is not in general a valid id.
    for (const char* bad : {"a.b", "a/b", "a b", "\xC3\xA9", "a+b", "a=b", "a:b"})
        EXPECT_TRUE(hasInvalidIdCharacter(bad)) << bad;
}

}  // namespace
}  // namespace quillmere::host
