// Files from every encoder, checked by independent tools: each format's own decoder or validator
// (djpeg, pngcheck, tiffinfo, dwebp, avifdec) and exiftool for the embedded profile and metadata.
// Each check skips with a message when its tool or the sample is not installed.
#include <gtest/gtest.h>

#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <meta/exif.hpp>
#include <meta/exif_write.hpp>
#include <tuple>

#include "encode_support.hpp"

namespace vm::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The CreatorTool value is the string expect_tags searches for, so the two must change together.
constexpr std::string_view kXmp =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
    "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreatorTool='Velmora encoder "
    "test'/>"
    "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";

// Owns the buffers the tests borrow: the EncodeImage spans point into photo.pixels, so an Inputs
// must outlive every encode call made from it.
struct Inputs {
    test::DecodedJpeg photo;  // RGB pixels of a real photograph
    Bytes exif;               // its camera's EXIF block
    Bytes icc;
    Bytes big_icc;  // a 557 kB CMYK profile: nine APP2 chunks in JPEG
};

// Gives all the samples or none. A sample that is present but cannot be decoded, or a photo
// without an EXIF block, also yields nullopt, and both tests then skip.
std::optional<Inputs> inputs() {
    const auto jpeg = test::sample("jpeg/IMG_5910.jpg");
    const auto icc = test::sample("icc/sRGB-v4.icc");
    const auto big = test::sample("icc/USWebCoatedSWOP.icc");
    if (!jpeg || !icc || !big) return std::nullopt;
    // Two decoders read the same photo: libjpeg supplies pixels at a quarter of the width and
    // height, about a sixteenth of the samples to encode, while decode() is needed only for the
    // EXIF block.
    auto photo = test::libjpeg_decode(*jpeg, 4);
    auto d = decode(*jpeg, {});
    if (!photo || !d || !d->exif) return std::nullopt;
    return Inputs{std::move(*photo), *d->exif, *icc, *big};
}

// exiftool's grouped listing of a file.
std::string exiftool(const std::filesystem::path& p) {
    // -G1 prints the specific group (IFD0, XMP-xmp) that expect_tags looks up, -s prints tag names
    // instead of descriptions, and -a keeps duplicate tags. The exit status is dropped, so a
    // failed run shows up only as missing tags.
    return test::run_tool("exiftool -G1 -s -a '" + p.string() + "'").second;
}

