/*
 * Checks two AppMedia functions: taskPath, which turns a storage link into an object path when the
 * link belongs to the given user and task, and mediaType, which names a type from a file's bytes.
 * Most checks are table rows with a name that is printed on failure, and an empty optional means
 * the input must be refused. The link and signature tests build their inputs inline, whereas the
 * real-file test reads samples from the source tree through sample, so it needs those files at run
 * time.
 */
#include "core/chat/AppMedia.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace quillmere::core {
namespace {

// The object's name is appended as one percent-encoded path part. Other accepted rows use the
// bucket "x", so the result does not depend on this bucket's name.
const std::string kStorage = "https://firebasestorage.googleapis.com/v0/b/quillmere.appspot.com/o/";

TEST(AppMedia, TaskPathTakesOnlyThisTasksAttachments) {
    // Paths are expected in decoded form without the query:
    // "users%2Fu1%2Fattachments%2Ft1%2Fa.png" followed by "?alt=media&token=x" still yields this
    // text.
    const std::optional<std::string> file = "users/u1/attachments/t1/a.png";
    const std::optional<std::string> nested = "users/u1/attachments/t1/dir/a b.png";
    // Every row is asked for user u1 and task t1. The refusals for t10 and for "%2E%2E" fix two
    // rules: the task id must match as a whole folder name, not as a prefix, and dot segments
    // count after decoding. A slash inside the object must be encoded, since a raw one adds a path
    // part.
    const struct {
        const char* name;
        std::string link;
        std::optional<std::string> want;
    } cases[] = {
        {"storage link", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa.png", file},
        {"with a query", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa.png?alt=media&token=x", file},
        {"upper-case scheme and host",
            "HTTPS://FirebaseStorage.googleapis.com/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", file},
        {"nested and spaced", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fdir%2Fa%20b.png", nested},
        {"raw slashes in the object", kStorage + "users/u1/attachments/t1/a.png", std::nullopt},
        {"localhost with a port", "http://localhost:9199/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", file},
        {"127.0.0.1", "http://127.0.0.1/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", file},
        {"https localhost", "https://localhost:9199/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"http storage host", "http://firebasestorage.googleapis.com/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png",
            std::nullopt},
        {"port on the storage host",
            "https://firebasestorage.googleapis.com:443/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"another host", "https://evil.example/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"a look-alike host",
            "https://firebasestorage.googleapis.com.evil/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"another user", kStorage + "users%2Fu2%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"another task", kStorage + "users%2Fu1%2Fattachments%2Ft2%2Fa.png", std::nullopt},
        {"a task id prefix", kStorage + "users%2Fu1%2Fattachments%2Ft10%2Fa.png", std::nullopt},
        {"the task folder alone", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F", std::nullopt},
        {"the task folder without slash", kStorage + "users%2Fu1%2Fattachments%2Ft1", std::nullopt},
        {"a dot", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F.", std::nullopt},
        {"a dot segment", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F.%2Fa.png", std::nullopt},
        {"two dots", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F..%2F..%2Fu2%2Fa.png", std::nullopt},
        {"encoded two dots", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F%2E%2E%2Fa.png", std::nullopt},
        {"a doubled slash", kStorage + "users%2Fu1%2Fattachments%2Ft1%2F%2Fa.png", std::nullopt},
        {"a trailing slash", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa.png%2F", std::nullopt},
        {"seven parts", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa.png/extra", std::nullopt},
        {"not v0", "https://firebasestorage.googleapis.com/v1/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png",
            std::nullopt},
        {"an empty bucket", "https://firebasestorage.googleapis.com/v0/b//o/users%2Fu1%2Fattachments%2Ft1%2Fa.png",
            std::nullopt},
        {"a NUL", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa%00.png", std::nullopt},
        {"a control character", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa%0A.png", std::nullopt},
        {"a broken escape", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa%2", std::nullopt},
        {"a bad escape", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa%zz", std::nullopt},
        {"escapes that are not UTF-8", kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa%FF", std::nullopt},
        {"no scheme", "//firebasestorage.googleapis.com/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppMedia::taskPath(c.link, "u1", "t1"), c.want) << c.name;
    const std::string good = kStorage + "users%2Fu1%2Fattachments%2Ft1%2Fa.png";
    // An empty user or task id must refuse even a link that is otherwise accepted.
    EXPECT_EQ(AppMedia::taskPath(good, "", "t1"), std::nullopt);
    EXPECT_EQ(AppMedia::taskPath(good, "u1", ""), std::nullopt);
    // The fourth argument admits one more host; the same kind of link on a foreign host is refused
    // in the table above, where it is not given.
    EXPECT_EQ(AppMedia::taskPath(
                  "https://files.test/v0/b/x/o/users%2Fu1%2Fattachments%2Ft1%2Fa.png", "u1", "t1", "files.test"),
        file);
}

// Binary mode keeps the bytes as stored on platforms that translate line ends in text mode.
// QUILLMERE_SOURCE_DIR has to be defined by the build as a string.
std::string sample(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_SOURCE_DIR) + "/core/chat/tests/media/" + name, std::ios::binary);
    // A fatal assertion cannot be used in a function that returns a value, so a missing file is
    // reported here and the caller goes on with an empty string, which then fails its type check
    // as well.
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Several formats share a container, so the first bytes alone cannot decide: WebP and WAV both
// start with RIFF, and MP4, M4A, AVIF and HEIC are told apart by the brand after "ftyp".
TEST(AppMedia, NamesTheTypeOfRealFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"sample.jpg", "image/jpeg"},
        {"sample.png", "image/png"},
        {"sample.gif", "image/gif"},
        {"sample.webp", "image/webp"},
        {"sample.wav", "audio/wav"},
        {"sample-id3.mp3", "audio/mpeg"},
        {"sample-frame.mp3", "audio/mpeg"},
        {"sample.mp4", "video/mp4"},
        {"sample.m4a", "audio/mp4"},
        {"sample.avif", "image/avif"},
        {"sample.heic", "image/heic"},
        {"sample.ogg", "audio/ogg"},
        {"sample.flac", "audio/flac"},
        {"sample.webm", "video/webm"},
        {"sample.svg", "image/svg+xml"},
    };
    for (const auto& [file, type] : cases)
        EXPECT_EQ(AppMedia::mediaType(sample(file)), std::optional<std::string>(type)) << file;
}

TEST(AppMedia, SignatureEdges) {
    using namespace std::string_literals;
    // The s suffix keeps the leading NUL bytes, which would otherwise end the string at once.
    // "ftyp" is a separate literal because its "f" is a hexadecimal digit and would be read as
    // part of the \x18 escape. The result is 8 bytes long, so a four-letter brand fills bytes 9 to
    // 12.
    const std::string ftyp = "\0\0\0\x18"s + "ftyp";
    // The declaration is 21 characters long, so "<svg" starts at offset 321, beyond the 256 bytes
    // named in the row that uses it.
    const std::string farXML = "<?xml version=\"1.0\"?>" + std::string(300, ' ') + "<svg/>";
    // Rows come in pairs on either side of a limit. E0 has its top three bits set and is accepted
    // after FF, while DF does not and is refused; 7 bytes of the PNG head fail and 8 pass. With
    // only 11 bytes the "M4A" brand is incomplete, so the general video/mp4 is expected.
    const struct {
        const char* name;
        std::string bytes;
        std::optional<std::string> want;
    } cases[] = {
        {"FF E0 alone", "\xFF\xE0", "audio/mpeg"},
        {"FF FB", "\xFF\xFB\x90", "audio/mpeg"},
        {"FF DF", "\xFF\xDF", std::nullopt},
        {"FF D8 alone", "\xFF\xD8", std::nullopt},
        {"FF D8 FF", "\xFF\xD8\xFF", "image/jpeg"},
        {"PNG head of 7 bytes", "\x89PNG\r\n\x1A", std::nullopt},
        {"PNG head of 8 bytes", "\x89PNG\r\n\x1A\n", "image/png"},
        {"11 bytes of ftyp", ftyp + "M4A", "video/mp4"},
        {"M4B brand", ftyp + "M4B ", "audio/mp4"},
        {"avis brand", ftyp + "avis", "image/avif"},
        {"heix brand", ftyp + "heix", "image/heic"},
        {"mif1 brand", ftyp + "mif1", "image/heic"},
        {"isom brand", ftyp + "isom", "video/mp4"},
        {"RIFF alone", "RIFF", std::nullopt},
        {"RIFF of another kind", "RIFF\0\0\0\0AVI "s, std::nullopt},
        {"blank then upper-case svg", " \n\t <SVG width='1'>", "image/svg+xml"},
        {"xml with svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
        {"svg past 256 bytes", farXML, std::nullopt},
        {"xml without svg", "<?xml version=\"1.0\"?><html/>", std::nullopt},
        {"svg after text", "hello <svg>", std::nullopt},
        {"ill-formed then svg", "\xC3<svg>", std::nullopt},
        {"empty", "", std::nullopt},
        {"EBML head", "\x1A\x45\xDF\xA3", "video/webm"},
        {"EBML cut", "\x1A\x45\xDF", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(AppMedia::mediaType(c.bytes), c.want) << c.name;
    // Pins the size limit at 209,715,200 bytes, so changing the constant has to be done here too.
    EXPECT_EQ(AppMedia::maxBytes, 200 * 1024 * 1024);
}

}  // namespace
}  // namespace quillmere::core
