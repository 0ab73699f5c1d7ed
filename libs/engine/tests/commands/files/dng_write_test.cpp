// Copying raws as lossless DNG files: real sensor data in maker containers, checked by our reader and
// by LibRaw and exiftool; the raw untouched; free names; the error texts.
#include <gtest/gtest.h>

#include <engine/commands/files/dng_write.hpp>
#include <engine/export/dng_work.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <variant>

#include "maker_raws.hpp"
#include "peer.hpp"

namespace vm::engine::cmd::convert {
namespace {

namespace fs = std::filesystem;
using raw::test::read_file;
using raw::test::TempDir;

void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The raw samples of a file as our own reader decodes them. A file that doesn't decode, or whose
// samples aren't 16-bit, gives an empty vector, which then fails the comparison with any non-empty
// expected samples.
std::vector<std::uint16_t> our_samples(const std::vector<std::uint8_t>& file) {
    auto image = raw::decode(file);
    if (!image || !std::holds_alternative<raster::PixelBuffer<std::uint16_t>>(image->data)) return {};
    const auto& b = std::get<raster::PixelBuffer<std::uint16_t>>(image->data);
    // Copied out, because b refers into image, which ends with this function.
    return {b.data(), b.data() + b.size()};
}

// A small XMP packet whose one property is a rating of 3, so that exiftool printing "3" proves
// this packet reached the DNG.
constexpr const char* kPacket =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/></rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>";

TEST(DngWrite, MakerRawsBecomeDngsHoldingTheSameSamples) {
    const auto raws = test_files::maker_raws();
    ASSERT_EQ(raws.size(), 3u) << "the tinydng sample did not decode";
    for (const auto& r : raws) {
        SCOPED_TRACE(r.ext);
        // A fresh folder for each raw: in a shared one the second raw would find IMG_7.dng taken
        // and get IMG_7-2.dng.
        TempDir dir;
        const fs::path raw_path = fs::path(dir.path()) / ("IMG_7." + r.ext);
        put(raw_path, r.bytes);
        // A null reader means the raw is read straight from the disk.
        const auto written = write_dng_with(nullptr, raw_path.string(), kPacket);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, (fs::path(dir.path()) / "IMG_7.dng").string());
        const auto dng = read_file(*written);
        ASSERT_TRUE(dng);
        // This alone would miss a mistake made alike in our writer and our reader, which is why
        // LibRaw decodes the same file below.
        EXPECT_EQ(our_samples(*dng), r.samples);
        EXPECT_EQ(read_file(raw_path.string()), r.bytes) << "the raw was changed";

        // LibRaw reads the same mosaic from the DNG; exiftool finds nothing to warn about.
        const auto peer = raw::test::peer_samples(raw::test::Peer::libraw, *dng, "dng");
        ASSERT_TRUE(peer);
        EXPECT_EQ(peer->samples, r.samples);
        const auto validate = raw::test::run({"exiftool", "-validate", "-warning", "-a", *written});
        ASSERT_TRUE(validate);
        const std::string text(validate->begin(), validate->end());
        // An empty output would pass the "Warning" check, so the first two make sure that exiftool
        // did validate the file and found it OK.
        EXPECT_NE(text.find("Validate"), std::string::npos) << text;
        EXPECT_NE(text.find(": OK"), std::string::npos) << text;
        EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
        const auto xmp = raw::test::run({"exiftool", "-s3", "-XMP:Rating", *written});
        ASSERT_TRUE(xmp);
        EXPECT_EQ(std::string(xmp->begin(), xmp->end()), "3\n");
        // The camera named once, as its maker names it ("NIKON CORPORATION" and "NIKON D750").
        const std::map<std::string, std::string> unique_models = {{"cr2", "Canon EOS 40D\n"},
                                                                  {"nef", "NIKON D750\n"}};
        // An extension missing from the map has no expected camera name and skips this check.
        if (const auto model = unique_models.find(r.ext); model != unique_models.end()) {
            const auto unique = raw::test::run({"exiftool", "-s3", "-UniqueCameraModel", *written});
            ASSERT_TRUE(unique);
            EXPECT_EQ(std::string(unique->begin(), unique->end()), model->second);
        }

        // A second copy takes the next free name; the first is left as it was.
        const auto again = write_dng_with(nullptr, raw_path.string(), "");
        // The empty packet is accepted too: a DNG can be written without XMP.
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(*again, (fs::path(dir.path()) / "IMG_7-2.dng").string());
        EXPECT_EQ(read_file(*written), dng);
    }
}

// The chart cut short, as a partly copied card leaves it: neither the conversion nor a DNG export makes a
// clean-looking DNG of it; both name the raw and say how much of its picture the file holds.
TEST(DngWrite, ARawCutShortIsRefusedWithTheRowsItHolds) {
    const auto chart =
        read_file(std::string(VM_SAMPLES_DIR) + "/raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (!chart) GTEST_SKIP() << "the chart sample is not installed";
    for (const double fraction : {0.05, 0.30, 0.60, 0.95}) {
        SCOPED_TRACE(fraction);
        TempDir dir;
        const fs::path raw_path = fs::path(dir.path()) / "CHART.dng";
        // The cast drops the fraction, so the cut never exceeds the share asked for: 1001 bytes at
        // 0.60 give 600.6 and keep 600.
        const std::vector<std::uint8_t> cut(
            chart->begin(),
            chart->begin() + static_cast<std::ptrdiff_t>(static_cast<double>(chart->size()) * fraction));
        put(raw_path, cut);
        const auto image = raw::decode(cut);
        // Decoding a cut raw succeeds and reports the loss only in shortfall, so a caller that
        // looks at the error alone would take the picture for a whole one.
        ASSERT_TRUE(image) << image.error().message();
        ASSERT_TRUE(image->shortfall);
        const std::string why = raw::shortfall_text(*image->shortfall);
        EXPECT_TRUE(why.starts_with("the file ends before its picture data: ")) << why;
        // Only the total is fixed here; the number of rows held varies with the cut. Both refusals
        // below must repeat this exact text.
        EXPECT_TRUE(why.ends_with(" of 1182 rows")) << why;

        const auto written = write_dng_with(nullptr, raw_path.string(), "");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), raw_path.string() + ": " + why);

        exports::CopyWork work;
        work.source = raw_path.string();
        work.source_name = "CHART.dng";
        const auto exported = exports::run_dng(work, formats::exports::DngCompression::Lossless, "CHART.dng");
        ASSERT_FALSE(exported);
        // The export names the raw by its file name where the conversion gave the full path.
        EXPECT_EQ(exported.error(), "CHART.dng: " + why);

        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
        // Entries are counted because the source is itself called CHART.dng, so looking for that
        // name would prove nothing.
        EXPECT_EQ(entries, 1u) << "a DNG was written beside the cut raw";
    }
}

