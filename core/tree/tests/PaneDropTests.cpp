/*
 * Checks the helpers behind dropping or carrying things between panes: task links, titles made
 * from text, file names and URLs, recognition of a user's stored attachments, and the choice of a
 * drop action. They are called with plain values and keep no state between calls. Parsers refuse
 * with an empty optional or false, while the title helpers cut or fall back to other text. Many
 * inputs differ from an accepted one in a single detail, so a failure points at one rule.
 */
#include <gtest/gtest.h>

#include "core/tree/PaneDrop.h"

using namespace quillmere::core;

TEST(PaneDrop, TaskLinks) {
    EXPECT_EQ(PaneDrop::taskLinkURL("abc"), "quillmere://task/abc");
    EXPECT_EQ(PaneDrop::taskId("quillmere://task/abc"), "abc");
    EXPECT_EQ(PaneDrop::taskId("quillmere://task/abc/"), "abc");
    EXPECT_EQ(PaneDrop::taskId("quillmere://task/%41bc"), "Abc");
    // The identifier must be a single non-empty path piece after decoding, which is why %2F is
    // refused like a plain slash. Scheme and host must match in case, and decoded control
    // characters and bytes that are not UTF-8, such as %FF, are refused too.
    for (const char* link :
        {"quillmere://task/", "quillmere://task///", "Quillmere://task/abc", "quillmere://tasks/abc",
            "quillmere://task/..%2Fx", "quillmere://task/..%2F..%2Fx", "quillmere://task/a/b", "quillmere://task/..",
            "quillmere://task/%00", "quillmere://task/a%0Ab", "quillmere://task/%FF", "Quillmere:", "not a link"}) {
        EXPECT_FALSE(PaneDrop::taskId(link)) << link;
    }
    EXPECT_EQ(PaneDrop::linkText("   "), "Untitled task");
    EXPECT_EQ(PaneDrop::linkText(" Plan trip\n"), "Plan trip");
    EXPECT_EQ(PaneDrop::replyLink("Plan trip", "42"), "\u201cPlan trip\u201d (quillmere://task/42)");
    // The second argument is the text already present and the first goes after it. A space joins
    // them unless the present text is empty or ends in a newline.
    EXPECT_EQ(PaneDrop::appending("x", ""), "x");
    EXPECT_EQ(PaneDrop::appending("x", "a\n"), "a\nx");
    EXPECT_EQ(PaneDrop::appending("x", "a"), "a x");
}

TEST(PaneDrop, TitleAndBody) {
    using TB = PaneDrop::TitleAndBody;
    EXPECT_EQ(
        PaneDrop::titleAndBody("## Plan the trip\r\nBook flights\nPack"), (TB{"Plan the trip", "Book flights\nPack"}));
    EXPECT_EQ(PaneDrop::titleAndBody("\n  \n1) Buy milk"), (TB{"Buy milk", std::nullopt}));
    EXPECT_EQ(PaneDrop::titleAndBody("- item"), (TB{"item", std::nullopt}));
    // The hash counts as a heading mark when a space follows it, so here it stays in the title.
    EXPECT_EQ(PaneDrop::titleAndBody("#word"), (TB{"#word", std::nullopt}));
    EXPECT_EQ(PaneDrop::titleAndBody(" \t\n"), (TB{"", std::nullopt}));
    // With no space to cut at, the title takes 120 characters and the body repeats the whole line,
    // so no text is lost.
    const std::string line(200, 'x');
    EXPECT_EQ(PaneDrop::titleAndBody(line), (TB{std::string(120, 'x') + "\u2026", line}));
    const std::string words = std::string(100, 'a') + " " + std::string(100, 'b');
    // The limit of 120 falls inside the second word, so the cut moves back to the space at index
    // 100.
    EXPECT_EQ(PaneDrop::titleAndBody(words).title, std::string(100, 'a') + "\u2026");

    EXPECT_EQ(PaneDrop::titleFromFileName("a_b_c.pdf"), "a b c");
    // Turning the underscore into a space would leave a blank title, so the full file name is
    // kept.
    EXPECT_EQ(PaneDrop::titleFromFileName("_.txt"), "_.txt");
    EXPECT_EQ(PaneDrop::titleFromURL("https://www.example.com/"), "example.com");
    EXPECT_EQ(PaneDrop::titleFromURL("https://example.com/a%20b"), "example.com/a b");
    // size() counts bytes: 120 ASCII characters plus 3 for the ellipsis in UTF-8 make 123.
    EXPECT_EQ(PaneDrop::titleFromURL("https://example.com/" + std::string(200, 'p')).size(),
        120 + std::string("\u2026").size());
}

