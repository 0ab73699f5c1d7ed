/*
 * Loads pictures from memory and through the file hooks, and checks the size, samples, source
 * facts and error texts that come back. The inputs are mostly made here: jpeg_of() encodes a
 * gradient with an orientation tag, and synthetic_raw() fills a mosaic() that dng_bytes() turns
 * into a DNG, so expected values follow from known input. Rows that need a sample file are left
 * out when it is absent. Several tests load the same bytes by different routes, thread counts or
 * size lists and demand equal pictures. The hook tests bring their own WorkGate and look at what
 * it still holds afterwards.
 */
#include "preview/decode.hpp"

#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>
#include <sys/stat.h>

#include <base/read_capped.hpp>
#include <cmath>
#include <codecs/encode.hpp>
#include <filesystem>
#include <fstream>
#include <limits>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <same_values.hpp>
#include <thread>

#include "preview/fs_hooks.hpp"
#include "preview/memory.hpp"
#include "preview/probe.hpp"
#include "preview/source_facts.hpp"
#include "test_files.hpp"

namespace vm::preview::files {
namespace {

// Only the geometry and the colour pattern are set, with the active area and the default crop
// covering the whole image. That is enough for bin_factor(); synthetic_raw() adds samples, levels
// and colour for tests that decode.
raw::RawImage mosaic(std::size_t w, std::size_t h, raw::Cfa cfa) {
    raw::RawImage r;
    r.width = w;
    r.height = h;
    r.channels = 1;
    r.cfa = std::move(cfa);
    r.active_area = {0, 0, w, h};
    r.default_crop = {0, 0, w, h};
    return r;
}

TEST(Decode, BinFactor) {
    struct Row {
        std::size_t w, h;
        bool xtrans;
        std::uint64_t max;
        BinChoice want;
    };
    // T is 90% of max and Q 75%, rounded down (512 gives T 460) and at least 1. The largest usable
    // factor that leaves the long edge at T or more wins. X-Trans cannot bin by 2, so there 3 is
    // also taken when it reaches only Q. {false, 2} is the answer for a full develop: at max 3500
    // even 6000 / 2 = 3000 is short of T 3150.
    const Row rows[] = {
        {6000, 4000, false, 512, {true, 8}},    // T 460: 6000 / 8 = 750
        {6000, 4000, false, 2560, {true, 2}},   // T 2304: 3000
        {6000, 4000, false, 3500, {false, 2}},  // T 3150: nothing fits, full develop
        {6000, 4000, false, kNoLimit, {false, 2}},
        {6000, 4000, true, 2560, {true, 3}},   // 6×6: 2000 < T 2304 but ≥ Q 1920, cannot bin by 2
        {6000, 4000, true, 512, {true, 8}},    // every 8 × 8 block of the 6 × 6 pattern holds all colours
        {6000, 4000, true, 2800, {false, 2}},  // Q 2100 > 2000
        {4000, 6000, false, 900, {true, 6}},   // portrait: T 810; 6000 / 8 = 750, 6000 / 6 = 1000
        {100, 100, false, 0, {true, 8}},       // max 0: T and Q are 1
    };
    for (const Row& row : rows) {
        const raw::RawImage r =
            mosaic(row.w, row.h, row.xtrans ? raw::Cfa::xtrans() : raw::Cfa::bayer_static("RGGB"));
        EXPECT_EQ(bin_factor(r, row.max), row.want) << row.w << "x" << row.h << " max " << row.max;
    }
    // The long edge is the default crop's when it is at least 2 × 2, else the whole image's.
    raw::RawImage cropped = mosaic(6000, 4000, raw::Cfa::bayer_static("RGGB"));
    cropped.default_crop = {0, 0, 3000, 2000};
    EXPECT_EQ(bin_factor(cropped, 512), (BinChoice{true, 6}));  // 3000 / 8 = 375 < 460 ≤ 3000 / 6
    // A crop one pixel wide is passed over, so the long edge is 6000 again and 6000 / 8 = 750
    // reaches T 460. Had the crop counted, 2000 / 8 = 250 would be too short for a factor of 8.
    cropped.default_crop = {0, 0, 1, 2000};
    EXPECT_EQ(bin_factor(cropped, 512), (BinChoice{true, 8}));
    // Without a mosaic nothing bins.
    raw::RawImage linear = mosaic(6000, 4000, raw::Cfa{});
    // mosaic() always stores the pattern it is given, even an empty one, so the pattern has to be
    // removed afterwards to get an image without a mosaic.
    linear.cfa.reset();
    EXPECT_EQ(bin_factor(linear, 512), (BinChoice{false, 2}));
}

// A minimal EXIF TIFF stream holding only an orientation.
std::vector<std::uint8_t> exif_orientation(std::uint16_t o) {
    // Only the low byte of `o` is written, which is enough for the EXIF orientations 1 to 8.
    return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(o),
            0,   0,   0,  0, 0, 0, 0};
}

// Red grows with x and green with y while blue stays at 90, so the stored top-left corner is the
// darkest and the bottom-right the brightest; a test can tell from the corners which way a picture
// was turned. The pixels are stored unturned as w × h, and the orientation travels only in the
// EXIF data.
std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h, std::uint16_t orientation) {
    raster::Image<raster::Rgba8> img(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            img.pixels[y * w + x] = {static_cast<std::uint8_t>(x * 255 / w),
                                     static_cast<std::uint8_t>(y * 255 / h), 90, 255};
    const auto exif = exif_orientation(orientation);
    codecs::EncodeMeta meta;
    // The span only refers to `exif`, so that vector has to stay alive until encode_jpeg() has
    // returned.
    meta.exif = std::span<const std::uint8_t>(exif);
    auto bytes = codecs::encode_jpeg(codecs::EncodeImage::rgba8(img), 90, codecs::Subsampling::S420, meta);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failure the caller goes on with an empty vector.
    EXPECT_TRUE(bytes.has_value());
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

bool all_finite(const raster::Image<raster::RgbF>& p) {
    for (const raster::RgbF& v : p.pixels)
        if (!std::isfinite(v.r) || !std::isfinite(v.g) || !std::isfinite(v.b)) return false;
    return true;
}

TEST(Decode, OrdinaryJpegIsFittedThenTurned) {
    const auto jpeg = jpeg_of(4000, 3000, 6);
    const auto loaded = load_bytes(jpeg, 512);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The limit applies to the long edge before the turn: 4000 × 3000 is fitted to 512 × 384, and
    // orientation 6 then swaps the sides to 384 × 512.
    EXPECT_EQ(loaded->picture.width, 384u);
    EXPECT_EQ(loaded->picture.height, 512u);
    EXPECT_FALSE(loaded->info.raw);
    EXPECT_FALSE(loaded->info.fixed_wb);
    EXPECT_EQ(loaded->info.as_shot_temp, 6500.0);
    EXPECT_TRUE(all_finite(loaded->picture));
    // The top-left of the stored image (dark red and green) ends at the top-right after a quarter turn.
    const raster::RgbF tr = loaded->picture.pixels[383];
    // Index 383 is the last pixel of the first row and 511 * 384 the first pixel of the last row.
    // The bottom-left now holds the stored bottom-right, the brightest corner, so a turn the other
    // way would reverse the comparison.
    const raster::RgbF bl = loaded->picture.pixels[511 * 384];
    EXPECT_LT(tr.r + tr.g, bl.r + bl.g);
}

TEST(Decode, OversizedPictureIsRefusedBeforeAllocating) {
    // A real JPEG whose frame header claims 30000 × 30000 pixels (under the codecs' 2^30 limit): 10 GiB
    // of working picture, far over the budget.
    auto jpeg = jpeg_of(16, 16, 1);
    bool patched = false;
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        // Looks for the marker of a baseline (C0) or progressive (C2) frame header. After it come
        // two length bytes and one precision byte, so the height is at offsets 5 and 6 and the
        // width at 7 and 8, high byte first: 30000 is 117 * 256 + 48. The loop bound keeps offset
        // 8 inside the data.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = 30000 >> 8;
            jpeg[i + 6] = 30000 & 0xFF;
            jpeg[i + 7] = 30000 >> 8;
            jpeg[i + 8] = 30000 & 0xFF;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    memory::set_budget(1ULL << 30);
    const auto loaded = load_bytes(jpeg, kNoLimit);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_TRUE(loaded.error().starts_with("limit exceeded: ")) << loaded.error();
    // 30000 × 30000 × 12 is 10,800,000,000 bytes, against the budget of 1,073,741,824. A product
    // that does not fit 64 bits comes back as UINT64_MAX instead of wrapping to a small figure
    // that would pass the budget check.
    EXPECT_EQ(working_bytes(30000, 30000), 30000ULL * 30000ULL * 12);
    EXPECT_EQ(working_bytes(UINT64_MAX, 2), UINT64_MAX);
}

// A synthetic Bayer DNG: a smooth colour ramp, an identity-like matrix, and the given OpcodeList3.
raw::RawImage synthetic_raw(std::size_t w, std::size_t h, std::vector<raw::Opcode> list3) {
    raw::RawImage r = mosaic(w, h, raw::Cfa::bayer_static("RGGB"));
    r.bits_per_sample = 12;
    raster::PixelBuffer<std::uint16_t> data(w * h);
    // The ramp is scaled by (1 + colour index) / 3, so neighbouring sites of different colours
    // differ: half way along the top row the ramp is 1500, which gives 700, 1200 and 1700 for
    // indices 0, 1 and 2. With indices up to 2 the samples stay between 200 and 3900, above the
    // black level of 64 and below the white level of 4095, so nothing clips.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            data[y * w + x] =
                static_cast<std::uint16_t>(200 + (x * 3000 / w + y * 700 / h) * (1 + r.cfa->color(y, x)) / 3);
    r.data = std::move(data);
    r.black_level = raw::BlackLevel::uniform(64);
    r.white_levels = {4095};
    r.color.color_matrix1 = raw::Matrix3{0.9, -0.2, -0.1, -0.3, 1.2, 0.1, -0.05, 0.15, 0.7};
    r.color.calibration_illuminant1 = 21;
    r.color.as_shot_neutral = std::array<double, 3>{0.5, 1.0, 0.7};
    r.opcodes.list3 = std::move(list3);
    r.metadata.make = "Velmora";
    r.metadata.model = "Synthetic";
    return r;
}

// Writes the raw image to DNG bytes, so that the tests go through the same parsing as a file
// would. A failed write is reported here and yields an empty vector, which the load that follows
// then has to refuse.
std::vector<std::uint8_t> dng_bytes(const raw::RawImage& r) {
    auto bytes = raw::dngwrite::write_dng(r, {});
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().message());
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

TEST(Decode, DngLensOpcodesMoveIntoLens) {
    raw::op::WarpRectilinear warp;
    warp.planes = {{1.0, 0.01, 0, 0, 0, 0}};
    const auto bytes = dng_bytes(synthetic_raw(640, 480, {warp}));
    ASSERT_NE(raw::probe(bytes), raw::kNotRaw);
    const auto small = load_bytes(bytes, 160);
    ASSERT_TRUE(small.has_value()) << small.error();
    ASSERT_TRUE(small->info.lens && small->info.lens->warp);
    // The opcode was given a single plane, yet the lens facts have it at index 2 as well: one
    // plane stands for the three colour channels.
    EXPECT_EQ(small->info.lens->warp->planes[2], warp.planes[0]);
    // With the warp gone OpcodeList3 is empty, so the request binned by 4 (640 / 4 = 160).
    EXPECT_EQ(small->picture.width, 160u);
    EXPECT_EQ(small->picture.height, 120u);
    EXPECT_TRUE(small->info.raw);
    EXPECT_FALSE(small->info.fixed_wb);  // a DNG never has a relative white balance
    EXPECT_TRUE(small->info.camera_color != nullptr);
    EXPECT_GT(small->info.as_shot_temp, 1000.0);
    // The as-shot temperature is handed on as a whole number.
    EXPECT_EQ(small->info.as_shot_temp, std::round(small->info.as_shot_temp));
    EXPECT_TRUE(all_finite(small->picture));

    const auto full = load_bytes(bytes, kNoLimit);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->picture.width, 640u);
    EXPECT_EQ(full->picture.height, 480u);
}

TEST(Decode, RawOrientationAndThreadCountDoNotChangeBits) {
    raw::RawImage r = synthetic_raw(300, 200, {});
    r.orientation = 5;  // EXIF 6: a quarter turn clockwise
    const auto bytes = dng_bytes(r);
    auto run = [&](int threads, std::uint64_t max) {
        // The limit lasts until the lambda returns, so each load runs wholly under its own thread
        // count and the next one starts afresh.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                  static_cast<std::size_t>(threads));
        auto out = load_bytes(bytes, max);
        EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
        return out ? out->picture : raster::Image<raster::RgbF>{};
    };
    // With a long edge of 300, max 100 leaves room for binning (300 / 2 = 150, over its T of 90),
    // 1000 is more than the picture has, and kNoLimit sets no bound. The thread count must not
    // show in any of the three.
    for (std::uint64_t max : {std::uint64_t{100}, std::uint64_t{1000}, kNoLimit}) {
        const auto one = run(1, max);
        const auto eight = run(8, max);
        ASSERT_EQ(one.width, eight.width);
        ASSERT_EQ(one.height, eight.height);
        EXPECT_TRUE(test_support::same_values(one.pixels, eight.pixels)) << "max " << max;
        EXPECT_LT(one.width, one.height) << "turned upright";
    }
}

TEST(Decode, NonFiniteFloatSamplesLeaveAsZero) {
    raw::RawImage r = synthetic_raw(64, 64, {});
    raster::PixelBuffer<float> f(64 * 64);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 0.25f;
    // An infinity of either sign and a NaN, on different rows of the 64-wide picture (1, 3 and 4),
    // among samples of 0.25. The bit depth and both levels are replaced below as well, since those
    // of synthetic_raw() belong to its integer samples.
    f[100] = std::numeric_limits<float>::infinity();
    f[200] = -std::numeric_limits<float>::infinity();
    f[300] = std::numeric_limits<float>::quiet_NaN();
    r.data = std::move(f);
    r.bits_per_sample = 32;
    r.black_level = raw::BlackLevel::uniform(0);
    r.white_levels = {1.0f};
    const auto bytes = dng_bytes(r);
    for (std::uint64_t max : {std::uint64_t{16}, kNoLimit}) {
        const auto out = load_bytes(bytes, max);
        ASSERT_TRUE(out.has_value()) << out.error();
        // What is checked is that no infinity or NaN is left after a reduced or a full-size load;
        // the value put in its place is not looked at.
        EXPECT_TRUE(all_finite(out->picture)) << "max " << max;
    }
}

TEST(Decode, StrippedAndUnsupportedRaws) {
    const auto root = test::samples_root();
    struct Row {
        const char* file;
        const char* error;  // empty: shown from the preview
        // Compared only when the picture is shown; the rows with an error hold 0 here. The 8 in
        // the second row, for a request of 512, shows that a small embedded preview is not
        // enlarged.
        std::uint32_t long_edge;
    };
    const Row rows[] = {
        {"raw/cr3/exiv2_Canon-R6-pruned.cr3", "", 512},
        {"raw/rw2/exiftool_Panasonic_LX3_stripped.rw2", "", 8},
        {"raw/cr2/exiftool_CanonRaw_350d_stripped.cr2",
         "unsupported raw (corrupt raw data: lossless JPEG: missing SOI) without an embedded preview", 0},
        {"raw/malformed/exiv2_issue_839_poc.rw2",
         "unsupported raw (corrupt raw data: RW2 without sensor size) without an embedded preview", 0},
    };
    for (const Row& row : rows) {
        const auto bytes = test::read_file(root / row.file);
        // An absent sample skips its own row only, so the others are still checked.
        if (!bytes) continue;
        SCOPED_TRACE(row.file);
        const auto out = load_bytes(*bytes, 512);
        if (*row.error != '\0') {
            ASSERT_FALSE(out.has_value());
            EXPECT_EQ(out.error(), row.error);
            continue;
        }
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(std::max(out->picture.width, out->picture.height), row.long_edge);
        EXPECT_FALSE(out->info.raw);
        EXPECT_EQ(out->info.as_shot_temp, 6500.0);
        EXPECT_TRUE(all_finite(out->picture));
    }
}

TEST(FsHooks, EstimatesAndPermitAfterReadError) {
    struct Row {
        Hook hook;
        std::uint64_t max;
        std::uint64_t want;
    };
    // For a file of 100 bytes the estimate is a multiple of the size. The loader takes 3 times up
    // to max 512 and 6 times from 513, the pair loader 4 times at 512 and 10 times without a
    // limit, the preview loader twice and the prober once.
    const Row rows[] = {
        {Hook::Loader, 512, 300},           {Hook::Loader, 513, 600},        {Hook::PairLoader, 512, 400},
        {Hook::PairLoader, kNoLimit, 1000}, {Hook::PreviewLoader, 512, 200}, {Hook::Prober, 0, 100},
    };
    for (const Row& row : rows) EXPECT_EQ(gate_estimate(row.hook, 100, row.max), row.want);
    // Twice 2^63 is 2^64, one more than 64 bits can hold, so the estimate stops at UINT64_MAX. A
    // wrapped product would be 0 and ask the gate for nothing.
    EXPECT_EQ(gate_estimate(Hook::PreviewLoader, UINT64_MAX / 2 + 1, 0), UINT64_MAX);

    memory::WorkGate gate(std::uint64_t{1} << 20);
    const FsHooks hooks = fs_hooks_on(gate);
    const std::string missing = "/nonexistent/velmora/photo.jpg";
    const auto loaded = hooks.loader(missing, 512);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), missing + ": No such file or directory");
    const auto probed = hooks.prober(missing);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error(), missing + ": No such file or directory");
    EXPECT_FALSE(hooks.preview_loader(missing, 256).has_value());
    // The failed calls must leave nothing held: a permit kept after an error would shrink the gate
    // for later loads.
    EXPECT_EQ(gate.usage().held, 0u);

    // A real file: the permit is held during the load and returned afterwards.
    const auto dir =
        std::filesystem::temp_directory_path() / ("vm-preview-hooks-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto jpeg = jpeg_of(64, 48, 1);
    const auto path = (dir / "a.jpg").string();
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before the loader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    const auto ok = hooks.loader(path, 32);
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->picture.width, 32u);
    const auto info = hooks.prober(path);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->width, 64u);
    EXPECT_EQ(gate.usage().held, 0u);

    // Files are read in blocks: the same picture whether the file ends before, on or after a block's end.
    const auto big = jpeg_of(600, 400, 3);
    // The picture has to be smaller than the smallest padded size, or the resize below would cut
    // off image data instead of adding zeros.
    ASSERT_LT(big.size(), std::size_t{1} << 16);
    const auto whole = load_vec(big, kNoLimit);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // With blocks of 65,536 bytes the sizes end exactly on a block's end, one byte into the second
    // block, and on the end of the third. The unpadded bytes in `whole`, which end within the
    // first block, are the reference.
    for (const std::size_t size : {std::size_t{1} << 16, (std::size_t{1} << 16) + 1, std::size_t{3} << 16}) {
        auto padded = big;
        padded.resize(size, 0);  // bytes after the end-of-image marker are not read by the decoder
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(padded.data()), static_cast<std::streamsize>(padded.size()));
        const auto read = hooks.loader(path, kNoLimit);
        ASSERT_TRUE(read.has_value()) << size << ": " << read.error();
        EXPECT_TRUE(test_support::same_values(read->picture.pixels, whole->picture.pixels)) << size;
    }
    // A FIFO and a device are not photo files: each is refused at once, unread (a FIFO without a writer
    // would block the open, a device would never end).
    const auto fifo = (dir / "pipe.jpg").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& special : {fifo, std::string("/dev/zero")}) {
        const auto refused = hooks.loader(special, kNoLimit);
        ASSERT_FALSE(refused.has_value()) << special;
        EXPECT_EQ(refused.error(), special + ": not a regular file");
        const auto probed = hooks.prober(special);
        ASSERT_FALSE(probed.has_value()) << special;
        EXPECT_EQ(probed.error(), special + ": not a regular file");
    }
    // The refusals of the FIFO and the device have to leave the gate empty too.
    EXPECT_EQ(gate.usage().held, 0u);
    // A folder is not a photo file.
    const auto folder = hooks.loader(dir.string(), kNoLimit);
    // A folder gets the system's own error text, not the "not a regular file" given for the FIFO
    // and the device.
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(folder.error(), dir.string() + ": Is a directory");
    std::filesystem::remove_all(dir);
}

