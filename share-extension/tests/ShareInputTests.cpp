#include "share-extension/tests/SheetFixture.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

using namespace quillmere;
using namespace quillmere::share;
using namespace quillmere::share::test;

namespace {

TEST(ShareInputTest, TheCommandLineGivesOneAttachmentPerArgument) {
    const std::string cwd = QDir::currentPath().toStdString();
    struct Case {
        const char* name;
        QStringList arguments;
        ShareInput expected;
    };
    const Case cases[] = {
        {"text and an address", {"--text", "hello world", "https://example.org"},
            {.attachments = {offered("text/plain", textBytes("hello world")), address("https://example.org")}}},
        {"a title and an absolute path", {"--title", "Trip", "/tmp/a.png"},
            {.title = "Trip", .attachments = {localFile("/tmp/a.png")}}},
        {"a relative path", {"notes.txt"}, {.attachments = {localFile(cwd + "/notes.txt")}}},
        {"a file address", {"file:///tmp/a%20b.txt"}, {.attachments = {localFile("/tmp/a b.txt")}}},
        {"a path after --", {"--", "-odd", "--text"},
            {.attachments = {localFile(cwd + "/-odd"), localFile(cwd + "/--text")}}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShareInput::fromArguments(c.arguments), c.expected);
    }
}

TEST(ShareInputTest, BadOptionsAreRefused) {
    for (const QStringList& arguments :
        {QStringList{"--text"}, QStringList{"--title"}, QStringList{"--verbose", "x"}}) {
        std::string problem;
        EXPECT_EQ(ShareInput::fromArguments(arguments, &problem), std::nullopt);
        EXPECT_FALSE(problem.empty());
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
