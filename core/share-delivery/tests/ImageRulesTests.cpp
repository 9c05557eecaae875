/*
 * Pins the rules for preparing media, mostly as tables of input and expected answer. They cover
 * when an image is scaled down or transcoded and what its JPEG is called, how GIF and SVG are told
 * from content or from a URL, and which file extension audio bytes get. Many rows sit right at a
 * limit, so a change of one byte or one pixel shows up here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/share-delivery/ImageNormalize.h"

namespace quillmere::core {
namespace {

ImageBytes bytes(std::string_view text) { return ImageBytes(text.begin(), text.end()); }

TEST(ImageRules, DownscaleTarget) {
    struct Case {
        const char* mime;
        std::int64_t longestSide;
        std::int64_t bytes;
        std::optional<std::int64_t> target;
    };
    // Either limit is enough: a side over 2000, or more than 2,500,000 bytes. The target is 2000
    // at most and not above the image's own side, so a heavy 1200-pixel JPEG keeps 1200. An
    // unknown side of 0 gives no target.
    const std::vector<Case> cases{
        {"image/png", 2001, 10, 2000},
        {"image/png", 2000, 2'500'000, std::nullopt},
        {"image/png", 2000, 2'500'001, 2000},
        {"image/png", 0, 9'000'000, std::nullopt},
        {"image/gif", 5000, 9'000'000, std::nullopt},
        {"image/jpeg", 1200, 3'000'000, 1200},
        {"image/jpeg", 1200, 900'000, std::nullopt},
        {"IMAGE/HEIC", 4000, 10, std::nullopt},  // the MIME type as given
        {"application/pdf", 5000, 9'000'000, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageNormalize::downscaleTarget(c.mime, c.longestSide, c.bytes), c.target)
            << c.mime << " " << c.longestSide << " " << c.bytes;
    }
}

TEST(ImageRules, TranscodeAndNames) {
    EXPECT_TRUE(ImageNormalize::needsTranscode("image/heic"));
    EXPECT_TRUE(ImageNormalize::needsTranscode("IMAGE/HEIC"));
    EXPECT_TRUE(ImageNormalize::needsTranscode("image/svg+xml"));
    EXPECT_FALSE(ImageNormalize::needsTranscode("IMAGE/JPEG"));
    EXPECT_FALSE(ImageNormalize::needsTranscode("image/webp"));
    EXPECT_FALSE(ImageNormalize::needsTranscode("video/mp4"));

    EXPECT_EQ(ImageNormalize::jpegName("IMG_0001.HEIC"), "IMG_0001.jpg");
    // Only the last extension is replaced, and the leading dot of ".hidden" doesn't start one.
    EXPECT_EQ(ImageNormalize::jpegName("archive.tar.gz"), "archive.tar.jpg");
    EXPECT_EQ(ImageNormalize::jpegName("photo"), "photo.jpg");
    EXPECT_EQ(ImageNormalize::jpegName(".hidden"), ".hidden.jpg");
}

TEST(ImageRules, GifAndSvgDetectors) {
    EXPECT_TRUE(isGIF(bytes("GIF89a")));
    // Five bytes are too few for the signature; the next row has enough bytes but the wrong
    // version digit.
    EXPECT_FALSE(isGIF(bytes("GIF89")));
    EXPECT_FALSE(isGIF(bytes("GIF7xxxx")));

    EXPECT_TRUE(isSVG(bytes("  \n\t<SVG xmlns=\"http://www.w3.org/2000/svg\"/>")));
    EXPECT_TRUE(isSVG(bytes("<?xml version=\"1.0\"?>\n<svg/>")));
    EXPECT_TRUE(isSVG(bytes("<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\">\n<svg/>")));
    EXPECT_FALSE(isSVG(bytes("<!DOCTYPE html><svg/>")));
    EXPECT_FALSE(isSVG(bytes("<?xml version=\"1.0\"?><html/>")));
    // The padding fills the text to exactly 1024 bytes, so the tag starts at offset 1024. Taking
    // out four spaces moves "<svg" to offsets 1020 to 1023.
    std::string late = "<?xml version=\"1.0\"?>";
    late += std::string(1024 - late.size(), ' ');
    late += "<svg/>";
    EXPECT_FALSE(isSVG(bytes(late)));  // the tag lies past the window
    late.erase(1020, 4);               // now "<svg" ends at byte 1024
    EXPECT_TRUE(isSVG(bytes(late)));
    EXPECT_FALSE(isSVG(ImageBytes{'<', 's', 'v', 'g', 0xC3}));  // not UTF-8

    EXPECT_TRUE(looksLikeSVG("https://example.com/icons/X.SVG?x=1"));
    EXPECT_TRUE(looksLikeSVG("/local/a.svg#frag"));
    // Only the path's extension counts, not one inside the query.
    EXPECT_FALSE(looksLikeSVG("https://example.com/x.png?name=a.svg"));
    EXPECT_FALSE(looksLikeSVG("not a url.svg"));
    EXPECT_TRUE(looksLikeGIF("https://media.example.com/cat.GIF"));
    EXPECT_FALSE(looksLikeGIF("https://media.example.com/cat.gifv"));
}

TEST(ImageRules, MediaSniff) {
    struct Case {
        ImageBytes data;
        const char* extension;
    };
    using namespace std::literals;
    auto with = [](std::string_view text) { return bytes(text); };
    // The sv suffix keeps the NUL bytes, where a plain C string would end at the first. Literals
    // are split after "\x20" and "\x10" because a hex escape would swallow the "f" or "A" that
    // follows. Bytes that match no known format, empty input among them, give "mp3".
    const std::vector<Case> cases{
        {with("ID3\x04rest"sv), "mp3"}, {ImageBytes{0xFF, 0xFB, 0x90, 0x00}, "mp3"}, {ImageBytes{0xFF, 0xDF}, "mp3"},
        {with("\0\0\0\x20"
              "ftypM4A "sv),
            "m4a"},
        {with("RIFF\x24\0\0\0WAVEfmt "sv), "wav"}, {with("RIFF\x24\0\0\0AVI LIST"sv), "mp3"},
        {with("caff\0\x01\0\0"sv), "caf"},
        {with("FORM\0\0\0\x10"
              "AIFF"sv),
            "aiff"},
        {with("FORM\0\0\0\x10"
              "AIFC"sv),
            "mp3"},
        {with("fLaC\0\0\0\x22"sv), "flac"}, {with("fLa"sv), "mp3"}, {with("OggS\0\x02"sv), "ogg"}, {{}, "mp3"},
        {with("\0\0\0\0\0\0\0\0\0\0\0\0ftyp"sv), "mp3"},  // only the first 12 bytes count
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(MediaSniff::fileExtension(cases[i].data), cases[i].extension) << "case " << i;
    }
}

}  // namespace
}  // namespace quillmere::core
