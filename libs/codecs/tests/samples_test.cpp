// Every real sample decodes, or is refused with its fixed text; the same holds for the Debian test
// corpora (libjxl-testdata, gdk-pixbuf-tests) when they are installed: no file may crash a decoder.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <codecs/codecs.hpp>
#include <map>

#include "test_support.hpp"

extern char** environ;

namespace vm::codecs {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kFolders{"jpeg", "png",  "tiff", "webp", "jxl",
                                        "psd",  "heic", "avif", "gif",  "bmp"};

// Samples refused on purpose, with the text they are refused with.
const std::map<std::string, std::string> kRefused{
    {"avif/exiv2_avif_exif_xmp.avif",
     "Avif decoding is not supported: no AV1 decoder under a permissive licence is available yet"},
    {"avif/immich_10bit-HDR-P3-nclx.avif",
     "Avif decoding is not supported: no AV1 decoder under a permissive licence is available yet"},
    {"avif/immich_8bit-sRGB.avif",
     "Avif decoding is not supported: no AV1 decoder under a permissive licence is available yet"},
    {"avif/libvips_17000x17000_bomb.avif",
     "Avif decoding is not supported: no AV1 decoder under a permissive licence is available yet"},
    {"avif/libvips_avif-orientation-6.avif",
     "Avif decoding is not supported: no AV1 decoder under a permissive licence is available yet"},
};

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         ++it)
        if (it->is_regular_file()) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

DecodeOptions small() {
    DecodeOptions o;
    o.fit = std::pair<std::uint32_t, std::uint32_t>{512, 512};
    return o;
}

TEST(Samples, EveryFileDecodesOrIsRefusedWithItsText) {
    const fs::path root = test::samples_dir();
    if (!fs::exists(root / "jpeg")) GTEST_SKIP() << "samples are not installed at " << root;
    int decoded = 0;
    for (const auto& folder : kFolders) {
        for (const auto& p : files_under(root / folder)) {
            const std::string rel = fs::relative(p, root).string();
            const auto bytes = test::read_file(p);
            ASSERT_TRUE(bytes) << rel;
            const auto d = decode(*bytes, small());
            const auto h = read_header(*bytes);
            if (const auto it = kRefused.find(rel); it != kRefused.end()) {
                ASSERT_FALSE(d) << rel;
                EXPECT_EQ(d.error().text(), it->second) << rel;
                ASSERT_FALSE(h) << rel;
                EXPECT_EQ(h.error().text(), it->second) << rel;
                continue;
            }
            ASSERT_TRUE(d) << rel << ": " << d.error().text();
            ASSERT_TRUE(h) << rel << ": " << h.error().text();
            EXPECT_EQ(h->width, d->source_width) << rel;
            EXPECT_EQ(h->height, d->source_height) << rel;
            EXPECT_EQ(h->orientation, d->orientation) << rel;
            EXPECT_LE(d->width, 512u) << rel;
            EXPECT_EQ(d->pixels.pixels.size(), std::size_t{d->width} * d->height) << rel;
            // Pixels are finite and not all black.
            double sum = 0;
            for (const auto& px : d->pixels.pixels) {
                ASSERT_TRUE(std::isfinite(px.r) && std::isfinite(px.g) && std::isfinite(px.b)) << rel;
                sum += px.r + px.g + px.b;
            }
            EXPECT_GT(sum, 0.0) << rel;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 20);
}

// Every sample cut short, as a partly copied card leaves it, is refused by the full decode: none is given
// back as a picture with grey or black where its data is missing.
TEST(Samples, EveryFileCutShortIsRefused) {
    const fs::path root = test::samples_dir();
    if (!fs::exists(root / "jpeg")) GTEST_SKIP() << "samples are not installed at " << root;
    int cut = 0;
    std::vector<std::string> accepted;
    for (const auto& folder : kFolders) {
        for (const auto& p : files_under(root / folder)) {
            const std::string rel = fs::relative(p, root).string();
            if (kRefused.contains(rel)) continue;
            const auto bytes = test::read_file(p);
            ASSERT_TRUE(bytes) << rel;
            for (const double fraction : {0.2, 0.5, 0.8}) {
                const std::vector<std::uint8_t> part(
                    bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(
                                                         static_cast<double>(bytes->size()) * fraction));
                if (decode(part, DecodeOptions{}))
                    accepted.push_back(fmt::format("{} at {:.0f} %", rel, fraction * 100));
                // A cut JPEG XL container is refused by the probe too, not only when it is rendered (a bare
                // codestream has no box that says where it ends).
                if (folder == "jxl" && (*bytes)[0] == 0 && read_header(part))
                    accepted.push_back(fmt::format("the header of {} at {:.0f} %", rel, fraction * 100));
                ++cut;
            }
        }
    }
    EXPECT_TRUE(accepted.empty()) << fmt::format("{}", fmt::join(accepted, "\n"));
    EXPECT_GT(cut, 60);
}

// The eight orientation fixtures show the same upright 'F' once their orientation is applied.
TEST(Samples, OrientationFixturesComeOutUpright) {
    const auto ref_bytes = test::sample("jpeg/orientation/f1t.jpg");
    if (!ref_bytes) GTEST_SKIP() << "orientation samples are not installed";
    const auto ref = decode(*ref_bytes, {});
    ASSERT_TRUE(ref);
    const auto upright = [](const Decoded& d) {
        return Decoded::to_srgb8(d).oriented(static_cast<raster::Orientation>(d.orientation - 1));
    };
    const auto want = upright(*ref);
    for (int k = 1; k <= 8; ++k) {
        const auto bytes = test::sample("jpeg/orientation/f" + std::to_string(k) + "t.jpg");
        ASSERT_TRUE(bytes);
        const auto d = decode(*bytes, {});
        ASSERT_TRUE(d) << k;
        EXPECT_EQ(d->orientation, k);
        const auto h = read_header(*bytes);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->orientation, k);
        const auto got = upright(*d);
        ASSERT_EQ(got.width, want.width) << k;
        ASSERT_EQ(got.height, want.height) << k;
        double diff = 0;
        for (std::size_t i = 0; i < got.pixels.size(); ++i)
            diff += std::abs(int(got.pixels[i].g) - int(want.pixels[i].g));
        EXPECT_LT(diff / static_cast<double>(got.pixels.size()), 12.0) << "orientation " << k;
    }
}