// Large files are never read whole: sparse files (nothing of them on disk) of 5 MiB on a gate whose
// whole budget is 4 MiB, and of 8 GiB, past the photo cap, on a gate that would admit anything.
TEST(FsHooks, LargeFilesAreRefusedUnread) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("vm-preview-large-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto jpeg = jpeg_of(64, 48, 1);
    // Opening the stream creates the file even when no head is written, so resize_file() has
    // something to extend; the added bytes read as zeros. With the head the file begins as a real
    // JPEG and is recognized, without it there is no signature to find.
    const auto make = [&](const std::string& name, bool with_head, std::uint64_t size) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        if (with_head)
            out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
        out.close();
        std::filesystem::resize_file(path, size);
        return path;
    };
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // The figure passed to the gate is a quarter of the budget that the refusals name: 1 MiB here,
    // 4 MiB in the text.
    memory::WorkGate small(kMiB);
    const FsHooks hooks = fs_hooks_on(small);
    const std::string head = make("head.jpg", true, 5 * kMiB);
    const std::string zeros = make("zeros.jpg", false, 5 * kMiB);
    const std::string refusal = "head.jpg needs 5 MiB, over the memory budget of 4 MiB";
    const auto loaded = hooks.loader(head, kNoLimit);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), refusal);
    // A thumbnail request is refused with the same words as a full-size one: the 5 MiB of the file
    // itself are weighed, however small the wanted picture is.
    const auto thumb = hooks.loader(head, 256);
    ASSERT_FALSE(thumb.has_value());
    EXPECT_EQ(thumb.error(), refusal);
    const auto probed = hooks.prober(head);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error(), refusal);
    const std::uint64_t maxes[] = {256, kNoLimit};
    // A refused file gives the error in the entry of each requested size, not one error for the
    // whole call.
    for (const auto& each : hooks.sizes_loader(head, maxes)) {
        ASSERT_FALSE(each.has_value());
        EXPECT_EQ(each.error(), refusal);
    }
    EXPECT_FALSE(hooks.preview_loader(head, 256).has_value());
    // No photo's signature in its first bytes: refused as such, before the size is weighed.
    const auto unrecognized = hooks.prober(zeros);
    ASSERT_FALSE(unrecognized.has_value());
    EXPECT_EQ(unrecognized.error(), "unrecognized file format");
    EXPECT_EQ(small.usage().held, 0u);
    // A small photo's estimate above the whole budget is held to it: the file still loads.
    const std::string fits = make("fits.jpg", true, 1 * kMiB);
    // At six times the file size, the loader's estimate for 1 MiB is 6 MiB, above the 4 MiB
    // budget. An estimate may exceed the budget and is then cut down to it; it is a file larger
    // than the budget that is refused.
    EXPECT_TRUE(hooks.loader(fits, kNoLimit).has_value());
    EXPECT_TRUE(hooks.prober(fits).has_value());

    // A quarter of the largest 64-bit value, so that four times it still fits. This budget is far
    // above 8 GiB, which leaves the cap on photo files as the reason for the refusal.
    memory::WorkGate wide(std::numeric_limits<std::uint64_t>::max() / 4);
    const FsHooks open = fs_hooks_on(wide);
    const std::string huge = make("huge.jpg", true, std::uint64_t{8} << 30);
    const auto capped = open.loader(huge, kNoLimit);
    ASSERT_FALSE(capped.has_value());
    EXPECT_EQ(capped.error(), huge + ": larger than " + std::to_string(base::kMaxPhotoBytes) + " bytes");
    const std::string huge_zeros = make("huge.tif", false, std::uint64_t{8} << 30);
    // The signature is looked at before the cap as well: 8 GiB of zeros are reported as an unknown
    // format, not as too large.
    const auto zero_probe = open.prober(huge_zeros);
    ASSERT_FALSE(zero_probe.has_value());
    EXPECT_EQ(zero_probe.error(), "unrecognized file format");
    EXPECT_EQ(wide.usage().held, 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vm::preview::files

namespace vm::preview::files {
namespace {

TEST(Decode, OwnedBytesAndThreadCountGiveTheSameBits) {
    const auto jpeg = jpeg_of(900, 600, 8);
    raw::op::FixVignetteRadial vig;
    vig.k = {0.1, 0, 0, 0, 0};
    const auto dng = dng_bytes(synthetic_raw(400, 300, {vig}));
    for (const auto* bytes : {&jpeg, &dng}) {
        for (std::uint64_t max : {std::uint64_t{128}, kNoLimit}) {
            raster::Image<raster::RgbF> pictures[3];
            // Run 0 is the reference, load_bytes() with eight threads. Run 1 changes only the
            // thread count, to one, and run 2 only the entry point, to load_vec(), so a difference
            // points to one cause. The source vectors are reached through pointers to const and
            // serve all the rounds unchanged.
            for (int run = 0; run < 3; ++run) {
                tbb::global_control limit(tbb::global_control::max_allowed_parallelism, run == 1 ? 1 : 8);
                auto out = run == 2 ? load_vec(*bytes, max) : load_bytes(*bytes, max);
                ASSERT_TRUE(out.has_value()) << out.error();
                pictures[run] = std::move(out->picture);
            }
            for (int run = 1; run < 3; ++run) {
                // std::equal() with three iterators reads as many samples from the second picture
                // as the first one has, so the sizes must be known to match before the pixels are
                // compared.
                ASSERT_EQ(pictures[run].width, pictures[0].width);
                ASSERT_EQ(pictures[run].height, pictures[0].height);
                EXPECT_TRUE(std::equal(pictures[0].pixels.begin(), pictures[0].pixels.end(),
                                       pictures[run].pixels.begin()))
                    << "run " << run << " max " << max;
            }
        }
    }
}

TEST(Decode, SeveralSizesOfOneFileAreEachTheOneSizesPicture) {
    // One read of a file for several sizes (a raw decoded once, its lens opcodes stripped once) gives each
    // size the bits, the facts and the error a load of that size alone gives.
    const auto root = test::samples_root();
    raw::op::FixVignetteRadial vig;
    vig.k = {0.1, 0, 0, 0, 0};
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Row> rows = {{"jpeg", jpeg_of(900, 600, 8)},
                             {"dng with lens opcodes", dng_bytes(synthetic_raw(400, 300, {vig}))},
                             {"not a picture", std::vector<std::uint8_t>(64, 7)}};
    for (const char* file :
         {"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
          "raw/cr2/exiftool_CanonRaw_350d_stripped.cr2", "raw/cr3/exiv2_Canon-R6-pruned.cr3"})
        if (auto bytes = test::read_file(root / file)) rows.push_back({file, std::move(*bytes)});
    // Out of order and with 512 twice on purpose: results come back in the order of the request,
    // one for each entry, and neither a larger size before a smaller one nor a repeat may change
    // them. For the 400-pixel DNG 512 is above the long edge and 96 well below it.
    const std::vector<std::uint64_t> maxes = {512, kNoLimit, 96, 512};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<LoadResult> together = load_vec_sizes(row.bytes, maxes);
        ASSERT_EQ(together.size(), maxes.size());
        for (std::size_t i = 0; i < maxes.size(); ++i) {
            const LoadResult alone = load_vec(row.bytes, maxes[i]);
            // Both must succeed or both fail. This has to hold before either side is read, as the
            // code below takes the error or the picture of `together` according to what `alone`
            // holds.
            ASSERT_EQ(together[i].has_value(), alone.has_value()) << "max " << maxes[i];
            if (!alone) {
                EXPECT_EQ(together[i].error(), alone.error());
                continue;
            }
            const Loaded& a = *alone;
            const Loaded& t = *together[i];
            ASSERT_EQ(t.picture.width, a.picture.width) << "max " << maxes[i];
            ASSERT_EQ(t.picture.height, a.picture.height);
            EXPECT_TRUE(
                std::equal(a.picture.pixels.begin(), a.picture.pixels.end(), t.picture.pixels.begin()))
                << "max " << maxes[i];
            EXPECT_EQ(t.finite, a.finite);
            EXPECT_EQ(t.info.raw, a.info.raw);
            EXPECT_EQ(t.info.as_shot_temp, a.info.as_shot_temp);
            EXPECT_EQ(t.info.as_shot_tint, a.info.as_shot_tint);
            EXPECT_EQ(t.info.lens, a.info.lens);
            // For the tone, the camera colour and the mattes only their presence is compared, not
            // their contents.
            EXPECT_EQ(t.info.camera_tone.has_value(), a.info.camera_tone.has_value());
            EXPECT_EQ(t.info.camera_color != nullptr, a.info.camera_color != nullptr);
            EXPECT_EQ(t.info.mattes != nullptr, a.info.mattes != nullptr);
        }
    }
}

TEST(Decode, TheDecodersVouchForFinitePicturesOnly) {
    // The pictures the decoders make say that their samples are finite (the render then looks no
    // further); an embedded preview shown in place of a raw says nothing.
    const auto root = test::samples_root();
    struct Row {
        std::string name;
        std::vector<std::uint8_t> bytes;
        // The value of Loaded::finite that the load must report, not a statement about the pixels.
        bool finite;
    };
    std::vector<Row> rows = {{"jpeg", jpeg_of(300, 200, 8), true},
                             {"dng", dng_bytes(synthetic_raw(64, 64, {})), true}};
    if (auto bytes = test::read_file(root / "raw/cr3/exiv2_Canon-R6-pruned.cr3"))
        rows.push_back({"embedded preview", std::move(*bytes), false});
    for (const Row& row : rows)
        for (std::uint64_t max : {std::uint64_t{64}, kNoLimit}) {
            const auto out = load_bytes(row.bytes, max);
            ASSERT_TRUE(out.has_value()) << row.name << ": " << out.error();
            EXPECT_EQ(out->finite, row.finite) << row.name << " max " << max;
            // The flag is a promise in one direction: when it is set the samples must be finite,
            // while an unset flag may still come with finite samples. A flag set wrongly would let
            // a NaN reach a render that no longer looks for one.
            if (out->finite) {
                EXPECT_TRUE(all_finite(out->picture)) << row.name;
            }
        }
}

}  // namespace
}  // namespace vm::preview::files

