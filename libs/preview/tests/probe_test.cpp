/*
 * Tests probing of picture files: the format name, upright size, shutter text, raw flag and lens
 * data reported for a file, or the exact error text when it is refused. Expected values come from
 * a fixed table, from a live exiftool run, and from inputs built in the tests. Tests that need
 * only sample files or exiftool skip when those are absent, so a pass on a bare machine covers
 * just the built inputs. The lens and memory budget tests work from hand-filled structures and a
 * PNG made byte by byte, so they run everywhere.
 */
#include "preview/probe.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "preview/decode.hpp"
#include "preview/hash.hpp"
#include "preview/memory.hpp"
#include "test_files.hpp"

namespace vm::preview::files {
namespace {

using test::read_file;
using test::samples_root;

// Expected probes of the shared samples. Sizes, orientations and exposure times agree with exiftool
// (ImageSize or DefaultCropSize, Orientation, ExposureTime or ShutterSpeedValue). The metadata reader
// does not read the EXIF of JPEG XL and HEIF containers, so their shutter text is empty.
struct SampleRow {
    // Relative to the samples folder. The leading folder also matters: SharedSamples derives the
    // expected raw flag from it.
    const char* file;
    // This follows the file's extension, not its content: the JPEG stored as a .nef is expected as
    // "NEF".
    const char* format;  // empty: an error is expected
    // The size as displayed, after the orientation is applied; both are 0 in rows that expect an
    // error.
    std::uint32_t width, height;
    const char* shutter;
    // Read in two ways. With an empty format it is the whole error text; with a format it is the
    // reason why only the embedded preview of a raw file can be used.
    const char* preview_only_or_error;  // empty: none
};

// Three kinds of row: a format without a reason is a file read normally, a format with a reason is
// a raw file that falls back to its embedded preview, and no format is a file refused outright.
// The texts are compared exactly, so rewording an error in the library means changing the rows
// here.
const SampleRow kSamples[] = {
    {"jpeg/IMG_5910.jpg", "JPEG", 1394, 930, "1/800", ""},
    {"jpeg/immich_rating.jpg", "JPEG", 950, 634, "1/250", ""},
    {"jpeg/immich_picasa_tags.jpg", "JPEG", 100, 75, "1/400", ""},
    {"jpeg/iptc-agency-photographer-example.jpg", "JPEG", 527, 350, "1/160", ""},
    {"jpeg/exiftool_ExifTool.jpg", "JPEG", 8, 8, "1/64", ""},
    {"jpeg/orientation/f1t.jpg", "JPEG", 48, 80, "", ""},
    {"jpeg/orientation/f4t.jpg", "JPEG", 48, 80, "", ""},
    {"jpeg/orientation/f5t.jpg", "JPEG", 48, 80, "", ""},
    {"jpeg/orientation/f6t.jpg", "JPEG", 48, 80, "", ""},
    {"jpeg/orientation/f8t.jpg", "JPEG", 48, 80, "", ""},
    {"jpeg/libvips_ultra-hdr_gainmap.jpg", "JPEG", 3840, 2160, "", ""},
    {"tiff/tif-with-iptc-icc-xmp.tif", "TIF", 35, 23, "1/400", ""},
    {"webp/immich_denali.webp", "WEBP", 600, 315, "1/400", ""},
    {"webp/mei_alpha_lossless.webp", "WEBP", 400, 301, "", ""},
    {"webp/mei_animation_lossy.webp", "WEBP", 320, 240, "", ""},
    {"jxl/exiv2_Reagan.jxl", "JXL", 200, 130, "1/125", ""},
    {"jxl/immich_8bit-sRGB.jxl", "JXL", 1440, 1080, "", ""},
    {"heic/exiv2_Canon.HIF", "HIF", 2400, 1600, "1/1000", ""},
    {"heic/immich_IMG_2682_iphone.heic", "HEIC", 4032, 3024, "1/887", ""},
    // ExposureTime 0 and ShutterSpeedValue 0: unknown.
    {"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", "DNG", 1734, 1156, "", ""},
    {"raw/cr3/exiv2_Canon-R6-pruned.cr3", "CR3", 1620, 1080, "1/4",
     "CR3 corrupt raw data: CR3 raw sample outside file"},
    {"raw/rw2/exiftool_Panasonic_LX3_stripped.rw2", "RW2", 8, 8, "1/250",
     "corrupt raw data: RW2 raw data truncated (22 of 11721024 bytes)"},
    {"raw/raf/exiftool_FujiFilm_S5Pro_stripped.raf", "RAF", 8, 8, "1/250",
     "RAF without a raw IFD (older FinePix layout)"},
    {"raw/misnamed/mei_issue247-1_D70s_jpeg_named.nef", "NEF", 2000, 3008, "1/60", ""},
    {"raw/cr2/exiftool_CanonRaw_350d_stripped.cr2", "", 0, 0, "",
     "unsupported raw (corrupt raw data: lossless JPEG: missing SOI) without an embedded preview"},
    {"raw/nef/exiftool_Nikon_D70_stripped.nef", "", 0, 0, "",
     "unsupported raw (Nikon compressed NEF version 0x3c 0x44) without an embedded preview"},
    {"raw/dng/exiftool_DNG_canon350d_ljpeg_stripped.dng", "", 0, 0, "",
     "unsupported raw (corrupt raw data: 22 bytes of image data cannot hold 8185248 samples) without an "
     "embedded preview"},
    {"raw/malformed/exiv2_issue_857_poc.raf", "", 0, 0, "", "unrecognized file format"},
    {"raw/malformed/exiv2_issue_1791_new.raf", "", 0, 0, "", "unrecognized file format"},
    {"raw/malformed/exiv2_issue_1097_poc.crw", "", 0, 0, "", "unrecognized file format"},
    {"raw/malformed/mei_issue419.rw2", "", 0, 0, "",
     "unsupported raw (corrupt raw data: RW2 without sensor size) without an embedded preview"},
    {"raw/malformed/exiv2_issue_839_poc.rw2", "", 0, 0, "",
     "unsupported raw (corrupt raw data: RW2 without sensor size) without an embedded preview"},
    {"raw/cr3/exiftool_CanonRaw_m50_stripped.cr3", "", 0, 0, "",
     "unsupported raw (CR3 corrupt raw data: CR3 raw sample outside file) without an embedded preview"},
    {"raw/dng/exiv2_IMG_1361_iphone12pro_stripped.dng", "", 0, 0, "",
     "unsupported raw (corrupt raw data: 0 bytes of image data cannot hold 36578304 samples) without an "
     "embedded preview"},
    {"heic/exiv2_Stonehenge.heic", "HEIC", 300, 200, "1/400", ""},
    {"jxl/immich_16bit-HDR-P3.jxl", "JXL", 5667, 3685, "", ""},
    {"webp/mei_vp8x_exif.webp", "WEBP", 1440, 900, "", ""},
    {"avif/exiv2_avif_exif_xmp.avif", "", 0, 0, "", "Avif files are not supported yet"},
    {"avif/immich_10bit-HDR-P3-nclx.avif", "", 0, 0, "", "Avif files are not supported yet"},
    {"avif/libvips_avif-orientation-6.avif", "", 0, 0, "", "Avif files are not supported yet"},
    {"avif/immich_8bit-sRGB.avif", "", 0, 0, "", "Avif files are not supported yet"},
    {"avif/libvips_17000x17000_bomb.avif", "", 0, 0, "", "Avif files are not supported yet"},
};

// Walks the table and tolerates missing samples one at a time; the test is skipped only when not a
// single file could be read. A failed ASSERT leaves the whole test, so the rows after it are not
// checked in that run, while a failed EXPECT lets the loop go on.
TEST(Probe, SharedSamples) {
    bool any = false;
    for (const SampleRow& row : kSamples) {
        const auto bytes = read_file(samples_root() / row.file);
        if (!bytes) continue;
        any = true;
        SCOPED_TRACE(row.file);
        const auto p = probe_bytes(row.file, *bytes);
        if (*row.format == '\0') {
            ASSERT_FALSE(p.has_value());
            EXPECT_EQ(p.error(), row.preview_only_or_error);
            continue;
        }
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(p->format, row.format);
        EXPECT_EQ(p->width, row.width);
        EXPECT_EQ(p->height, row.height);
        EXPECT_EQ(p->meta.shutter, row.shutter);
        // An unset reason is compared as empty text, which is what the rows with "" expect.
        EXPECT_EQ(p->preview_only.value_or(""), row.preview_only_or_error);
        EXPECT_EQ(p->file_size, bytes->size());
        // The probe's hash must equal one taken over all bytes of the file, not just over the
        // header it parses.
        EXPECT_EQ(p->content_hash, hash::hash_bytes(*bytes).text());
        // The folder decides: "raw/cr3/..." expects true, while "raw/misnamed/..." holds a JPEG
        // under a raw extension and expects false, as does everything outside "raw/".
        const bool raw = std::string_view(row.file).starts_with("raw/") &&
                         !std::string_view(row.file).starts_with("raw/misnamed");
        EXPECT_EQ(p->raw, raw);
        // White balance and lens only for raw files the raw component reads.
        EXPECT_EQ(p->as_shot_wb.has_value(), raw && !p->preview_only);
    }
    if (!any) GTEST_SKIP() << "no samples under " << samples_root();
}

// Runs exiftool once over all files of the non-raw folders and compares each printed line with a
// probe of the same file. Unlike the table, it picks up new samples without any edit, so a file
// added to these folders must be one that can be probed.
TEST(Probe, EveryOrdinarySampleAgreesWithExiftool) {
    // With -n exiftool prints plain numbers, so the orientation can be compared with 5 and the
    // exposure time parsed as a decimal. With -f a missing tag prints as "-", which keeps five
    // fields on every line. The doubled -q keeps messages out of the output.
    std::vector<std::string> argv = {"exiftool",
                                     "-q",
                                     "-q",
                                     "-n",
                                     "-f",
                                     "-p",
                                     "$Directory/$FileName|$ImageWidth|$ImageHeight|$Orientation|"
                                     "$ExifIFD:ExposureTime"};
    // Remembered so that an unchanged count shows that no file was added; the test then skips
    // before exiftool is started without a file.
    const std::size_t fixed_arguments = argv.size();
    for (const char* dir : {"jpeg", "tiff", "webp", "jxl", "heic"}) {
        const auto folder = samples_root() / dir;
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (e.is_regular_file()) argv.push_back(e.path().string());
    }
    if (argv.size() == fixed_arguments) GTEST_SKIP() << "no samples under " << samples_root();
    const auto out = test::run(argv);
    if (!out) GTEST_SKIP() << "exiftool not installed";
    std::istringstream lines(*out);
    int compared = 0;
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        // Splitting with getline yields nothing for an empty last field, so the "-" printed for a
        // missing exposure time is needed to reach five. A path containing '|' would give more
        // than five and fail the check below.
        for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
        ASSERT_EQ(f.size(), 5u) << line;
        SCOPED_TRACE(f[0]);
        if (f[1] == "-") continue;  // exiftool gives no size (a JPEG XL codestream it does not parse)
        const std::filesystem::path path = f[0];
        const auto bytes = read_file(path);
        ASSERT_TRUE(bytes.has_value());
        const auto p = probe_bytes(path.string(), *bytes);
        ASSERT_TRUE(p.has_value()) << p.error();
        std::uint32_t ew = std::stoul(f[1]), eh = std::stoul(f[2]);
        // Orientations 5 to 8 turn the picture by a quarter, and exiftool reports the stored size.
        // A picture stored as 80×48 with orientation 6 is therefore expected as 48×80.
        if (f[3] != "-" && std::stoi(f[3]) >= 5) std::swap(ew, eh);
        EXPECT_EQ(p->width, ew);
        EXPECT_EQ(p->height, eh);
        // The EXIF of JPEG XL and HEIF containers is read as that of the other formats.
        if (f[4] != "-") {
            // The number goes through the library's own formatter, so 0.004 is compared as
            // "1/250". This checks the exposure value that was read; the formatting itself is
            // tested in ShutterAndExtensionTexts.
            EXPECT_EQ(p->meta.shutter, shutter_text(std::stod(f[4])));
        }
        ++compared;
    }
    // Lines without a size are passed over, so this floor keeps the test from succeeding after
    // comparing next to nothing.
    EXPECT_GE(compared, 30);
}

// The extension names the format in upper case, with "jpg" becoming "JPEG" but "jpe" staying
// "JPE". Without an extension the content names it, and a dot in a folder name, as in "a.b/noext",
// does not count as one.
TEST(Probe, FormatNames) {
    const auto jpeg = read_file(samples_root() / "jpeg/immich_rating.jpg");
    const auto png = read_file(samples_root() / "faces/skimage_astronaut.png");
    if (!jpeg || !png) GTEST_SKIP() << "samples missing under " << samples_root();
    struct Row {
        const char* path;
        // Points into the optionals above, which outlive the rows.
        const std::vector<std::uint8_t>* bytes;
        const char* format;
    };
    const Row rows[] = {
        {"a/b.jpg", &*jpeg, "JPEG"}, {"a/b.JPEG", &*jpeg, "JPEG"}, {"a/b.Jpeg", &*jpeg, "JPEG"},
        {"a/noext", &*jpeg, "JPEG"}, {"noext", &*png, "PNG"},      {"x.png", &*png, "PNG"},
        {"a.b/noext", &*png, "PNG"}, {"x.jpe", &*jpeg, "JPE"},
    };
    for (const Row& row : rows) {
        const auto p = probe_bytes(row.path, *row.bytes);
        ASSERT_TRUE(p.has_value()) << row.path;
        EXPECT_EQ(p->format, row.format) << row.path;
        EXPECT_FALSE(p->raw);
        EXPECT_FALSE(p->xmp.has_value());
    }
    const std::string text = "just some words of text\n";
    const auto t =
        probe_bytes("notes.txt", std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error(), "unrecognized file format");
    // Content decides whether a file is recognized; the .jpg name does not help an empty one.
    EXPECT_EQ(probe_bytes("empty.jpg", {}).error(), "unrecognized file format");
}

// Times below a second become a rounded reciprocal, 1 / 0.004 giving "1/250", and whole seconds
// stay plain. Missing, zero and NaN times all give empty text, so no caller sees "1/inf" or "nan".
TEST(Probe, ShutterAndExtensionTexts) {
    EXPECT_EQ(shutter_text(0.004), "1/250");
    EXPECT_EQ(shutter_text(1.0 / 3.0), "1/3");
    EXPECT_EQ(shutter_text(2.0), "2");
    EXPECT_EQ(shutter_text(1.0), "1");
    EXPECT_EQ(shutter_text(std::nullopt), "");
    EXPECT_EQ(shutter_text(0.0), "");
    EXPECT_EQ(shutter_text(std::nan("")), "");

    EXPECT_EQ(ext_upper("/x/y/photo.cr3"), "CR3");
    EXPECT_EQ(ext_upper("photo.tar.gz"), "GZ");
    EXPECT_EQ(ext_upper("/x.y/photo"), "");
    EXPECT_EQ(ext_upper("photo."), "");
    // A leading dot marks a hidden file and does not start an extension.
    EXPECT_EQ(ext_upper(".hidden"), "");
    // The byte 0xFF is not valid UTF-8; it comes back as the replacement character U+FFFD, whose
    // encoding is these three bytes, so the result is valid text.
    EXPECT_EQ(ext_upper("a.\xff"), "\xEF\xBF\xBD");
}

TEST(Probe, PreviewReasons) {
    // Empty data cannot be taken for a CR3, so the rows below see the texts without the format
    // prefix.
    const std::vector<std::uint8_t> nothing;
    struct Row {
        raw::RawError error;
        const char* text;
        // False only for the error saying that the data is no raw file at all; the other kinds
        // still allow falling back to an embedded preview.
        bool usable;
    };
    const Row rows[] = {
        {raw::RawError::unsupported("Cr2 files are not decoded yet"), "Cr2 files are not decoded yet", true},
        {raw::RawError::corrupt("cut short"), "corrupt raw data: cut short", true},
        {raw::RawError::limit("image too large"), "limit exceeded: image too large", true},
        {raw::RawError::not_raw(), "not a recognised raw file", false},
    };
    for (const Row& row : rows) {
        const PreviewReason r = preview_reason(nothing, row.error);
        EXPECT_EQ(r.text, row.text);
        EXPECT_EQ(r.usable, row.usable);
    }
    // A CR3 names its error with the format, except for the unsupported variant's bare reason.
    if (const auto cr3 = read_file(samples_root() / "raw/cr3/exiv2_Canon-R6-pruned.cr3")) {
        EXPECT_EQ(preview_reason(*cr3, raw::RawError::corrupt("cut short")).text,
                  "CR3 corrupt raw data: cut short");
        EXPECT_EQ(preview_reason(*cr3, raw::RawError::unsupported("x")).text, "x");
        EXPECT_EQ(preview_reason(*cr3, raw::RawError::not_raw()).text, "CR3 not a recognised raw file");
    }
}

// Fills in just the size; the tests add opcodes and a crop where they need them.
raw::RawInfo lens_info(std::size_t w, std::size_t h) {
    raw::RawInfo info;
    info.width = w;
    info.height = h;
    return info;
}

// Checks how lens opcodes in pixel terms turn into a centre and radius relative to the picture:
// the centre is divided by the crop's width and height, the radius by its width alone.
TEST(Probe, EmbeddedLensFromOpcodes) {
    raw::op::WarpRectilinear warp;
    // Each plane has different coefficients, so planes swapped or copied by mistake would show.
    warp.planes = {{1, 0.1, 0, 0, 0, 0}, {2, 0.2, 0, 0, 0, 0}, {3, 0.3, 0, 0, 0, 0}};
    raw::op::FixVignetteRadial vig;
    vig.k = {0.1, 0.2, 0.3, 0.4, 0.5};
    raw::RawInfo info = lens_info(101, 51);
    // An opcode unrelated to the lens comes first and must be passed over; a second, default
    // vignette comes last and must not replace the first.
    info.opcodes.list3 = {raw::op::FixBadPixelsConstant{}, warp, vig, raw::op::FixVignetteRadial{}};
    const auto lens = embedded_lens(info);
    ASSERT_TRUE(lens.has_value());
    ASSERT_TRUE(lens->warp && lens->vignette);
    EXPECT_EQ(lens->warp->planes[0], warp.planes[0]);
    EXPECT_EQ(lens->warp->planes[1], warp.planes[1]);
    EXPECT_EQ(lens->warp->planes[2], warp.planes[2]);
    EXPECT_EQ(lens->vignette->k, vig.k);  // the first vignette opcode counts
    EXPECT_NEAR(lens->warp->center.x, 0.5, 1e-12);
    EXPECT_NEAR(lens->warp->center.y, 0.5, 1e-12);
    // The radius reaches from the centre to the farthest corner. For 101×51 pixels the centre is
    // 50 and 25 pixel steps from the edges, so it is hypot(50, 25) = 55.9 pixels, or about 0.553
    // of the width.
    EXPECT_NEAR(lens->warp->radius, std::hypot(50.0, 25.0) / 101.0, 1e-12);

    // One plane is repeated; the centre counts from the default crop.
    warp.planes.resize(1);
    // Moves the centre to the top left pixel, so that the crop offset and the farthest corner both
    // change the result.
    warp.cx = 0.0;
    warp.cy = 0.0;
    info.opcodes.list3 = {warp};
    info.default_crop = {10, 5, 80, 40};
    const auto one = embedded_lens(info);
    ASSERT_TRUE(one && one->warp && !one->vignette);
    EXPECT_EQ(one->warp->planes[1], warp.planes[0]);
    EXPECT_EQ(one->warp->planes[2], warp.planes[0]);
    // The middle of the first pixel is at 0.5, which lies 9.5 pixels left of a crop starting at
    // 10: -9.5 / 80 = -0.11875. A centre outside the crop is kept as it is, not clamped to 0.
    EXPECT_NEAR(one->warp->center.x, (0.5 - 10) / 80.0, 1e-12);
    EXPECT_NEAR(one->warp->center.y, (0.5 - 5) / 40.0, 1e-12);
    // The corner distance still spans the full image, 100 by 50 steps, and only the divisor is the
    // crop's width: 111.8 / 80 is about 1.4.
    EXPECT_NEAR(one->warp->radius, std::hypot(100.0, 50.0) / 80.0, 1e-12);

    // No opcode, an empty warp, or a degenerate image: none.
    info.opcodes.list3 = {raw::op::WarpRectilinear{}};
    EXPECT_FALSE(embedded_lens(info).has_value());
    // The vignette itself is usable, so only the width of one pixel can be the cause of the empty
    // result.
    raw::RawInfo tiny = lens_info(1, 100);
    tiny.opcodes.list3 = {vig};
    EXPECT_FALSE(embedded_lens(tiny).has_value());
}

// A PNG of an 8-bit grey picture of `width` × `height` whose data stops after its first bytes: all that a
// probe or a decode reads before it knows the picture's size.
std::vector<std::uint8_t> png_head(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // PNG stores its integers with the highest byte first.
    const auto be32 = [&](std::vector<std::uint8_t>& to, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    // Appends one chunk: data length, type, data, checksum. The length counts the data alone,
    // while the checksum covers type and data, which is why those two are joined in one buffer
    // first.
    const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        std::uint32_t crc = 0xffffffffu;
        for (const std::uint8_t b : body) {
            crc ^= b;
            // One bit of the CRC-32 that PNG prescribes, lowest bit first. Subtracting the low bit
            // from 0 gives a mask of all ones or all zeros, so the polynomial is applied only when
            // that bit is set.
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        out.insert(out.end(), body.begin(), body.end());
        // The checksum is stored inverted, matching its start value of all ones.
        be32(out, ~crc);
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, adaptive filters, not interlaced
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // the first of the rows
    chunk("IEND", {});
    return out;
}

// A picture whose working picture would not fit the memory budget is refused by its probe as every decode
// of it refuses it, with the same text; one that fits is probed with its size.
TEST(Probe, APictureLargerThanTheMemoryBudgetIsRefusedAsItsDecodeIsRefused) {
    const auto wide = png_head(30000, 30000);
    const auto probed = probe_bytes("wide.png", wide);
    // The width is read only if the check fails, which is just when a value is present.
    ASSERT_FALSE(probed.has_value()) << probed->width;
    const auto decoded = load_vec(wide, 256);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(probed.error(), decoded.error());
    // The figure matches 12 bytes a pixel: 900,000,000 pixels take 10,800,000,000 bytes, 10299.7
    // MiB, rounded up to 10300. The budget is read at run time because it is not a fixed number;
    // the refusal requires it to be below this figure.
    EXPECT_EQ(
        probed.error(),
        fmt::format("limit exceeded: a 30000×30000 picture needs 10300 MiB, over the memory budget of {} MiB",
                    memory::budget() >> 20));
    // The pixel data is cut off here too, so success shows that the probe takes the size from the
    // header without decoding the rows.
    const auto fits = probe_bytes("fits.png", png_head(4000, 3000));
    ASSERT_TRUE(fits.has_value()) << fits.error();
    EXPECT_EQ(fits->width, 4000u);
    EXPECT_EQ(fits->height, 3000u);
}

}  // namespace
}  // namespace vm::preview::files
