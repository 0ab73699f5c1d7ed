// Olympus ORF: synthetic 16-bit and 12-bit packed files decode to the samples written, LibRaw and dcraw
// read the same samples from the packed files, and the maker note's crop, black levels and balance are
// applied.
#include "makers/orf.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <fstream>
#include <optional>
#include <raw/preview.hpp>
#include <raw/probe.hpp>
#include <same_bytes.hpp>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

#include "makers/damage.hpp"
#include "makers/nps_encode.hpp"
#include "makers/seeds.hpp"
#include "peer.hpp"

namespace vm::raw {
// This file's own namespace: test sources built with it in one unity batch use some of the same names.
namespace orf_test {
namespace {

namespace nps = test::nps;
using U16 = raster::PixelBuffer<std::uint16_t>;
using V = tiff::Value;

constexpr std::uint16_t kImageProcessing = 0x2040, kWb = 0x0100, kBlack = 0x0600, kCropLeft = 0x0612,
                        kCropTop = 0x0613, kCropWidth = 0x0614, kCropHeight = 0x0615;

const U16& samples(const RawImage& img) {
    return std::get<U16>(img.data);
}

constexpr std::uint16_t kCameraSettings = 0x2020, kPreviewStart = 0x0101, kPreviewLength = 0x0102;
const std::vector<std::uint8_t> kPreview{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4, 0xFF, 0xD9};

// "OLYMPUS\0II\3\0", an IFD with the camera-settings sub-IFD (pointing at a small preview) and the
// image-processing sub-IFD, offsets counted from the note's start.
std::vector<std::uint8_t> olympus_note(const nps::Tags& processing,
                                       const std::vector<std::uint8_t>& preview = kPreview) {
    std::vector<std::uint8_t> o{'O', 'L', 'Y', 'M', 'P', 'U', 'S', 0, 'I', 'I', 3, 0};
    const std::uint32_t settings_at = 12 + 2 + 2 * 12 + 4, preview_at = settings_at + 2 + 2 * 12 + 4,
                        processing_at = preview_at + static_cast<std::uint32_t>(preview.size());
    const auto main = nps::note_ifd(
        {{kCameraSettings, V::make_long({settings_at})}, {kImageProcessing, V::make_long({processing_at})}},
        false, 12);
    o.insert(o.end(), main.begin(), main.end());
    const auto settings =
        nps::note_ifd({{kPreviewStart, V::make_long({preview_at})},
                       {kPreviewLength, V::make_long({static_cast<std::uint32_t>(preview.size())})}},
                      false, settings_at);
    o.insert(o.end(), settings.begin(), settings.end());
    o.insert(o.end(), preview.begin(), preview.end());
    const auto sub = nps::note_ifd(processing, false, processing_at);
    o.insert(o.end(), sub.begin(), sub.end());
    return o;
}

// Bytes of 12-bit samples as Olympus packs them: MSB-first, each 4-byte group reversed.
std::vector<std::uint8_t> pack_olympus(const std::vector<std::uint16_t>& s, std::uint32_t w) {
    auto msb = nps::pack_msb(s, 12, w);
    const std::size_t row = std::size_t{w} * 12 / 8;
    std::vector<std::uint8_t> out;
    for (std::size_t r = 0; r < msb.size() / row; ++r)
        for (std::size_t g = 0; g < row; g += 4)
            for (std::size_t k = 4; k-- > 0;) out.push_back(msb[r * row + g + k]);
    return out;
}

std::vector<std::uint8_t> write_orf(std::uint32_t w, std::uint32_t h,
                                    std::vector<std::vector<std::uint8_t>> strips,
                                    std::uint32_t rows_per_strip, const nps::Tags& processing,
                                    bool exif_cfa = true, const std::vector<std::uint8_t>& preview = kPreview,
                                    const std::vector<std::uint8_t>& thumbnail = {}) {
    namespace tg = tiff::tag;
    // Packed rows declare 12 bits per sample, 16-bit words 16.
    std::uint64_t total = 0;
    for (const auto& s : strips) total += s.size();
    const std::uint16_t bits = total < std::uint64_t{2} * w * h ? 12 : 16;
    tiff::IfdBuilder ifd0;
    ifd0.set(tg::kImageWidth, V::make_long({w}));
    ifd0.set(tg::kImageLength, V::make_long({h}));
    ifd0.set(tg::kBitsPerSample, V::make_short({bits}));
    ifd0.set(tg::kCompression, V::make_short({1}));
    ifd0.set(tg::kPhotometricInterpretation, V::make_short({1}));
    ifd0.set(tg::kSamplesPerPixel, V::make_short({1}));
    ifd0.set(tg::kMake, V::make_ascii("OLYMPUS IMAGING CORP."));
    ifd0.set(tg::kModel, V::make_ascii("E-M5"));
    ifd0.set_image(tiff::ImageData::strips(rows_per_strip, std::move(strips)));
    tiff::IfdBuilder exif;
    if (exif_cfa) exif.set(tg::kExifCfaPattern, V::make_undefined({2, 0, 2, 0, 0, 1, 1, 2}));
    if (!processing.empty()) exif.set(tg::kMakerNote, V::make_undefined(olympus_note(processing, preview)));
    ifd0.set_child(tg::kExifIfd, std::move(exif));
    std::vector<tiff::IfdBuilder> ifds{ifd0};
    if (!thumbnail.empty()) {  // a JPEG thumbnail in IFD1
        tiff::IfdBuilder ifd1;
        ifd1.set(tg::kImageWidth, V::make_long({8}));
        ifd1.set(tg::kImageLength, V::make_long({8}));
        ifd1.set(tg::kCompression, V::make_short({6}));
        ifd1.set_image(tiff::ImageData::strips(8, {thumbnail}));
        ifds.push_back(std::move(ifd1));
    }
    auto out = tiff::TiffWriter{}.write(ifds);
    EXPECT_TRUE(out);
    (*out)[2] = 'R';  // the Olympus magic "IIRO"
    (*out)[3] = 'O';
    return *out;
}

struct Variant {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint16_t> expected;
    unsigned bits;
    bool peers_read;  // LibRaw and dcraw read the same samples
};

// The peers read no 16-bit words from an ORF: one that declares 14 or 16 bits per sample they decode as
// Olympus's compressed stream, and one that declares 12 as packed rows, whatever the byte count, byte
// order, magic, make or model.
std::vector<Variant> variants() {
    std::vector<Variant> v;
    const std::uint32_t w = 256, h = 64;
    const auto s12 = nps::pattern(w, h, 12, 1), s14 = nps::pattern(w, h, 14, 2);
    v.push_back({"12-bit packed", write_orf(w, h, {pack_olympus(s12, w)}, h, {}), s12, 12, true});
    v.push_back(
        {"12-bit in 16-bit words", write_orf(w, h, {nps::pack_words16(s12, false)}, h, {}), s12, 12, false});
    std::vector<std::uint16_t> shifted(s12);
    for (auto& x : shifted) x = static_cast<std::uint16_t>(x << 4);
    v.push_back({"12-bit shifted up in 16-bit words",
                 write_orf(w, h, {nps::pack_words16(shifted, false)}, h, {}), s12, 12, false});
    v.push_back(
        {"14-bit in 16-bit words", write_orf(w, h, {nps::pack_words16(s14, false)}, h, {}), s14, 14, false});
    return v;
}

TEST(Orf, VariantsDecodeToTheSamplesWritten) {
    for (const auto& v : variants()) {
        EXPECT_EQ(probe(v.file), static_cast<std::uint8_t>(RawFormat::Orf));
        auto img = decode(v.file);
        ASSERT_TRUE(img) << v.name << ": " << img.error().message();
        EXPECT_EQ(img->bits_per_sample, v.bits) << v.name;
        EXPECT_EQ(img->cfa->name(), "RGGB");
        ASSERT_EQ(samples(*img).size(), v.expected.size());
        EXPECT_TRUE(std::equal(v.expected.begin(), v.expected.end(), samples(*img).begin())) << v.name;
    }
}

TEST(Orf, PeersReadTheSyntheticFiles) {
    for (const test::Peer peer : {test::Peer::libraw, test::Peer::dcraw}) {
        if (!test::have_peer(peer)) GTEST_SKIP() << test::peer_name(peer) << " is not installed";
        for (const auto& v : variants()) {
            const auto got = test::peer_samples(peer, v.file, "orf");
            const bool same = got && got->samples == v.expected;
            EXPECT_EQ(same, v.peers_read) << test::peer_name(peer) << ", " << v.name;
            std::printf("[ note     ] %s %s ORF variant \"%s\"\n", test::peer_name(peer),
                        same ? "confirms" : "does not confirm", v.name);
        }
    }
}

TEST(Orf, PackedBytesAndStripRules) {
    // 0x12 0x34 0x56 0x78 read as 0x78 0x56 0x34 0x12: samples 0x785 and 0x634.
    std::vector<std::uint8_t> strip{0x12, 0x34, 0x56, 0x78, 0, 0};
    strip.resize(6 * 8, 0);
    auto img = decode(write_orf(4, 8, {strip}, 8, {}));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(samples(*img)[0], 0x785);
    EXPECT_EQ(samples(*img)[1], 0x634);
    // The same bytes in two strips are Olympus's own compression.
    std::vector<std::uint8_t> half(strip.begin(), strip.begin() + 24);
    img = decode(write_orf(4, 8, {half, half}, 4, {}));
    ASSERT_FALSE(img);
    EXPECT_EQ(img.error(), RawError::unsupported("Olympus compressed ORF"));
}

TEST(Orf, MakerNoteCropBlackAndBalance) {
    const std::uint32_t w = 256, h = 64;
    const auto s = nps::pattern(w, h, 12, 4);
    nps::Tags ip{{kWb, V::make_short({512, 384})},   {kBlack, V::make_short({64, 60, 62, 66})},
                 {kCropLeft, V::make_short({1})},    {kCropTop, V::make_short({0})},
                 {kCropWidth, V::make_short({250})}, {kCropHeight, V::make_short({60})}};
    auto img = decode(write_orf(w, h, {nps::pack_words16(s, false)}, h, ip));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->active_area, (Rect{1, 0, 250, 60}));
    EXPECT_EQ(img->default_crop, (Rect{0, 0, 250, 60}));
    EXPECT_EQ(img->black_level.values, (std::vector<float>{61, 64, 66, 61}));
    EXPECT_EQ(img->as_shot_multipliers, (std::array<float, 3>{2.0f, 1.0f, 1.5f}));
    ip[kCropWidth] = V::make_short({256});
    img = decode(write_orf(w, h, {nps::pack_words16(s, false)}, h, ip));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->active_area, (Rect{0, 0, w, h}));
    // Header-only decoding of 16-bit words still gives the samples.
    auto head = decode_with(write_orf(w, h, {nps::pack_words16(s, false)}, h, ip), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(samples(*head).size(), s.size());
}

TEST(Orf, CfaMeasuredWithoutExifPattern) {
    // Greens on the main diagonal: GRBG.
    const std::uint32_t w = 256, h = 128;
    std::vector<std::uint16_t> s(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c) s[r * w + c] = ((r + c) % 2 == 0) ? 2000 : (r % 2 ? 300 : 900);
    auto img = decode(write_orf(w, h, {nps::pack_words16(s, false)}, h, {}, false));
    ASSERT_TRUE(img) << img.error().message();
    EXPECT_EQ(img->cfa->name(), "GRBG");
    for (auto& x : s) x = static_cast<std::uint16_t>(x == 2000 ? 900 : 2000);
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            if ((r + c) % 2 == 1)
                s[r * w + c] = 2000;
            else
                s[r * w + c] = (r % 2 ? 300 : 900);
    img = decode(write_orf(w, h, {nps::pack_words16(s, false)}, h, {}, false));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->cfa->name(), "RGGB");
}

TEST(Orf, TruncationsFailCleanly) {
    const auto v = variants();
    // A copy cut inside its image data is refused with a message; one cut only in the trailing bytes
    // after the data may still decode. None crashes.
    std::size_t first_decoded = v[0].file.size();
    for (std::size_t len = 0; len < v[0].file.size(); len += 11) {
        const auto r = decode(std::span(v[0].file.data(), len));
        if (r) {
            first_decoded = std::min(first_decoded, len);
        } else {
            EXPECT_FALSE(r.error().message().empty()) << len;
            EXPECT_LT(len, first_decoded) << "refused after a shorter copy decoded";
        }
    }
    std::printf("[ note     ] copies of %zu bytes or more decode (file %zu)\n", first_decoded,
                v[0].file.size());
    EXPECT_GT(first_decoded, v[0].file.size() * 9 / 10);
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw

namespace vm::raw {
namespace orf_test {
namespace {

TEST(Orf, ParallelDecodesMatchSingleThreadedOnes) {
    for (const auto& v : variants()) {
        auto parallel = decode(v.file);
        ASSERT_TRUE(parallel);
        oneapi::tbb::global_control one(oneapi::tbb::global_control::max_allowed_parallelism, 1);
        auto serial = decode(v.file);
        ASSERT_TRUE(serial);
        EXPECT_EQ(samples(*parallel), samples(*serial)) << v.name;
    }
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw

namespace vm::raw {
namespace orf_test {
namespace {

TEST(Orf, DamagedFilesAreDecodedOrRefusedWithoutCrashing) {
    namespace nps = test::nps;
    std::vector<std::vector<std::uint8_t>> files;
    for (const auto& v : variants()) files.push_back(v.file);
    test::expect_damage_handled(files);
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw

namespace vm::raw {
namespace orf_test {
namespace {

TEST(Orf, PreviewFromTheCameraSettings) {
    const auto s = nps::pattern(64, 8, 12, 4);
    const auto file = write_orf(64, 8, {nps::pack_words16(s, false)}, 8, {{kWb, V::make_short({512, 384})}});
    const auto p = vendor::orf::preview(file);
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::equal(p->begin(), p->end(), kPreview.begin(), kPreview.end()));
    EXPECT_FALSE(vendor::orf::preview(write_orf(64, 8, {nps::pack_words16(s, false)}, 8, {})));
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw

namespace vm::raw {
namespace orf_test {
namespace {

TEST(Orf, FuzzSeedsDecodeToTheSamplesWritten) {
    const std::uint32_t w = 32, h = 8;
    const auto s12 = nps::pattern(w, h, 12, 1), s14 = nps::pattern(w, h, 14, 2);
    std::vector<std::uint16_t> shifted(s12);
    for (auto& x : shifted) x = static_cast<std::uint16_t>(x << 4);
    const nps::Tags processing{{kWb, V::make_short({512, 384})}, {kBlack, V::make_short({64, 60, 62, 66})}};
    test::check_and_keep_seeds(
        "raw_orf",
        {
            {"packed12.orf", write_orf(w, h, {pack_olympus(s12, w)}, h, processing), s12},
            {"words12.orf", write_orf(w, h, {nps::pack_words16(s12, false)}, h, {}), s12},
            {"words12_shifted.orf", write_orf(w, h, {nps::pack_words16(shifted, false)}, h, {}), s12},
            {"words14_no_exif_cfa.orf", write_orf(w, h, {nps::pack_words16(s14, false)}, h, {}, false), s14},
        });
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw

namespace vm::raw {
namespace orf_test {
namespace {

// Two real JPEGs: the larger as the maker note's preview (with padding after its end), the smaller as
// an IFD1 thumbnail. The maker note's is chosen, trimmed; without it the thumbnail is.
TEST(Orf, EmbeddedPreviewFromTheMakerNote) {
    const auto large = test::sample("jpeg/exiftool_MWG.jpg"),
               small = test::sample("jpeg/immich_time-created.jpg");
    if (!large || !small) GTEST_SKIP() << "no JPEG samples under " << test::samples_dir();
    ASSERT_GT(large->size(), small->size());
    auto padded = *large;
    padded.insert(padded.end(), 64, 0);
    const auto s = nps::pattern(64, 8, 12, 4);
    const nps::Tags wb{{kWb, V::make_short({512, 384})}};
    struct Row {
        const char* name;
        std::vector<std::uint8_t> file;
        std::optional<std::vector<std::uint8_t>> expected;
    };
    const Row rows[] = {
        {"maker-note preview and thumbnail",
         write_orf(64, 8, {nps::pack_words16(s, false)}, 8, wb, true, padded, *small), *large},
        {"thumbnail only, maker-note preview not a JPEG",
         write_orf(64, 8, {nps::pack_words16(s, false)}, 8, wb, true, kPreview, *small), *small},
    };
    for (const Row& r : rows) {
        const auto p = preview::embedded_preview(r.file);
        ASSERT_EQ(p.has_value(), r.expected.has_value()) << r.name;
        if (p) {
            EXPECT_TRUE(test_support::same_bytes(*p, *r.expected)) << r.name << ": " << p->size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace orf_test
}  // namespace vm::raw