// Files of the Debian test packages: each decodes or fails with an error, never a crash.
void run_corpus(const fs::path& dir, const char* package) {
    if (!fs::exists(dir)) GTEST_SKIP() << package << " is not installed (" << dir << ")";
    int files = 0, ok = 0;
    for (const auto& p : files_under(dir)) {
        const auto bytes = test::read_file(p);
        if (!bytes || bytes->size() > (64u << 20)) continue;
        ++files;
        DecodeOptions o;
        o.fit = std::pair<std::uint32_t, std::uint32_t>{256, 256};
        o.max_pixels = 1ull << 26;
        const auto d = decode(*bytes, o);
        (void)read_header(*bytes);
        if (d) ++ok;
    }
    EXPECT_GT(files, 0);
    std::printf("%s: %d files, %d decoded\n", package, files, ok);
}

TEST(Corpus, LibjxlTestdata) {
    run_corpus("/usr/share/libjxl-testdata", "libjxl-testdata");
}
TEST(Corpus, GdkPixbufTests) {
    run_corpus("/usr/libexec/installed-tests/gdk-pixbuf", "gdk-pixbuf-tests");
}

TEST(Dispatch, ErrorsAndRefusals) {
    const std::vector<std::uint8_t> three{1, 2, 3};
    EXPECT_EQ(decode(three, {}).error().text(), "unrecognised image format");
    EXPECT_EQ(read_header(three).error().text(), "unrecognised image format");
    // A classic TIFF with a DNG version: sent to the raw side.
    std::vector<std::uint8_t> dng = test::tiff_le({{256, 3, 1, 8}, {50706, 1, 4, 0x00000401}});
    EXPECT_EQ(decode(dng, {}).error().text(),
              "RawTiffLike decoding is not supported: camera raw: decode with velmora-raw");
    std::vector<std::uint8_t> cr3;
    test::put_be32(cr3, 24);
    test::put_str(cr3, "ftypcrx ");
    test::put_be32(cr3, 1);
    test::put_str(cr3, "crx isom");
    EXPECT_EQ(read_header(cr3).error().text(),
              "RawOther decoding is not supported: camera raw: decode with velmora-raw");
    EXPECT_EQ(Error::too_large(40000, 40000).text(), "image too large: 40000\u00d740000");
    EXPECT_EQ(Error::encode("x").text(), "encode error: x");
}

}  // namespace
}  // namespace vm::codecs

