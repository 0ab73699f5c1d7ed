/*
 * Exercises the smart preview file from writing to housekeeping. encode turns a linear picture
 * into a six-byte header, one line of JSON facts and a JPEG; decode and load read it back;
 * is_valid judges a file without decoding it; stats, migrate and check_writable work on the
 * folders that hold such files. Many cases take a good file and swap its facts line, so the
 * helpers here depend on that layout. One test reads sample pictures and is skipped without them;
 * the others use small computed ramps.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <json/value.hpp>
#include <preview/decode.hpp>
#include <preview/smart_preview.hpp>

#include "temp_dir.hpp"
#include "test_files.hpp"

namespace vm::preview::smart {
namespace {

namespace fs = std::filesystem;
using raster::RgbF;

// NaN has to be replaced before the clamp, because std::clamp passes it through and lround of NaN
// has no defined result. Infinities clamp to 0 or 1. Example: 0.5 becomes 0.7354 on the curve and
// 188 as a byte.
std::uint8_t srgb8(float v) {
    if (std::isnan(v)) v = 0.0f;
    const float x = std::clamp(v, 0.0f, 1.0f);
    const float e = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    return static_cast<std::uint8_t>(std::lround(e * 255.0f));
}

// The fields hold sums while error8 loops and averages per channel value at its end. Mean and bias
// tell scatter from shift: differences of +3 and -3 give a mean of 3 but a bias of 0.
struct Error8 {
    // Mean absolute difference, in 8-bit levels.
    double mean = 0;
    double bias = 0;    // mean signed difference: a wrong transfer curve or scale shows here
    double over16 = 0;  // share of channel values off by more than 16 levels
};

// The 8-bit sRGB error of the decoded picture against the original, both divided by the scale.
Error8 error8(const raster::Image<RgbF>& a, const raster::Image<RgbF>& b, float scale) {
    // The loop runs over the pixels of a and reads b at the same index, so both pictures must have
    // the same size and at least one pixel.
    Error8 e;
    const std::size_t n = a.pixels.size() * 3;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const RgbF p = a.pixels[i], q = b.pixels[i];
        for (auto [x, y] : {std::pair{p.r, q.r}, std::pair{p.g, q.g}, std::pair{p.b, q.b}}) {
            // Decoded minus original, so a positive bias means that the decoded picture is too
            // bright.
            const int signed_d = int(srgb8(y / scale)) - int(srgb8(x / scale));
            const int d = std::abs(signed_d);
            e.bias += signed_d;
            e.mean += d;
            e.over16 += d > 16;
        }
    }
    e.mean /= static_cast<double>(n);
    e.bias /= static_cast<double>(n);
    e.over16 /= static_cast<double>(n);
    return e;
}

// The search starts after the six header bytes because the header itself ends in a line feed,
// which would otherwise be found first. The file must have at least those six bytes.
std::string facts_line(const std::vector<std::uint8_t>& file) {
    const auto lf = std::find(file.begin() + 6, file.end(), std::uint8_t{'\n'});
    return std::string(file.begin() + 6, lf);
}

// Everything from the old line feed on is kept, so the new facts must come without one. The JPEG
// bytes stay as they were, even when the new facts name another size or scale.
std::vector<std::uint8_t> with_facts(const std::vector<std::uint8_t>& file, const std::string& facts) {
    const auto lf = std::find(file.begin() + 6, file.end(), std::uint8_t{'\n'});
    const std::string head = std::string(kHeader) + facts;
    std::vector<std::uint8_t> out(head.size() + static_cast<std::size_t>(file.end() - lf));
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(lf, file.end(), out.begin() + std::ssize(head));
    return out;
}

// The stream is a temporary and closes at the end of the statement, so the bytes are in the file
// before the next line reads it. Opening truncates, so a shorter content leaves no tail of an
// earlier one.
void write(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes));
}

// Red runs from 0 to exactly top in row order, because the last pixel has index w × h - 1; blue
// runs the other way and green is half of red. The picture needs at least two pixels, or the
// division is 0 / 0.
raster::Image<RgbF> ramp(std::uint64_t w, std::uint64_t h, float top) {
    return raster::Image<RgbF>::from_fn(w, h, [&](std::uint64_t x, std::uint64_t y) {
        const float v = top * static_cast<float>(x + y * w) / static_cast<float>(w * h - 1);
        return RgbF{v, v * 0.5f, top - v};
    });
}

TEST(SmartPreview, RealSourcesRoundTripWithin8BitError) {
    const auto root = test::samples_root();
    const struct {
        const char* file;
    } rows[] = {{"raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"},
                {"jpeg/immich_portrait_mwg_faces.jpg"}};
    for (const auto& r : rows) {
        const auto bytes = test::read_file(root / r.file);
        // The skip returns from the whole test, so a missing first sample also leaves out the
        // second.
        if (!bytes) GTEST_SKIP() << "sample missing: " << r.file;
        auto loaded = files::load_bytes(*bytes, 2560);
        ASSERT_TRUE(loaded) << r.file << ": " << loaded.error();
        const auto& image = loaded->picture;
        auto file = encode(image, std::nullopt);
        ASSERT_TRUE(file) << file.error();
        auto back = decode(*file);
        ASSERT_TRUE(back) << back.error();
        ASSERT_EQ(back->image.width, image.width);
        ASSERT_EQ(back->image.height, image.height);
        // Dividing both pictures by the scale brings them to the 0..1 range that srgb8 expects;
        // without it, values above 1 would clamp and hide their error.
        const float scale = scale_of(image);
        const auto e = error8(image, back->image, scale);
        // JPEG at quality 92 of a noisy raw decode: about 2.5 levels on average, no bias.
        EXPECT_LT(e.mean, 3.0) << r.file;
        EXPECT_LT(std::abs(e.bias), 0.5) << r.file;
        EXPECT_LT(e.over16, 0.001) << r.file;
        EXPECT_FALSE(back->tone.has_value());
    }
}

TEST(SmartPreview, AHighDynamicRangeSourceKeepsItsScale) {
    // 10,000 pixels ramping to 4.0; four pixels far brighter (under 0.05 %).
    auto image = ramp(100, 100, 4.0f);
    // Four of 10,000 pixels are 0.04 %. If they set the scale, it would be 50 and the whole ramp
    // would be squeezed into the lowest 8 % of the range.
    for (int i = 0; i < 4; ++i) image.pixels[i] = {50.0f, 50.0f, 50.0f};
    const float scale = scale_of(image);
    EXPECT_NEAR(scale, 4.0f, 0.01f);
    auto file = encode(image, std::nullopt);
    ASSERT_TRUE(file);
    const auto facts = json::parse(facts_line(*file));
    ASSERT_TRUE(facts);
    // The JSON number is read as a double, so it is narrowed to the float that was written before
    // the two are compared.
    EXPECT_FLOAT_EQ(static_cast<float>(facts->find("scale")->number_as_f64()), scale);
    auto back = decode(*file);
    ASSERT_TRUE(back);
    float top = 0;
    for (const auto& p : back->image.pixels) top = std::max({top, p.r, p.g, p.b});
    EXPECT_NEAR(top, scale, 0.05f);  // the brightest pixels clip to the scale
    EXPECT_LT(error8(image, back->image, scale).mean, 2.0);

    // A picture within 0..1 is stored with scale 1.
    EXPECT_EQ(scale_of(ramp(10, 10, 1.0f)), 1.0f);
}

TEST(SmartPreview, NonFiniteValuesEncodeAndDoNotMoveTheScale) {
    // A row has 40 pixels, so index 40 lies right below index 0: {0, 1, 40, 41} is the block in
    // the top left corner and {2, 3, 42, 43} the one to its right. Blocks are used because JPEG
    // may store colour at half resolution, which would mix a single odd pixel with its neighbours.
    auto image = ramp(40, 40, 2.0f);
    // A white 2 × 2 block of +inf (largest channel infinite: not counted) beside a black one of channels
    // that are not numbers or -inf.
    for (std::size_t i : {0, 1, 40, 41}) image.pixels[i] = {INFINITY, INFINITY, INFINITY};
    for (std::size_t i : {2, 3, 42, 43}) image.pixels[i] = {NAN, -INFINITY, NAN};
    const float scale = scale_of(image);
    EXPECT_TRUE(std::isfinite(scale));
    // The ramp ends at 2.0, so a larger scale would mean that the infinite pixels had been
    // counted.
    EXPECT_LE(scale, 2.0f);
    auto file = encode(image, std::nullopt);
    ASSERT_TRUE(file);
    auto back = decode(*file);
    ASSERT_TRUE(back);
    for (const auto& p : back->image.pixels)
        ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b));
    EXPECT_NEAR(back->image.pixels[0].g, scale, 0.1f * scale);  // +inf stores as 255
    EXPECT_NEAR(back->image.pixels[2].g, 0.0f, 0.05f * scale);  // -inf and not a number store as 0
}

TEST(SmartPreview, FactsLineListsItsKeysInOrder) {
    const auto image = ramp(3, 2, 0.5f);
    auto plain = encode(image, std::nullopt);
    ASSERT_TRUE(plain);
    // The ramp peaks at 0.5 and still gets scale 1.0, so a dim picture is not stretched. The scale
    // is written with a decimal point, width and height as integers.
    EXPECT_EQ(facts_line(*plain), R"({"h":2,"scale":1.0,"w":3})");
    pipeline::CameraTone::Knots knots;
    // The first coordinates rise strictly from 0.01 to 0.32, the second from 0 to 0.62.
    for (int i = 0; i < 32; ++i) knots[i] = {0.01f * (i + 1), 0.02f * i};
    const auto tone = pipeline::CameraTone::make(knots);
    ASSERT_TRUE(tone);
    auto toned = encode(image, tone);
    ASSERT_TRUE(toned);
    const std::string line = facts_line(*toned);
    EXPECT_TRUE(line.starts_with(R"({"h":2,"scale":1.0,"tone":{)")) << line;
    EXPECT_TRUE(line.ends_with(R"(,"w":3})")) << line;
    auto back = decode(*toned);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->tone);
    // Compared without a tolerance: the knots must be written with enough digits to read back as
    // the same values.
    EXPECT_EQ(back->tone->knots(), tone->knots());
}

TEST(SmartPreview, DecodeErrorsAndScaleReading) {
    auto file = encode(ramp(8, 8, 0.8f), std::nullopt);
    ASSERT_TRUE(file);
    const auto text = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
    // Four ways to fail, in the order of reading: another digit in the header, input shorter than
    // the header, a facts line without its closing line feed, and a line that is not JSON, for
    // which the parser's own message is passed on.
    EXPECT_EQ(decode(text("VMSP2\n{}\n")).error(), "not a smart preview");
    EXPECT_EQ(decode(text("VMSP")).error(), "not a smart preview");
    EXPECT_EQ(decode(text("VMSP1\n{\"w\":1}")).error(), "bad smart preview");
    EXPECT_EQ(decode(text("VMSP1\nnot json\n")).error(), json::parse("not json").error().to_string());

    // Every row carries the same JPEG as the reference, so a difference in the values can come
    // only from the facts. A scale that is missing, is not a number or does not fit a float counts
    // as 1, and an unreadable tone costs only the tone, not the file.
    const struct {
        const char* what;
        std::string facts;
        float factor;  // decoded values ÷ those of scale 1
    } rows[] = {
        {"missing", R"({"h":8,"w":8})", 1.0f},
        {"not a number", R"({"h":8,"scale":"2","w":8})", 1.0f},
        {"integer", R"({"h":8,"scale":2,"w":8})", 2.0f},
        {"beyond a 32-bit float", R"({"h":8,"scale":1e39,"w":8})", 1.0f},
        {"a tone that cannot be read", R"({"h":8,"scale":1,"tone":[1,2],"w":8})", 1.0f},
    };
    const auto reference = decode(*file);
    ASSERT_TRUE(reference);
    for (const auto& r : rows) {
        auto back = decode(with_facts(*file, r.facts));
        ASSERT_TRUE(back) << r.what << ": " << back.error();
        EXPECT_FALSE(back->tone.has_value()) << r.what;
        for (std::size_t i = 0; i < back->image.pixels.size(); ++i) {
            // Guards the 1e39 row: the largest float is about 3.4e38, so a plain conversion would
            // give infinity and spread it over the picture.
            ASSERT_TRUE(std::isfinite(back->image.pixels[i].g)) << r.what;
            ASSERT_FLOAT_EQ(back->image.pixels[i].g, reference->image.pixels[i].g * r.factor) << r.what;
        }
    }
}

TEST(SmartPreview, IsValidReadsOnlyTheHeadAndTheEnd) {
    test::TempDir dir;
    auto file = encode(ramp(64, 64, 1.0f), std::nullopt);
    ASSERT_TRUE(file);
    // The padding alone has 4087 characters; with the 15 before it and the 9 after it the line is
    // 4111 bytes long.
    const std::string long_facts = R"({"h":64,"pad":")" + std::string(4087, 'x') + R"(","w":64})";
    // The two results are listed apart because is_valid is stricter than decode. It refuses an
    // overlong facts line and a width or height that is missing, fractional or not positive, while
    // decode accepts the same bytes.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool valid;
        std::optional<bool> decodes;  // none: up to the JPEG decoder
    } rows[] = {
        {"complete", *file, true, true},
        {"cut inside the JPEG", std::vector<std::uint8_t>(file->begin(), file->end() - 100), false,
         std::nullopt},
        {"facts line over 4087 bytes", with_facts(*file, long_facts), false, true},
        {"w 0", with_facts(*file, R"({"h":64,"w":0})"), false, true},
        {"w -3", with_facts(*file, R"({"h":64,"w":-3})"), false, true},
        {"w 12.5", with_facts(*file, R"({"h":64,"w":12.5})"), false, true},
        {"no h", with_facts(*file, R"({"w":64})"), false, true},
        {"empty", {}, false, false},
    };
    for (const auto& r : rows) {
        const auto p = dir / "x.vmsp";
        write(p, r.bytes);
        EXPECT_EQ(is_valid(p), r.valid) << r.what;
        if (r.decodes) {
            EXPECT_EQ(decode(r.bytes).has_value(), *r.decodes) << r.what;
        }
    }
    EXPECT_FALSE(is_valid(dir / "absent.vmsp"));
}

TEST(SmartPreview, LoadGivesASourceWithoutFacts) {
    test::TempDir dir;
    auto file = encode(ramp(16, 8, 1.0f), std::nullopt);
    ASSERT_TRUE(file);
    write(dir / "a.vmsp", *file);
    auto source = load(dir / "a.vmsp");
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->info.has_value());
    EXPECT_EQ(source->image->width, 16u);
    auto missing = load(dir / "b.vmsp");
    ASSERT_FALSE(missing);
    // The message is the full path followed by the system's text for a missing file.
    EXPECT_EQ(missing.error(), (dir / "b.vmsp").string() + ": No such file or directory");
}

TEST(SmartPreview, FileNames) {
    auto a = catalog::Photo::make(catalog::PhotoId(1), catalog::Source::file("/p/a.cr2"), "a.cr2", "CR2", 1,
                                  1, "");
    a.file_size = 100;
    auto b = a;
    // The catalog id does not enter the name, so two entries of the same file share one smart
    // preview.
    b.id = catalog::PhotoId(2);
    EXPECT_EQ(file_name(a), file_name(b));
    EXPECT_TRUE(file_name(a).ends_with(".vmsp"));
    // 32 characters, as many as a 128-bit hash has hex digits, and the five of ".vmsp".
    EXPECT_EQ(file_name(a).size(), 32u + 5u);
    b.file_size = 101;
    EXPECT_NE(file_name(a), file_name(b));
    // d1 and d2 have file sizes of 100 and 101 but get the same name once both are the same demo
    // source.
    auto d1 = a, d2 = b;
    d1.source = d2.source = catalog::Source::demo(5);
    EXPECT_EQ(file_name(d1), file_name(d2));
    // With equal content hashes the differing path and size no longer count, so a moved file finds
    // its smart preview again.
    a.content_hash = b.content_hash = "0123456789abcdef0123456789abcdef";
    b.source = catalog::Source::file("/moved/renamed.cr2");
    EXPECT_EQ(file_name(a), file_name(b));
}

// The match is case-sensitive and looks at the last extension only, which leaves a.vmsp and
// b.vmsp: 2 files and 10 + 5 = 15 bytes. An absent folder counts as empty.
TEST(SmartPreview, StatsCountsExactlyTheVmspExtension) {
    test::TempDir dir;
    write(dir / "a.vmsp", std::vector<std::uint8_t>(10));
    write(dir / "b.vmsp", std::vector<std::uint8_t>(5));
    write(dir / "c.VMSP", std::vector<std::uint8_t>(7));
    write(dir / "d.vmsp.bak", std::vector<std::uint8_t>(7));
    write(dir / "e.jpg", std::vector<std::uint8_t>(7));
    EXPECT_EQ(stats(dir.path()), (Stats{2, 15}));
    EXPECT_EQ(stats(dir / "absent"), (Stats{0, 0}));
}

TEST(SmartPreview, Migrate) {
    auto valid = encode(ramp(8, 8, 1.0f), std::nullopt);
    ASSERT_TRUE(valid);
    // Dropping the last 40 bytes also drops the JPEG end marker, so this copy is not valid and a
    // move may replace it.
    const std::vector<std::uint8_t> cut(valid->begin(), valid->end() - 40);
    const struct {
        const char* what;
        Existing existing;
        std::optional<std::vector<std::uint8_t>> already_there;
        // Counts the smart previews dealt with, not only those moved: discarding one, or dropping
        // it in favour of a valid copy, also gives 1. The text file beside it is not counted.
        std::uint64_t handled;
        // old_left tells whether p.vmsp is still in the old folder, new_is_old whether the new
        // folder now holds the old file's bytes.
        bool old_left, new_is_old;
    } rows[] = {
        {"leave", Existing::Leave, std::nullopt, 0, true, false},
        {"discard", Existing::Discard, std::nullopt, 1, false, false},
        {"move", Existing::Move, std::nullopt, 1, false, true},
        {"move onto a valid copy", Existing::Move, *valid, 1, false, false},
        {"move onto a cut copy", Existing::Move, cut, 1, false, true},
    };
    for (const auto& r : rows) {
        test::TempDir dir;
        fs::create_directories(dir / "old");
        fs::create_directories(dir / "new");
        auto old_bytes = *valid;
        // The file grows by one byte and still ends in the JPEG end marker: an ending of FF D9
        // becomes FF FF D9. It therefore remains a complete preview but differs from the valid
        // copy.
        old_bytes.push_back(0);  // tells the old file from a copy already there
        old_bytes.back() = 0xD9;
        old_bytes[old_bytes.size() - 2] = 0xFF;
        write(dir / "old" / "p.vmsp", old_bytes);
        write(dir / "old" / "other.txt", {1});
        if (r.already_there) write(dir / "new" / "p.vmsp", *r.already_there);
        const auto result = migrate(dir / "old", dir / "new", r.existing);
        EXPECT_EQ(result.handled, r.handled) << r.what;
        EXPECT_TRUE(result.failures.empty()) << r.what;
        EXPECT_EQ(fs::exists(dir / "old" / "p.vmsp"), r.old_left) << r.what;
        EXPECT_TRUE(fs::exists(dir / "old" / "other.txt")) << r.what;
        if (r.new_is_old) {
            EXPECT_EQ(*test::read_file(dir / "new" / "p.vmsp"), old_bytes) << r.what;
        }
        if (r.already_there && !r.new_is_old) {
            // A valid copy at the target wins: it stays byte for byte, and the old file is removed
            // all the same.
            EXPECT_EQ(*test::read_file(dir / "new" / "p.vmsp"), *r.already_there) << r.what;
        }
    }
    // An old folder that does not exist means nothing to do, not an error.
    EXPECT_EQ(migrate("/nonexistent/folder", "/tmp", Existing::Move).handled, 0u);
    EXPECT_EQ(parse_existing("move"), Existing::Move);
    EXPECT_EQ(parse_existing("leave"), Existing::Leave);
    EXPECT_EQ(parse_existing("discard"), Existing::Discard);
    // The names are matched exactly, and an unknown one gives no value instead of a default.
    EXPECT_EQ(parse_existing("Move"), std::nullopt);
}

TEST(SmartPreview, CheckWritable) {
    test::TempDir dir;
    write(dir / "file", {1});
    EXPECT_EQ(check_writable(dir.path()), std::nullopt);
    // A missing folder is created when its parent exists. In the next two cases the parent is
    // missing or is a plain file, so the path is reported as not available and no chain of folders
    // is made.
    EXPECT_EQ(check_writable(dir / "new"), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir / "new"));
    EXPECT_EQ(
        check_writable(dir / "no" / "such"),
        (dir / "no" / "such").string() + " is not available — reconnect the drive or choose another folder");
    EXPECT_EQ(
        check_writable(dir / "file" / "sub"),
        (dir / "file" / "sub").string() + " is not available — reconnect the drive or choose another folder");
    // The proc file system refuses new files in this folder even to root, so the case also works
    // where tests run as root and permission bits would not stop the write.
    const auto blocked = check_writable("/proc/self/fdinfo");
    ASSERT_TRUE(blocked);
    // Only the start is compared, because the system's own error text follows it.
    EXPECT_TRUE(blocked->starts_with("/proc/self/fdinfo is not writable (is the drive full or read-only?): "))
        << *blocked;
    // No file is left behind, and a link planted at a guessable test-file name is never written through.
    write(dir / "victim", {'v'});
    // The name carries this process's id, the part that could be guessed. Opening that name for
    // writing would follow the link and change victim, so the check must use a file that it
    // creates itself.
    fs::create_symlink(dir / "victim", dir / "new" / (".velmora-write-test-" + std::to_string(::getpid())));
    EXPECT_EQ(check_writable(dir / "new"), std::nullopt);
    EXPECT_EQ(*test::read_file(dir / "victim"), std::vector<std::uint8_t>{'v'});
    // The iterator lists the link as one entry, so a count of 2 would mean that a test file was
    // left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "new")) ++entries;
    EXPECT_EQ(entries, 1u);  // only the planted link
}

}  // namespace
}  // namespace vm::preview::smart