TEST(PaneDrop, StoredAttachmentsNameTheCallersOwnFiles) {
    const std::string host = "storage.example.com";
    const std::string own = "https://storage.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2Ff.png?alt=media";
    EXPECT_TRUE(PaneDrop::isStoredAttachment(own, host, "u1"));
    // The path comes back decoded and without the query, and the task in it must match as well as
    // the user.
    EXPECT_EQ(PaneDrop::storedAttachmentPath(own, host, "u1", "t1"), "users/u1/attachments/t1/f.png");
    EXPECT_FALSE(PaneDrop::storedAttachmentPath(own, host, "u1", "t2"));
    // One departure is enough for a refusal: another user's folder, a matching path that stands in
    // the query, an added port, an empty bucket or file name, or an extra segment before v0.
    for (const std::string& url : {
             std::string("https://storage.example.com/v0/b/bk/o/users%2Fu2%2Fattachments%2Ft1%2Ff.png"),
             std::string("https://storage.example.com/v0/b/bk/o/x?p=/o/users%2Fu1%2Fattachments%2Ft1%2Ff"),
             std::string("https://other.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2Ff.png"),
             std::string("http://storage.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2Ff.png"),
             std::string("https://storage.example.com:8443/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2Ff.png"),
             std::string("https://storage.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2F..%2Fx"),
             std::string("https://storage.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1"),
             std::string("https://storage.example.com/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2F"),
             std::string("https://storage.example.com/v0/b//o/users%2Fu1%2Fattachments%2Ft1%2Ff"),
             std::string("https://storage.example.com/x/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft1%2Ff"),
         }) {
        EXPECT_FALSE(PaneDrop::isStoredAttachment(url, host, "u1")) << url;
    }
    EXPECT_FALSE(PaneDrop::isStoredAttachment(own, host, ".."));
    // Plain http and a port are accepted for localhost, though both are refused for the storage
    // host above.
    EXPECT_TRUE(PaneDrop::isStoredAttachment(
        "http://localhost:9199/v0/b/bk/o/users%2Fu1%2Fattachments%2Ft%2Ff", "localhost", "u1"));
}

TEST(PaneDrop, ActionsLabelsAndCarrySides) {
    using namespace PaneDrop;
    EXPECT_FALSE(boardAction({}, std::string("t")));
    EXPECT_EQ(boardAction({1, 0, true}, std::string("t")), (std::optional<BoardAction>(Attach{"t"})));
    EXPECT_EQ(boardAction({0, 0, true}, std::string("t")), (std::optional<BoardAction>(Subtask{"t"})));
    EXPECT_EQ(boardAction({0, 2, false}, std::nullopt), (std::optional<BoardAction>(NewTask{})));
    EXPECT_EQ(label(Subtask{"t"}, std::nullopt), "Subtask of this task");
    EXPECT_EQ(label(Attach{"t"}, std::string(" Trip ")), "Attach to Trip");
    EXPECT_EQ(label(NewTask{}, std::nullopt), "New task");
    const ShellLayout::Band band{500, 520};
    // The band wins over the sides: 510 lies past the board's edge at 500, yet the answer is hinge
    // and not none.
    EXPECT_EQ(carrySide(510, 500, band), CarryTarget::hinge);
    EXPECT_EQ(carrySide(499, 500, band), CarryTarget::board);
    EXPECT_EQ(carrySide(521, 500, band), CarryTarget::none);
    EXPECT_EQ(carrySide(499, 500, std::nullopt), CarryTarget::board);
    EXPECT_EQ(carryLabel(CarryTarget::canvas), "Link in canvas");
    EXPECT_EQ(carryLabel(CarryTarget::chat), "Add to reply");
    EXPECT_FALSE(carryLabel(CarryTarget::hinge));
    EXPECT_EQ(carryTargetFromString("chat"), CarryTarget::chat);
    EXPECT_FALSE(carryTargetFromString("Chat"));
}