TEST(DngWrite, FailuresNameTheRawAndWriteNothing) {
    TempDir dir;
    const fs::path folder(dir.path());
    // The extension says raw but the content doesn't, so the refusal must come from the bytes.
    const fs::path jpeg = folder / "not_raw.cr2";
    put(jpeg, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'});
    const RawFileReader refusing =
        [](const std::string& p) -> base::expected<std::vector<std::uint8_t>, std::string> {
        return base::unexpected<std::string>("offline volume: " + p);
    };
    const std::string missing = (folder / "gone.nef").string();
    struct Case {
        const char* name;
        // Null reads from the disk. A reader takes the disk's place, so /x/IMG_1.CR2 need not
        // exist, and its error is passed on without the path prefix that the other two errors get.
        const RawFileReader* reader;
        std::string source;
        std::string error;
    } const cases[] = {
        {"the reader's text unchanged", &refusing, "/x/IMG_1.CR2", "offline volume: /x/IMG_1.CR2"},
        {"a missing file", nullptr, missing, missing + ": No such file or directory"},
        {"not a raw", nullptr, jpeg.string(), jpeg.string() + ": not a recognised raw file"},
    };
    for (const auto& c : cases) {
        const auto r = write_dng_with(c.reader, c.source, "");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u) << "only the non-raw file is there";
}

// A DNG that does not decode, or decodes to other samples, is refused before anything reaches the disk.
TEST(DngWrite, AFailedCheckWritesNothing) {
    const auto raws = test_files::maker_raws();
    ASSERT_FALSE(raws.empty());
    const auto& r = raws.front();
    TempDir dir;
    const fs::path folder(dir.path());
    const fs::path raw_path = folder / ("IMG_7." + r.ext);
    put(raw_path, r.bytes);
    // The raw's picture with one sample changed, written as a faulty encoder could write it.
    auto image = raw::decode(r.bytes);
    ASSERT_TRUE(image);
    // Flips the lowest bit of the first sample, so 100 would become 101: the smallest difference
    // the check has to notice.
    std::get<raster::PixelBuffer<std::uint16_t>>(image->data).data()[0] ^= 1;
    raw::dngwrite::DngOptions options;
    options.compression = 1;
    options.tile_size = 256;
    // Calling the encoder directly goes round the check in write_dng_with, which gives a DNG that
    // decodes well and is wrong in one sample only.
    const auto other = raw::dngwrite::write_dng(*image, options);
    ASSERT_TRUE(other);

    struct Case {
        const char* name;
        // Gets the encoded bytes before they are checked and may shorten or replace them.
        std::function<void(std::vector<std::uint8_t>&)> corrupt;
        // The error is matched at both ends because the decoder's reason in the brackets between
        // them is left open. An empty ends matches any text.
        std::string starts, ends;
    } const cases[] = {
        {"cut short", [](std::vector<std::uint8_t>& dng) { dng.resize(dng.size() / 2); },
         raw_path.string() + ": the DNG written for it doesn't decode (", "); the raw is kept"},
        {"other samples", [&](std::vector<std::uint8_t>& dng) { dng = *other; },
         raw_path.string() + ": the DNG written for it doesn't hold the same raw data; the raw is kept", ""},
    };
    // A failed ASSERT returns from the middle of the loop, so a destructor clears the hook. It is
    // declared after other, which a hook refers to, and therefore runs before other is gone.
    struct Unhook {
        ~Unhook() { detail::set_after_encode({}); }
    } unhook;
    for (const auto& c : cases) {
        detail::set_after_encode(c.corrupt);
        const auto written = write_dng_with(nullptr, raw_path.string(), kPacket);
        // The message is built only when the assertion fails, which is when written holds a path
        // to print.
        ASSERT_FALSE(written) << c.name << ": " << *written;
        EXPECT_TRUE(written.error().starts_with(c.starts) && written.error().ends_with(c.ends))
            << c.name << ": " << written.error();
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
        // Comparing the whole listing would also show a temporary file left behind, not just a
        // finished DNG.
        EXPECT_EQ(files, std::vector<fs::path>{raw_path}) << c.name;
        EXPECT_EQ(read_file(raw_path.string()), r.bytes) << c.name;
    }
    // Without the fault the same raw converts.
    detail::set_after_encode({});
    // Same raw and packet as in the loop, so the refusals above came from the hook and not from
    // the input.
    EXPECT_TRUE(write_dng_with(nullptr, raw_path.string(), kPacket));
}

TEST(DngWrite, NamesCountFromTheBareStem) {
    // The count lives in the returned callable and moves on with each call, whether or not a file
    // was made: the bare name first, then -2 and -3, with no -1.
    auto next = dng_names("/p", "IMG_7");
    EXPECT_EQ(next(), fs::path("/p/IMG_7.dng"));
    EXPECT_EQ(next(), fs::path("/p/IMG_7-2.dng"));
    EXPECT_EQ(next(), fs::path("/p/IMG_7-3.dng"));
}

}  // namespace
}  // namespace vm::engine::cmd::convert
