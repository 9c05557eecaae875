/*
 * Checks how an encrypted push payload becomes a readable title and body. PushPreview::open
 * screens the plain fields, asks a secret source for the account secret, then opens each sealed
 * field at a path built from the uid and task id. SealedTitle::opener does the same for titles
 * alone and can be kept for many tasks. A counting source shows when the secret is fetched.
 */
#include "work/PushPreview.h"

#include "work/tests/WorkTestSupport.h"

#include <gtest/gtest.h>

using namespace quillmere;
using namespace quillmere::work;
using namespace quillmere::work::test;
using core::JSONObject;

namespace {

// The source captures this object by pointer, so it must outlive the source. The secret is read at
// call time, which lets a test shorten or reset it beforehand.
struct CountingSecret {
    int calls = 0;
    std::optional<crypto::SecretBytes> secret = crypto::SecretBytes(crypto::ByteView(secretBytes(7)));
    SecretSource source() {
        return [this](std::string_view) {
            ++calls;
            return secret;
        };
    }
};

// The uid and task_id must match the paths the fields are sealed at; changing either alone makes
// the title unreadable.
JSONObject payload() {
    const auto cipher = accountCipher();
    return {{"enc", "1"}, {"uid", "u"}, {"task_id", "T"},
        {"title_enc", cipher->encryptField("users/u/tasks/T.title", std::string_view("Trip"))},
        {"body_enc", cipher->encryptField("users/u/tasks/T.notification", std::string_view("Done"))}};
}

TEST(PushPreview, OpensTitleAndBody) {
    CountingSecret secret;
    EXPECT_EQ(PushPreview::open(payload(), secret.source()), (PushPreview::Opened{"Trip", "Done"}));
    EXPECT_EQ(secret.calls, 1);
}

TEST(PushPreview, RefusedPayloads) {
    struct Case {
        std::string name;
        std::function<void(JSONObject&)> change;
        // Zero where the plain fields already rule the payload out, so the secret is never
        // fetched; one where only decryption can tell.
        int secretCalls;
    } cases[] = {
        {"enc 0", [](JSONObject& p) { p["enc"] = "0"; }, 0},
        {"enc missing", [](JSONObject& p) { p.erase("enc"); }, 0},
        {"enc a number", [](JSONObject& p) { p["enc"] = 1; }, 0},
        {"empty uid", [](JSONObject& p) { p["uid"] = ""; }, 0},
        {"empty task id", [](JSONObject& p) { p["task_id"] = ""; }, 0},
        {"no title", [](JSONObject& p) { p.erase("title_enc"); }, 0},
        {"title of another task", [](JSONObject& p) { p["task_id"] = "T2"; }, 1},
        {"damaged title", [](JSONObject& p) { p["title_enc"] = "AQID"; }, 1},
    };
    for (const auto& c : cases) {
        JSONObject p = payload();
        c.change(p);
        CountingSecret secret;
        EXPECT_EQ(PushPreview::open(p, secret.source()), std::nullopt) << c.name;
        EXPECT_EQ(secret.calls, c.secretCalls) << c.name;
    }
    CountingSecret shortSecret;
    // A 15-byte secret gives no preview rather than an exception, the same as no secret at all.
    shortSecret.secret = crypto::SecretBytes(crypto::ByteView(crypto::Bytes(15, 7)));
    EXPECT_EQ(PushPreview::open(payload(), shortSecret.source()), std::nullopt);
    CountingSecret none;
    none.secret.reset();
    EXPECT_EQ(PushPreview::open(payload(), none.source()), std::nullopt);
}

TEST(PushPreview, BodyThatDoesNotOpenGivesTheTitleAlone) {
    CountingSecret secret;
    JSONObject p = payload();
    // Right path but another key, so only the body fails and the title is still shown.
    p["body_enc"] = accountCipher(9)->encryptField("users/u/tasks/T.notification", std::string_view("x"));
    EXPECT_EQ(PushPreview::open(p, secret.source()), (PushPreview::Opened{"Trip", std::nullopt}));
    p.erase("body_enc");
    EXPECT_EQ(PushPreview::open(p, secret.source()), (PushPreview::Opened{"Trip", std::nullopt}));
}

TEST(SealedTitle, OpenerIsReusableAcrossTasks) {
    CountingSecret secret;
    auto opener = SealedTitle::opener("u", secret.source());
    ASSERT_TRUE(opener);
    const auto cipher = accountCipher();
    EXPECT_EQ((*opener)("T", cipher->encryptField("users/u/tasks/T.title", std::string_view("A"))), "A");
    EXPECT_EQ((*opener)("T2", cipher->encryptField("users/u/tasks/T2.title", std::string_view("B"))), "B");
    // Sealed for T but opened as T2: the path binding stops a title from appearing under another
    // task.
    EXPECT_EQ((*opener)("T2", cipher->encryptField("users/u/tasks/T.title", std::string_view("B"))), std::nullopt);
    EXPECT_EQ((*opener)("T", "damaged"), std::nullopt);
    // Four titles were tried with a single fetch, so the opener holds on to what it needs from the
    // secret.
    EXPECT_EQ(secret.calls, 1);
    CountingSecret unused;
    // An empty uid is refused before the source is asked.
    EXPECT_FALSE(SealedTitle::opener("", unused.source()));
    EXPECT_EQ(unused.calls, 0);
    CountingSecret none;
    none.secret.reset();
    EXPECT_FALSE(SealedTitle::opener("u", none.source()));
}

}  // namespace