// The flags work in both directions: true requires the tag with its value, false requires that it
// is absent. A format that starts to carry a block marked false therefore fails here until its row
// is updated.
void expect_tags(const std::string& listing, bool icc, bool exif, bool xmp, const std::string& what) {
    SCOPED_TRACE(what);
    auto has = [&](const std::string& group, const std::string& tag, const std::string& value) {
        // Visits each line of the group, since a group usually lists many tags; tag and value must
        // both occur on the same line to count.
        for (std::size_t at = listing.find("[" + group + "]"); at != std::string::npos;
             at = listing.find("[" + group + "]", at + 1)) {
            const auto eol = listing.find('\n', at);
            // On a last line without a newline eol is npos, and substr clamps the huge length to
            // the end of the listing.
            const auto line = listing.substr(at, eol - at);
            if (line.find(tag) != std::string::npos && line.find(value) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_EQ(has("ICC_Profile", "ProfileDescription", "sRGB"), icc) << listing;
    EXPECT_EQ(has("IFD0", "Model", "Canon EOS 600D"), exif) << listing;
    EXPECT_EQ(has("XMP-xmp", "CreatorTool", "Velmora encoder test"), xmp) << listing;
}

TEST(EncodeTools, EveryFormatDecodesAndCarriesItsBlocks) {
    const auto in = inputs();
    if (!in) GTEST_SKIP() << "samples jpeg/IMG_5910.jpg, icc/sRGB-v4.icc, icc/USWebCoatedSWOP.icc not found";
    const bool have_exiftool = test::have_tool("exiftool");
    if (!have_exiftool) std::printf("exiftool not installed: metadata checks skipped\n");
    const auto w = std::uint32_t(in->photo.width), h = std::uint32_t(in->photo.height);
    const EncodeImage image{std::span<const std::uint8_t>(in->photo.pixels), w, h, 3};
    std::vector<std::uint16_t> px16(in->photo.pixels.size());
    // 257 is 65535 / 255, so the 8-bit range maps exactly onto the 16-bit one: 0 stays 0, 128
    // becomes 32896 and 255 becomes 65535.
    for (std::size_t i = 0; i < px16.size(); ++i) px16[i] = std::uint16_t(in->photo.pixels[i] * 257);
    const EncodeImage image16{std::span<const std::uint16_t>(px16), w, h, 3};
    const EncodeMeta meta{.icc = in->icc, .exif = in->exif, .xmp = kXmp, .ppi = 300};

    struct Case {
        std::string file;
        Result<Bytes> bytes;
        std::string tool;  // command prefix; the file path is appended
        // Blocks that exiftool must find in the file; false means it must not find them.
        bool icc, exif, xmp;
    };
    // The encoders run while this list is built, but their results are checked only in the loop
    // below, where a failure is reported under its file name.
    std::vector<Case> cases;
    // The decoded picture is thrown away; only the exit status matters, and djpeg's is nonzero for
    // corrupt-data warnings as well as for errors.
    cases.push_back({"a.jpg", encode_jpeg(image, 90, Subsampling::S444, meta), "djpeg -outfile /dev/null",
                     true, true, true});
    cases.push_back({"b.jpg", encode_jpeg(image, 50, Subsampling::S420, meta), "djpeg -outfile /dev/null",
                     true, true, true});
    cases.push_back({"a.png", encode_png(image, meta), "pngcheck", true, true, true});
    cases.push_back({"b.png", encode_png(image16, meta), "pngcheck", true, true, true});
    // The compression's name goes into the file name, which keeps the four cases apart in the
    // trace output. tiffinfo needs -D to read the image data and not just the directory.
    for (auto c :
         {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::PackBits}) {
        cases.push_back({"a" + std::string(name(c)) + ".tif", encode_tiff(image16, c, meta), "tiffinfo -D",
                         true, false, true});
    }
    cases.push_back({"a.webp", encode_webp_lossless(image, meta), "dwebp -o /dev/null", true, true, true});
    // AVIF carries the profile too: its AV1 colour description is left unspecified.
    cases.push_back({"a.avif", encode_avif(image, 80, 8, meta), "avifdec --info", true, true, false});
    cases.push_back({"b.avif", encode_avif(image16, 60, 10, meta), "avifdec --info", true, true, false});

    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(c.bytes) << c.bytes.error().text();
        const auto path = test::temp_file(c.file, *c.bytes);
        // The program name is the text before the first space: "dwebp -o /dev/null" gives "dwebp".
        // For "pngcheck" find returns npos and substr keeps the whole string.
        const std::string tool = c.tool.substr(0, c.tool.find(' '));
        if (test::have_tool(tool)) {
            const auto [rc, out] = test::run_tool(c.tool + " '" + path.string() + "'");
            EXPECT_EQ(rc, 0) << out;
        } else {
            std::printf("%s not installed: %s not checked by it\n", tool.c_str(), c.file.c_str());
        }
        if (have_exiftool) expect_tags(exiftool(path), c.icc, c.exif, c.xmp, c.file);
        std::filesystem::remove(path);
    }

    // A large profile split over nine APP2 chunks is joined again by exiftool and libjpeg.
    const EncodeMeta big{.icc = in->big_icc};
    // An APP2 segment holds at most 65533 bytes after its length field, 14 of them taken by the
    // ICC header, which leaves 65519 for the profile: 557,000 / 65519 is about 8.5, hence nine
    // chunks. The picture is RGB and the profile CMYK, as only the transport of the bytes is
    // tested.
    const auto jpg = encode_jpeg(image, 90, Subsampling::S444, big);
    ASSERT_TRUE(jpg);
    const auto path = test::temp_file("big_icc.jpg", *jpg);
    if (have_exiftool) {
        const auto listing = exiftool(path);
        EXPECT_NE(listing.find("U.S. Web Coated (SWOP) v2"), std::string::npos) << listing;
    }
    std::filesystem::remove(path);
    const auto d = decode(*jpg, {});
    ASSERT_TRUE(d) << d.error().text();
    // Compares every byte, so a lost, repeated or misordered chunk fails; a missing profile
    // compares unequal too.
    EXPECT_EQ(d->icc, in->big_icc);
}

// Every exported format with the EXIF block an export builds from a real camera's metadata passes
// exiftool's validation. The one warning expected is exiftool's own: it lists Adobe Deflate (TIFF
// compression 8, the deflate code libtiff and other writers use) as an invalid Compression value.
TEST(EncodeTools, ExportsPassExiftoolValidation) {
    const auto in = inputs();
    if (!in) GTEST_SKIP() << "samples jpeg/IMG_5910.jpg, icc/sRGB-v4.icc, icc/USWebCoatedSWOP.icc not found";
    if (!test::have_tool("exiftool")) GTEST_SKIP() << "exiftool not installed";
    // Unlike the test above, which embeds the camera's block as it is, this one parses it and
    // writes a new block from the parsed fields.
    const meta::Metadata md = meta::read_exif(in->exif);
    // Guards against an empty result: a block built from metadata that was not read could pass
    // validation without testing much.
    ASSERT_EQ(md.model, "Canon EOS 600D");
    const auto w = std::uint32_t(in->photo.width), h = std::uint32_t(in->photo.height);
    const EncodeImage image{std::span<const std::uint8_t>(in->photo.pixels), w, h, 3};
    std::vector<std::uint16_t> px16(in->photo.pixels.size());
    std::vector<float> pxf(in->photo.pixels.size());
    for (std::size_t i = 0; i < px16.size(); ++i) {
        px16[i] = std::uint16_t(in->photo.pixels[i] * 257);
        // Float samples run from 0 to 1, so 255 becomes 1.0.
        pxf[i] = float(in->photo.pixels[i]) / 255.0f;
    }
    const EncodeImage image16{std::span<const std::uint16_t>(px16), w, h, 3};
    const EncodeImage imagef{std::span<const float>(pxf), w, h, 3};
    // The size is that of the reduced photo actually encoded, not the size recorded by the camera.
    const auto exif = meta::write_exif(md, {.width = w, .height = h, .ppi = 300});
    // Used for the JPEG cases only; the other formats take the block written without the ycbcr
    // flag.
    const auto exif_ycc = meta::write_exif(md, {.width = w, .height = h, .ppi = 300, .ycbcr = true});
    const EncodeMeta meta{.icc = in->icc, .exif = exif, .xmp = kXmp, .ppi = 300};
    const EncodeMeta meta_ycc{.icc = in->icc, .exif = exif_ycc, .xmp = kXmp, .ppi = 300};
    const std::string adobe_deflate = "Warning: Invalid value for IFD0 tag 0x0103 Compression";

    std::vector<std::tuple<std::string, Result<Bytes>, std::string>> cases;
    cases.emplace_back("a.jpg", encode_jpeg(image, 90, Subsampling::S444, meta_ycc), "");
    cases.emplace_back("b.jpg", encode_jpeg(image, 50, Subsampling::S420, meta_ycc), "");
    cases.emplace_back("a.png", encode_png(image, meta), "");
    cases.emplace_back("b.png", encode_png(image16, meta), "");
    for (auto c :
         {TiffCompression::None, TiffCompression::Lzw, TiffCompression::Deflate, TiffCompression::PackBits}) {
        const std::string expect = c == TiffCompression::Deflate ? adobe_deflate : "";
        // The prefixes a, b and c stand for 8-bit, 16-bit and float samples, giving twelve TIFF
        // files with distinct names.
        cases.emplace_back("a" + std::string(name(c)) + ".tif", encode_tiff(image, c, meta), expect);
        cases.emplace_back("b" + std::string(name(c)) + ".tif", encode_tiff(image16, c, meta), expect);
        cases.emplace_back("c" + std::string(name(c)) + ".tif", encode_tiff(imagef, c, meta), expect);
    }
    cases.emplace_back("a.webp", encode_webp_lossless(image, meta), "");
    cases.emplace_back("a.avif", encode_avif(image, 80, 8, meta), "");
    cases.emplace_back("b.avif", encode_avif(image16, 60, 8, meta), "");
    for (auto& [file, bytes, expected] : cases) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(bytes) << bytes.error().text();
        const auto path = test::temp_file(file, *bytes);
        // -a matters here: without it exiftool would print only one of several Warning tags, and
        // the comparison below could miss the rest.
        const auto [rc, out] = test::run_tool("exiftool -validate -warning -a -s -s '" + path.string() + "'");
        EXPECT_EQ(rc, 0) << out;
        // "-s -s" prints "Tag: value"; warnings come as "Warning: ...".
        std::string warnings;
        for (std::size_t at = 0; at < out.size();) {
            // When the last line has no newline, min turns npos into out.size(), and at = eol + 1
            // then ends the loop instead of wrapping to 0.
            const auto eol = std::min(out.find('\n', at), out.size());
            const auto line = out.substr(at, eol - at);
            if (line.starts_with("Warning: ")) warnings += line.substr(9) + "\n";
            at = eol + 1;
        }
        // Cuts the "Warning: " prefix and adds a newline, matching the form collected above. The
        // comparison is exact, so an extra warning fails, and so does the absence of the expected
        // Deflate one.
        const std::string want = expected.empty() ? "" : expected.substr(expected.find(": ") + 2) + "\n";
        EXPECT_EQ(warnings, want) << out;
        EXPECT_NE(out.find(expected.empty() ? "Validate: OK" : "Validate: 1 Warning"), std::string::npos)
            << out;
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace vm::codecs
