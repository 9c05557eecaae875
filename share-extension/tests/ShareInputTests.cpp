#include "share-extension/tests/SheetFixture.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

using namespace quillmere;
using namespace quillmere::share;
using namespace quillmere::share::test;

namespace {

// An address as typed on the command line: taken whole, not as an address list.
ShareAttachment typed(std::string_view url) {
    ShareAttachment a = address(url);
    a.oneAddress = true;
    return a;
}

TEST(ShareInputTest, TheCommandLineGivesOneAttachmentPerArgument) {
    const std::string cwd = QDir::currentPath().toStdString();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ShareInput expected;
    };
    const Case cases[] = {
        {"text and an address", {"--text", "hello world", "https://example.org"},
            {.attachments = {offered("text/plain", textBytes("hello world")), typed("https://example.org")}}},
        {"a title and an absolute path", {"--title", "Trip", "/tmp/a.png"},
            {.title = "Trip", .attachments = {localFile("/tmp/a.png")}}},
        {"a relative path", {"notes.txt"}, {.attachments = {localFile(cwd + "/notes.txt")}}},
        {"a file address", {"file:///tmp/a%20b.txt"}, {.attachments = {localFile("/tmp/a b.txt")}}},
        {"a path after --", {"--", "-odd", "--text"},
            {.attachments = {localFile(cwd + "/-odd"), localFile(cwd + "/--text")}}},
        {"nothing", {}, {}},
        // The bytes of a name that is not UTF-8 (Latin-1 "café") are the file's name; text would lose them.
        {"a path that is not UTF-8", {"/tmp/caf\xe9.txt"}, {.attachments = {localFile("/tmp/caf\xe9.txt")}}},
        {"a file address that is not UTF-8", {"file:///tmp/caf%E9.txt"},
            {.attachments = {localFile("/tmp/caf\xe9.txt")}}},
        // Meant as a link, so the sheet can say the link is bad rather than look for a file.
        {"an address with a raw line break", {"https://example.org/a\r\nb"},
            {.attachments = {typed("https://example.org/a\r\nb")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShareInput::fromArguments(c.arguments), c.expected);
    }
}

TEST(ShareInputTest, BadOptionsAreRefused) {
    struct Case {
        std::vector<std::string> arguments;
        std::string problem;
    };
    const Case cases[] = {
        {{"--text"}, "--text needs a value"},
        {{"--title"}, "--title needs a value"},
        {{"--verbose", "x"}, "unknown option --verbose"},
        // A second value would be dropped or joined in a way the caller did not ask for.
        {{"--text", "one", "--text", "two"}, "--text is given more than once"},
        {{"--title", "one", "x", "--title", "two"}, "--title is given more than once"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ShareInput::fromArguments(c.arguments, &problem), std::nullopt) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(ShareInputTest, ADropGivesItsAddressesAndItsData) {
    application();
    QMimeData links;
    links.setUrls({QUrl("https://example.org/page"), QUrl::fromLocalFile("/tmp/dropped.pdf")});
    links.setText("https://example.org/page");
    EXPECT_EQ(ShareInput::fromMimeData(links),
        (ShareInput{.attachments = {address("https://example.org/page"), localFile("/tmp/dropped.pdf")}}));

    QMimeData picture;
    const auto png = pngBytes();
    picture.setData("image/png", QByteArray(reinterpret_cast<const char*>(png.data()), qsizetype(png.size())));
    EXPECT_EQ(ShareInput::fromMimeData(picture), (ShareInput{.attachments = {offered("image/png", png)}}));
}

}  // namespace