namespace vm::codecs {
namespace {

// Runs a program by argument vector, output discarded; true when it exits with 0.
bool run_tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ICC-tagged samples (an XYB lookup-table profile through lcms2, a ProPhoto matrix profile through the
// matrix path) come out as lcms2's own tools (jpgicc, tificc) show them in sRGB.
TEST(Samples, ProfilesAgreeWithLcmsTools) {
    char dir_template[] = "/tmp/vm_codecs_lcms_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir(dir_template);
    const struct {
        const char* file;
        const char* tool;
        const char* out;
        SpaceOrigin origin;
    } rows[] = {{"jpeg/libvips_sample-xyb.jpg", "jpgicc", "srgb.jpg", SpaceOrigin::Managed},
                {"tiff/tif-with-iptc-icc-xmp.tif", "tificc", "srgb.tif", SpaceOrigin::Profile}};
    for (const auto& r : rows) {
        const auto bytes = test::sample(r.file);
        if (!bytes) GTEST_SKIP() << r.file << " is not installed";
        const auto d = decode(*bytes, {});
        ASSERT_TRUE(d) << d.error().text();
        EXPECT_EQ(d->space.origin, r.origin) << r.file;
        const fs::path out = dir / r.out;
        // Relative colorimetric intent into sRGB, as the decoder converts.
        if (!run_tool({r.tool, "-t1", (test::samples_dir() / r.file).string(), out.string()}) ||
            !fs::exists(out)) {
            fs::remove_all(dir);
            GTEST_SKIP() << r.tool << " (liblcms2-utils) is not installed";
        }
        const auto ref = decode(*test::read_file(out), {});
        ASSERT_TRUE(ref) << ref.error().text();
        const auto ours = Decoded::to_srgb8(*d);
        const auto theirs = Decoded::to_srgb8(*ref);
        ASSERT_EQ(ours.width, theirs.width);
        ASSERT_EQ(ours.height, theirs.height);
        double diff = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i) {
            const auto& a = ours.pixels[i];
            const auto& b = theirs.pixels[i];
            diff += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
        EXPECT_LT(diff / (3.0 * static_cast<double>(ours.pixels.size())), 2.0) << r.file;
    }
    fs::remove_all(dir);
}

// JPEG XL files keep their own encoding unless they are XYB-coded: they come out as libjxl's own
// decoder, djxl (libjxl-tools), writes them to PNG. (HEIF has no such peer among the installed tools: the
// HEIF colour tests check the decoded values against the files' own coded samples.)
TEST(Samples, JxlAgreesWithDjxl) {
    if (!run_tool({"djxl", "--version"})) GTEST_SKIP() << "djxl (libjxl-tools) is not installed";
    char dir_template[] = "/tmp/vm_codecs_jxl_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const fs::path dir(dir_template);
    for (const char* file : {"jxl/immich_8bit-sRGB.jxl", "jxl/exiv2_Reagan.jxl"}) {
        const auto bytes = test::sample(file);
        if (!bytes) GTEST_SKIP() << file << " is not installed";
        const fs::path out = dir / "out.png";
        ASSERT_TRUE(run_tool({"djxl", (test::samples_dir() / file).string(), out.string()})) << file;
        const auto d = decode(*bytes, {});
        const auto ref = decode(*test::read_file(out), {});
        ASSERT_TRUE(d && ref);
        const auto ours = Decoded::to_srgb8(*d);
        const auto theirs = Decoded::to_srgb8(*ref);
        ASSERT_EQ(ours.pixels.size(), theirs.pixels.size());
        double diff = 0;
        for (std::size_t i = 0; i < ours.pixels.size(); ++i)
            diff += std::abs(ours.pixels[i].r - theirs.pixels[i].r) +
                    std::abs(ours.pixels[i].g - theirs.pixels[i].g) +
                    std::abs(ours.pixels[i].b - theirs.pixels[i].b);
        EXPECT_LT(diff / (3.0 * static_cast<double>(ours.pixels.size())), 1.0) << file;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vm::codecs
