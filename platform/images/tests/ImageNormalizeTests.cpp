/*
 * Tests the image normaliser at two levels. The first part scripts a fake codec with a size and an
 * output, then compares both the result and the render requests it recorded. The second runs the
 * real Qt codec over picture files and decodes what comes back to check its size, pixels and
 * leftover metadata. The pictures are read from the source tree through a path compiled in, so
 * that folder must be present at run time.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include "core/share-delivery/ImageNormalize.h"
#include "platform/images/FakeImageCodec.h"
#include "platform/images/QtImageCodec.h"

namespace quillmere::platform {
namespace {

using core::ImageBytes;
using core::ImageCodec;
using core::NormalizedImage;
namespace ImageNormalize = core::ImageNormalize;

// A missing file is reported but does not stop the test, which then goes on with empty bytes.
ImageBytes fixture(const std::string& name) {
    std::ifstream file(QUILLMERE_SOURCE_DIR "/platform/images/tests/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return ImageBytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The format is found from the content. Bytes that do not decode give a null image of size 0x0, so
// the size checks catch them.
QImage decoded(const ImageBytes& data) {
    return QImage::fromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()));
}

// A raw byte search: it finds markers stored as plain text, not text inside compressed data.
bool contains(const ImageBytes& data, std::string_view text) {
    return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

// JPEG is lossy, so red is accepted within a margin instead of as an exact colour.
bool isRed(QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }

// ---- the normaliser's choices, over a scripted codec ------------------------------------------

TEST(ImageNormalizeChoices, WhenTheCodecIsAskedAndWhatComesBack) {
    // The fill bytes tell the buffers apart, and the lengths matter: a kept type is replaced when
    // the output is shorter than the input, as 10 bytes is against 3,000,000 and 4,000,000 is not.
    const ImageBytes input(3'000'000, 1);
    const ImageBytes smaller(10, 2);
    const ImageBytes larger(4'000'000, 3);
    struct Case {
        const char* what;
        const char* name;
        const char* mime;
        std::optional<ImageCodec::Size> size;
        ImageCodec::Rendered output;
        std::vector<FakeImageCodec::Render> renders;
        NormalizedImage result;
    };
    using F = ImageCodec::Format;
    // An expected render reads as longest side, format and quality, and an empty list means the
    // codec was not asked to render. A 1000x3000 picture is asked for at 2000, a 1200x900 one at
    // its own 1200, and one of unknown size with no limit.
    const std::vector<Case> cases{
        {"not an image type", "a.pdf", "application/pdf", ImageCodec::Size{5000, 10}, smaller, {},
            {input, "a.pdf", "application/pdf"}},
        {"a kept type in capitals", "a.jpg", "IMAGE/JPEG", ImageCodec::Size{5000, 10}, smaller, {},
            {input, "a.jpg", "IMAGE/JPEG"}},
        {"a gif keeps its size", "a.gif", "image/gif", ImageCodec::Size{5000, 10}, smaller, {},
            {input, "a.gif", "image/gif"}},
        {"no picture inside", "a.heic", "image/heic", std::nullopt, smaller, {}, {input, "a.heic", "image/heic"}},
        {"kept jpeg at its size", "a.jpg", "image/jpeg", ImageCodec::Size{1200, 900}, smaller, {},
            {ImageBytes(900'000, 1), "a.jpg", "image/jpeg"}},
        {"large jpeg re-encoded at its size", "a.jpeg", "image/jpeg", ImageCodec::Size{1200, 900}, smaller,
            {{1200, F::jpeg, 85}}, {smaller, "a.jpg", "image/jpeg"}},
        {"kept type only when smaller", "a.webp", "image/webp", ImageCodec::Size{3000, 2000}, larger,
            {{2000, F::jpeg, 85}}, {input, "a.webp", "image/webp"}},
        {"png stays png with its name", "shot.PNG", "image/png", ImageCodec::Size{1000, 3000}, smaller,
            {{2000, F::png, 85}}, {smaller, "shot.PNG", "image/png"}},
        {"converted whatever its size", "IMG.v2.HEIC", "image/heic", ImageCodec::Size{1200, 900}, larger,
            {{1200, F::jpeg, 85}}, {larger, "IMG.v2.jpg", "image/jpeg"}},
        {"capitals convert at full size", "x.heic", "IMAGE/HEIC", ImageCodec::Size{4000, 3000}, smaller,
            {{std::nullopt, F::jpeg, 85}}, {smaller, "x.jpg", "image/jpeg"}},
        {"unknown size converts at full size", "scan", "image/tiff", ImageCodec::Size{0, 0}, smaller,
            {{std::nullopt, F::jpeg, 85}}, {smaller, "scan.jpg", "image/jpeg"}},
        {"codec failure", "x.heic", "image/heic", ImageCodec::Size{4000, 3000}, ImageCodec::Failure::tooLarge,
            {{2000, F::jpeg, 85}}, {input, "x.heic", "image/heic"}},
    };
    for (const Case& c : cases) {
        // A new codec per case, so the recorded requests start empty.
        FakeImageCodec codec;
        codec.size = c.size;
        codec.output = c.output;
        // One case expects a 900,000-byte input back, so its expected result serves as its input.
        // The same 1200x900 size at 3,000,000 bytes is re-encoded, which shows that the byte count
        // decides.
        const ImageBytes& data = c.result.data == ImageBytes(900'000, 1) ? c.result.data : input;
        EXPECT_EQ(ImageNormalize::normalized(data, c.name, c.mime, codec), c.result) << c.what;
        EXPECT_EQ(codec.renders, c.renders) << c.what;
    }
}

// ---- the desktop codec over real pictures ------------------------------------------------------

class QtImageCodecTest : public ::testing::Test {
protected:
    QtImageCodec codec;
};

TEST_F(QtImageCodecTest, LargeHeicBecomesA2000PixelJpeg) {
    const NormalizedImage out =
        ImageNormalize::normalized(fixture("heic-4000x3000.heic"), "x.heic", "image/heic", codec);
    EXPECT_EQ(out.name, "x.jpg");
    EXPECT_EQ(out.mime, "image/jpeg");
    const QImage image = decoded(out.data);
    EXPECT_EQ(image.size(), QSize(2000, 1500));
    EXPECT_TRUE(isRed(image.pixelColor(50, 50)));
    // The far corner must not be red, or an all-red picture would pass.
    EXPECT_FALSE(isRed(image.pixelColor(1950, 1450)));
}

TEST_F(QtImageCodecTest, SmallHeicAndCapitalHeicConvertAtFullSize) {
    const NormalizedImage small =
        ImageNormalize::normalized(fixture("heic-1200x900.heic"), "IMG_1.HEIC", "image/heic", codec);
    EXPECT_EQ(small.name, "IMG_1.jpg");
    EXPECT_EQ(decoded(small.data).size(), QSize(1200, 900));

    // The same picture under the lower-case type is halved to 2000x1500, so the type's case alone
    // changes the outcome.
    const NormalizedImage capitals =
        ImageNormalize::normalized(fixture("heic-4000x3000.heic"), "x.heic", "IMAGE/HEIC", codec);
    EXPECT_EQ(capitals.mime, "image/jpeg");
    EXPECT_EQ(decoded(capitals.data).size(), QSize(4000, 3000));
}

TEST_F(QtImageCodecTest, RotatedJpegComesOutUprightWithoutExif) {
    const ImageBytes input = fixture("jpeg-4000x3000-orientation6-gps.jpg");
    // Without these markers in the input, the checks for their absence at the end would prove
    // nothing.
    ASSERT_TRUE(contains(input, "Exif"));
    ASSERT_TRUE(contains(input, "TestCam"));
    const NormalizedImage out = ImageNormalize::normalized(input, "photo.jpeg", "image/jpeg", codec);
    // On failure the normaliser hands the input back, so equal bytes would mean no re-encoding
    // took place.
    ASSERT_NE(out.data, input);
    EXPECT_EQ(out.name, "photo.jpg");
    const QImage image = decoded(out.data);
    // Orientation 6 swaps the sides: 4000x3000 shows as 3000x4000, then halves to fit 2000.
    ASSERT_EQ(image.size(), QSize(1500, 2000));
    // The stored top-left mark shows at the top right once turned a quarter clockwise.
    EXPECT_TRUE(isRed(image.pixelColor(1450, 50)));
    EXPECT_FALSE(isRed(image.pixelColor(50, 50)));
    EXPECT_FALSE(contains(out.data, "Exif"));
    EXPECT_FALSE(contains(out.data, "TestCam"));
    EXPECT_FALSE(contains(out.data, "http://ns.adobe.com/xap/1.0/"));
}

TEST_F(QtImageCodecTest, WidePngShrinksWithoutTextChunks) {
    const ImageBytes input = fixture("png-3000x1000-text.png");
    ASSERT_TRUE(contains(input, "tEXt"));
    const NormalizedImage out = ImageNormalize::normalized(input, "wide.png", "image/png", codec);
    ASSERT_LT(out.data.size(), input.size());
    EXPECT_EQ(out.name, "wide.png");
    EXPECT_EQ(out.mime, "image/png");
    // 1000 * 2000 / 3000 is 666.7, rounded to 667.
    EXPECT_EQ(decoded(out.data).size(), QSize(2000, 667));
    for (const char* chunk : {"tEXt", "zTXt", "iTXt", "eXIf"}) {
        EXPECT_FALSE(contains(out.data, chunk)) << chunk;
    }
}

TEST_F(QtImageCodecTest, WhatComesBackByteEqual) {
    const ImageBytes heic = fixture("heic-4000x3000.heic");
    const std::string svgText = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4000\" height=\"4000\">"
                                "<rect width=\"9\" height=\"9\"/></svg>";
    struct Case {
        const char* what;
        ImageBytes data;
        const char* mime;
    };
    // The reasons differ (a kept type, a vector format, a type in capitals, broken data, too many
    // pixels), but data, name and type must come back as given.
    const std::vector<Case> cases{
        {"gif", fixture("small.gif"), "image/gif"},
        {"svg", ImageBytes(svgText.begin(), svgText.end()), "image/svg+xml"},
        {"jpeg in capitals", fixture("jpeg-4000x3000-orientation6-gps.jpg"), "IMAGE/JPEG"},
        {"truncated heic", ImageBytes(heic.begin(), heic.begin() + static_cast<std::ptrdiff_t>(heic.size() / 2)),
            "image/heic"},
        {"heic header only", ImageBytes(heic.begin(), heic.begin() + 40), "image/heic"},
        {"bomb", fixture("png-bomb-60000.png"), "image/png"},
    };
    for (const Case& c : cases) {
        const NormalizedImage out = ImageNormalize::normalized(c.data, "file.x", c.mime, codec);
        EXPECT_EQ(out, (NormalizedImage{c.data, "file.x", c.mime})) << c.what;
    }
}

TEST_F(QtImageCodecTest, DecompressionBombIsRefusedByTheLimit) {
    const ImageBytes bomb = fixture("png-bomb-60000.png");
    // Probing still reports the size; the refusal comes from render, as 60000 * 60000 is 3.6
    // billion pixels against a limit of 128 million.
    EXPECT_EQ(codec.probe(bomb), (ImageCodec::Size{60000, 60000}));
    EXPECT_EQ(
        codec.render(bomb, 2000, ImageCodec::Format::png, 85), ImageCodec::Rendered(ImageCodec::Failure::tooLarge));
}

TEST_F(QtImageCodecTest, ProbesRasterFormatsOnly) {
    EXPECT_EQ(codec.probe(fixture("webp-3000x2000.webp")), (ImageCodec::Size{3000, 2000}));
    EXPECT_EQ(codec.probe(fixture("heic-1200x900.heic")), (ImageCodec::Size{1200, 900}));
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
    EXPECT_EQ(codec.probe(ImageBytes(svg.begin(), svg.end())), std::nullopt);
    // A valid binary PGM: 3 by 2 pixels, top value 255 and six data bytes.
    const std::string pgm = "P5 3 2 255 abcdef";
    EXPECT_EQ(codec.probe(ImageBytes(pgm.begin(), pgm.end())), (ImageCodec::Size{3, 2}));
    // A complete 1x1 XPM picture, so the refusal is by format and not for broken data.
    const std::string xpm = "/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n";
    EXPECT_EQ(codec.probe(ImageBytes(xpm.begin(), xpm.end())), std::nullopt);
    EXPECT_EQ(codec.probe({}), std::nullopt);
}

}  // namespace
}  // namespace quillmere::platform