namespace vm::preview::files {
namespace {

TEST(Decode, RelativeWhiteBalanceOfMakerRawsWithoutMatrix) {
    struct Row {
        raw::RawFormat format;
        bool matrix;
        bool relative;
    };
    // The white balance is relative only for the NEF and CR3 rows without a colour matrix. A
    // matrix makes the NEF absolute, and DNG and ORF stay absolute even without one. A relative
    // source has no camera colour and takes the neutral 6500 and tint 0 as its as-shot values.
    const Row rows[] = {
        {raw::RawFormat::Nef, false, true},  {raw::RawFormat::Cr3, false, true},
        {raw::RawFormat::Nef, true, false},  {raw::RawFormat::Dng, false, false},
        {raw::RawFormat::Orf, false, false}, {raw::RawFormat::Dng, true, false},
    };
    for (const Row& row : rows) {
        raw::RawImage r = synthetic_raw(64, 64, {});
        r.format = row.format;
        if (!row.matrix) r.color.color_matrix1.reset();
        const auto xy = raw::color::as_shot_white_xy(r);
        // The transform is made from the as-shot white point of the same image, and
        // raw_source_info() is handed both, so the two have to be computed again whenever the
        // format or the matrix changes.
        const auto T = raw::color::camera_transform(r, xy[0], xy[1]);
        const pipeline::SourceInfo info = raw_source_info(r, T, xy, std::nullopt, std::nullopt);
        SCOPED_TRACE(std::string(raw::format_name(row.format)) + (row.matrix ? " with matrix" : " without"));
        EXPECT_EQ(info.fixed_wb, row.relative);
        EXPECT_TRUE(info.raw);
        EXPECT_EQ(info.camera_color == nullptr, row.relative);
        if (row.relative) {
            EXPECT_EQ(info.as_shot_temp, 6500.0);
            EXPECT_EQ(info.as_shot_tint, 0.0);
        } else {
            EXPECT_EQ(info.as_shot_temp, std::round(info.as_shot_temp));
        }
        // The probe gives the same white balance.
        const auto wb = as_shot_wb_of(r.info());
        // Compared exactly, so both routes must round alike; otherwise the as-shot values would
        // shift between probing a file and loading it.
        EXPECT_EQ(wb.first, info.as_shot_temp);
        EXPECT_EQ(wb.second, info.as_shot_tint);
    }
    // With a fitted look the camera colour is not passed on and the look's tone is.
    raw::RawImage nef = synthetic_raw(64, 64, {});
    // A DNG with its matrix kept is a case whose camera colour was passed on in the table above,
    // so a null camera_color below can only come from the look.
    nef.format = raw::RawFormat::Dng;
    const auto xy = raw::color::as_shot_white_xy(nef);
    const auto T = raw::color::camera_transform(nef, xy[0], xy[1]);
    pipeline::CameraTone::Knots k{};
    for (std::size_t j = 0; j < 32; ++j)
        k[j] = {static_cast<float>(j + 1) / 40.0f, static_cast<float>(j) / 40.0f};
    // The knots' x values rise from 1/40 to 32/40 without a repeat, so make() yields a curve to
    // dereference.
    const look::CameraLook fitted{std::nullopt, color::Mat3::identity(), *pipeline::CameraTone::make(k)};
    const auto with_look = raw_source_info(nef, T, xy, fitted, std::nullopt);
    EXPECT_EQ(with_look.camera_color, nullptr);
    ASSERT_TRUE(with_look.camera_tone.has_value());
    // The tone arrives with the same knots it was made from, neither resampled nor rescaled.
    EXPECT_EQ(with_look.camera_tone->knots(), k);
}

}  // namespace
}  // namespace vm::preview::files
