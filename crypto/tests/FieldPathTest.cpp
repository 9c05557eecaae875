/*
 * Fixes the exact strings that name where an encrypted value lives, and the lists of field names
 * that are encrypted. The FieldPath builders join ids and a field name into a path, and
 * AccountCipher binds a sealed value to that path, so a value opens only where it was sealed.
 * Changing a pattern therefore makes values sealed under the old one fail to open. Ids are checked
 * while the path is built, because an id holding "/" could otherwise produce the path of a
 * different kind of record.
 */
#include "crypto/AccountCipher.h"
#include "crypto/CryptoError.h"
#include "crypto/DocumentId.h"
#include "crypto/FieldPath.h"

#include "testing/support/ThrowsCode.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quillmere::crypto {
namespace {

using quillmere::test::ThrowsCode;

using Code = CryptoError::Code;

// Ids and field names go in unescaped: dots inside an id stay ("u.1"), non-ASCII text stays, and
// integers are written in plain decimal with their sign, so an index of -1 after "b-" gives
// "b--1".
TEST(FieldPath, EveryBuilderGivesItsPattern) {
    struct Case {
        std::string built, expected;
    };
    // The builders run while this table is being filled, so one that throws ends the test before
    // the first comparison. storageObject hands its argument back unchanged, even "//not
    // bindable/", which breaks the path rules; it does not validate.
    const std::vector<Case> cases = {
        {FieldPath::user("U", "about_me"), "users/U.about_me"},
        {FieldPath::task("U", "T", "title"), "users/U/tasks/T.title"},
        {FieldPath::task("U", "T", "artifacts.tldr.text"), "users/U/tasks/T.artifacts.tldr.text"},
        {FieldPath::taskLabel("U", "T", 0), "users/U/tasks/T.labels.0"},
        {FieldPath::taskLabel("U", "T", 12), "users/U/tasks/T.labels.12"},
        {FieldPath::taskLabel("U", "T", -3), "users/U/tasks/T.labels.-3"},
        {FieldPath::taskLink("U", "T", "L", "url"), "users/U/tasks/T.links.L.url"},
        {FieldPath::taskWake("U", "T", "W", "note"), "users/U/tasks/T.wakes.W.note"},
        {FieldPath::taskAttachmentName("U", "T", "A"), "users/U/tasks/T.attachments.A.name"},
        {FieldPath::canvasUpdate("U", "T", "C"), "users/U/tasks/T/canvas_updates/C.u"},
        {FieldPath::run("U", "T", "R", "error"), "users/U/tasks/T/runs/R.error"},
        {FieldPath::runBackgroundAgent("U", "T", "R", "G", "prompt"),
            "users/U/tasks/T/runs/R.background.agents.G.prompt"},
        {FieldPath::item("U", "T", "R", "I", "tool_image.name"), "users/U/tasks/T/runs/R/items/I.tool_image.name"},
        {FieldPath::command("U", "T", "C", "output"), "users/U/tasks/T/commands/C.output"},
        {FieldPath::commandInput("U", "T", "C", "N"), "users/U/tasks/T/commands/C/inputs/N.data"},
        {FieldPath::message("U", "T"), "users/U/tasks/T.message"},
        {FieldPath::messageFile("U", "T"), "users/U/tasks/T.message_file"},
        {FieldPath::notification("U", "T"), "users/U/tasks/T.notification"},
        {FieldPath::shareTitle("U", "T", "S"), "users/U/tasks/T/shared/S.title"},
        {FieldPath::shareUpdate("U", "T", "S", "D"), "users/U/tasks/T/shared/S/updates/D.u"},
        {FieldPath::shareRestore("U", "T", "S", "R"), "users/U/tasks/T/shared/S/restore/R.u"},
        {FieldPath::storageObject("users/U/attachments/T/a.png"), "users/U/attachments/T/a.png"},
        {FieldPath::storageObject("//not bindable/"), "//not bindable/"},
        {FieldPath::task("u.1", "t-é", "x"), "users/u.1/tasks/t-é.x"},
        {WorkStoragePath::attachment("U", "T", "n.pdf"), "users/U/attachments/T/n.pdf"},
        {WorkStoragePath::asset("U", "T", "n.pdf"), WorkStoragePath::attachment("U", "T", "n.pdf")},
        {WorkStoragePath::toolImage("U", "a", "b", 7), "users/U/tool-images/a/b-7"},
        {WorkStoragePath::toolImage("U", "a", "b", -1), "users/U/tool-images/a/b--1"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

// A slash in an id could make two records share a path: task("U", "T/runs/R", "error") would spell
// "users/U/tasks/T/runs/R.error", the very string run("U", "T", "R", "error") gives. The refusal
// comes from the builder itself, as badPath, before any cipher is involved.
TEST(FieldPath, HostileIdsAreRefusedInEveryPosition) {
    // Each builder with one id replaced by the hostile value.
    const std::vector<std::function<std::string(std::string_view)>> builders = {
        [](auto x) { return FieldPath::user(x, "f"); },
        [](auto x) { return FieldPath::task(x, "T", "f"); },
        [](auto x) { return FieldPath::task("U", x, "f"); },
        [](auto x) { return FieldPath::taskLabel("U", x, 1); },
        [](auto x) { return FieldPath::taskLink("U", "T", x, "f"); },
        [](auto x) { return FieldPath::taskWake("U", "T", x, "f"); },
        [](auto x) { return FieldPath::taskAttachmentName("U", "T", x); },
        [](auto x) { return FieldPath::canvasUpdate("U", "T", x); },
        [](auto x) { return FieldPath::run("U", "T", x, "f"); },
        [](auto x) { return FieldPath::runBackgroundAgent("U", "T", x, "G", "f"); },
        [](auto x) { return FieldPath::runBackgroundAgent("U", "T", "R", x, "f"); },
        [](auto x) { return FieldPath::item("U", "T", x, "I", "f"); },
        [](auto x) { return FieldPath::item("U", "T", "R", x, "f"); },
        [](auto x) { return FieldPath::command("U", "T", x, "f"); },
        [](auto x) { return FieldPath::commandInput("U", "T", x, "N"); },
        [](auto x) { return FieldPath::commandInput("U", "T", "C", x); },
        [](auto x) { return FieldPath::message(x, "T"); },
        [](auto x) { return FieldPath::messageFile("U", x); },
        [](auto x) { return FieldPath::notification("U", x); },
        [](auto x) { return FieldPath::shareTitle("U", "T", x); },
        [](auto x) { return FieldPath::shareUpdate("U", "T", x, "D"); },
        [](auto x) { return FieldPath::shareUpdate("U", "T", "S", x); },
        [](auto x) { return FieldPath::shareRestore("U", "T", "S", x); },
    };
    // The loop variable is a std::string, so each literal is converted and stays alive while the
    // builders see it through a string_view. The values cover an empty id, the two dot names, and
    // a slash alone, leading into another name, inside and at the end.
    for (const std::string hostile : {"", ".", "..", "a/b", "/", "../other", "x/"}) {
        for (std::size_t i = 0; i < builders.size(); ++i) {
            // The message gives the builder's position in the list above, since the lambdas have
            // no names to print.
            EXPECT_THAT([&] { builders[i](hostile); }, ThrowsCode(Code::badPath))
                << "builder " << i << " id '" << hostile << "'";
        }
    }
    // Dots are a problem only when they are the whole id, as "." or "..". Three dots, a dot at
    // either end and a space are all accepted.
    for (std::string_view fine : {"...", ".a", "a.", "a b", "01HZX"}) EXPECT_TRUE(isValidDocumentId(fine)) << fine;
}

// Ties the builders to the cipher: the same arguments must rebuild the same path for a value to
// open, and changing one id must make it fail.
TEST(FieldPath, BuiltPathsBindAndKeepValuesApart) {
    const AccountCipher cipher = AccountCipher::generate();
    // The string_view cast picks the text overload of encryptField, which returns the sealed value
    // as a string; the decryptField calls below cast for the same reason.
    const std::string sealed = cipher.encryptField(FieldPath::task("U", "T", "title"), std::string_view("A"));
    EXPECT_EQ(cipher.decryptField(FieldPath::task("U", "T", "title"), std::string_view(sealed)), "A");
    // A wrong path is reported as authFailed, just as a damaged value would be, so the code alone
    // does not tell the two apart.
    EXPECT_THAT([&] { cipher.decryptField(FieldPath::task("U", "T2", "title"), std::string_view(sealed)); },
        ThrowsCode(Code::authFailed))
        << "opened at another task's path";
}

// Compares order as well as content, so moving a name within a list fails as surely as adding or
// dropping one.
TEST(EncryptedFields, CatalogueInItsOrder) {
    using Names = std::vector<std::string_view>;
    // Copies a list of any container type into one vector type, which lets lists of different
    // lengths sit in a single table. The views refer to the characters of the original lists.
    auto names = [](const auto& list) { return Names(list.begin(), list.end()); };
    struct Case {
        const char* list;
        Names actual, expected;
    };
    // These are the names given to the builders as the field argument, dots included, as with
    // "artifacts.tldr.text". Where a builder takes no field argument, the name matches the ending
    // it writes itself: "name" for taskAttachmentName, "u" for canvasUpdate and "data" for
    // commandInput.
    const std::vector<Case> cases = {
        {"task", names(EncryptedFields::task),
            {"title", "status_label", "artifacts.tldr.text", "canvas_text", "share.key"}},
        {"taskLink", names(EncryptedFields::taskLink), {"title", "url"}},
        {"taskWake", names(EncryptedFields::taskWake), {"reason", "note"}},
        {"taskAttachment", names(EncryptedFields::taskAttachment), {"name"}},
        {"canvasUpdate", names(EncryptedFields::canvasUpdate), {"u"}},
        {"run", names(EncryptedFields::run), {"activity", "error", "signed_off_note"}},
        {"runBackgroundAgent", names(EncryptedFields::runBackgroundAgent),
            {"description", "activity", "prompt", "note"}},
        {"item", names(EncryptedFields::item),
            {"text", "title", "input_preview", "output", "takeaway", "agent_desc", "agent_activity", "agent_result",
                "approval_input", "decision_reason", "question", "answer", "tool_image.name", "memory_before",
                "memory_removed"}},
        {"user", names(EncryptedFields::user), {"about_me", "memory"}},
        {"command", names(EncryptedFields::command), {"command", "output"}},
        {"commandInput", names(EncryptedFields::commandInput), {"data"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.list;
    // The placeholder is compared as an exact string, capital letter included.
    EXPECT_EQ(EncryptedFields::placeholder, "Encrypted");
}

}  // namespace
}  // namespace quillmere::crypto
