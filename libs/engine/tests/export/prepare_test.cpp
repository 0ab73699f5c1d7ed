/*
 * Exports sample photos through a session into a temporary folder and checks the written files,
 * the JSON replies and the error texts. A fixture opens a fresh library for each test, imports a
 * JPEG and a raw DNG by their sample paths, and adds a demo photo that has no file. Most exports
 * go through one helper that parses JSON options, runs the batch and turns its results into
 * replies; one case prepares and runs in separate calls, to pass a callback that lets the run go
 * on after a failure. Exports made through the helper share one output folder within a test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <catalog/op.hpp>
#include <codecs/codecs.hpp>
#include <engine/export/batch.hpp>
#include <engine/export/prepare.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <preview/fs_hooks.hpp>
#include <raw/probe.hpp>
#include <sstream>

#include "../probed_photo.hpp"
#include "session/work_state.hpp"

namespace vm::engine::exports {

using formats::exports::ExportOptions;

namespace {

namespace fs = std::filesystem;
using catalog::PhotoId;

const fs::path kSamples = VM_SAMPLES_DIR;
const fs::path kJpeg = kSamples / "jpeg/IMG_5910.jpg";
const fs::path kDng = kSamples / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";

// Reads in binary so that exports compare byte for byte. A path that cannot be opened gives an
// empty string, not an error.
std::string prepare_slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream t;
    t << in.rdbuf();
    return t.str();
}

// A view only: the string must outlive the span. A temporary passed straight into a decode call
// lasts until that full expression ends.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class ExportPrepare : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern is a mutable string and root is
        // taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "vm-export-prepare-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_TRUE(s->open_library(root / "Lib.vmlx"));
        s->with_fs(preview::files::fs_hooks());
        jpeg = import(kJpeg);
        dng = import(kDng);
        catalog::Photo demo = catalog::Photo::make(s->new_photo_id(), catalog::Source::demo(1), "Demo.jpg",
                                                   "jpeg", 300, 200, "2026-01-01T00:00:00");
        // The local photo hides the member of the same name, hence this->; its id is kept before
        // the photo is moved into the op.
        this->demo = demo.id;
        ASSERT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(demo)}}));
    }
    void TearDown() override {
        // The session is destroyed before its library folder is deleted. The error_code overload
        // keeps a failed removal from throwing during teardown.
        s.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Adds the photo under the given path without copying the file here, so a test can replace the
    // file afterwards while the catalog entry stays.
    PhotoId import(const fs::path& file) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        EXPECT_TRUE(info) << (info ? "" : info.error());
        catalog::Photo p =
            test_files::probed_photo(s->new_photo_id(), file.string(), *info, "2026-01-01T00:00:00");
        const PhotoId id = p.id;
        EXPECT_TRUE(s->apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}}));
        return id;
    }

    // A batch that stops comes back as its error text, otherwise as the replies in result order.
    // Files go under root/out, which the export itself creates.
    base::expected<std::vector<json::Value>, std::string> run(std::vector<PhotoId> ids, const char* params) {
        auto options = ExportOptions::from_params(json::parse(params).value());
        EXPECT_TRUE(options) << params;
        auto results = export_batch(*s, ids, *options, Destination{(root / "out").string(), std::nullopt},
                                    write_file, path_exists);
        if (!results) return base::unexpected(std::move(results.error()));
        std::vector<json::Value> replies;
        for (const PhotoResult& r : *results) replies.push_back(r.to_json());
        return replies;
    }
    std::string written(const json::Value& result) { return prepare_slurp(result.find("path")->as_string()); }

    std::unique_ptr<Session> s = std::make_unique<Session>();
    fs::path root;
    PhotoId jpeg, dng, demo;
};

TEST_F(ExportPrepare, RenderedFormatsDecodeAtTheirSizeAndDepth) {
    struct Row {
        const char* params;
        const char* name;
        std::uint32_t long_edge;
        std::uint8_t bits;
    };
    // Expected names are relative to the output folder: the naming pattern turns IMG_5910 into
    // IMG_5910_001, while rows without one keep the stem. The first TIFF row gives no bitDepth and
    // expects 16.
    const Row rows[] = {
        {R"({"format":"jpeg","naming":"{name}_{seq:3}","longEdge":300})", "IMG_5910_001.jpg", 300, 8},
        {R"({"format":"png","bitDepth":16,"longEdge":200})", "IMG_5910.png", 200, 16},
        {R"({"format":"tiff","longEdge":200})", "IMG_5910.tif", 200, 16},
        {R"({"format":"tiff","bitDepth":32,"longEdge":200})", "IMG_5910.tif", 200, 32},
        {R"({"format":"webp","longEdge":120,"subfolder":"w"})", "w/IMG_5910.webp", 120, 8},
        {R"({"format":"avif","bitDepth":10,"longEdge":120})", "IMG_5910.avif", 120, 10},
    };
    for (const Row& row : rows) {
        // Both TIFF rows write IMG_5910.tif, so without this the second would meet the first one's
        // file and could not be sure of its expected name.
        fs::remove_all(root / "out");
        auto results = run({jpeg}, row.params);
        ASSERT_TRUE(results) << results.error();
        ASSERT_EQ(results->size(), 1u);
        const json::Value& r = (*results)[0];
        ASSERT_TRUE(r.find("path")) << json::to_string(r);
        EXPECT_EQ(r.find("path")->as_string(), (root / "out" / row.name).string());
        const std::string bytes = written(r);
        EXPECT_EQ(r.find("bytes")->as_u64(), bytes.size());
        const std::uint64_t long_edge = std::max(r.find("width")->as_u64(), r.find("height")->as_u64());
        // The render fits a reduced source into the box, which may cost the long side one pixel.
        EXPECT_NEAR(static_cast<double>(long_edge), row.long_edge, 1.0) << row.params;
        if (row.bits == 10) {  // AVIF: read back by the program's own tests with avifdec
            // An AVIF file starts with a four-byte box size, then the box type "ftyp" and the
            // brand "avif", so the eight bytes from offset 4 identify it.
            EXPECT_EQ(bytes.substr(4, 8), "ftypavif");
            continue;
        }
        auto d = codecs::decode(span_of(bytes), {});
        ASSERT_TRUE(d) << row.params;
        // The decoded size must equal the reported one exactly; the one-pixel allowance applies
        // only between the request and the report.
        EXPECT_EQ(std::max(d->width, d->height), long_edge) << row.params;
        EXPECT_EQ(d->bit_depth, row.bits) << row.params;
    }
}

TEST_F(ExportPrepare, CopyAndDngWork) {
    auto copied = run({dng}, R"({"format":"original"})");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(written((*copied)[0]), prepare_slurp(kDng));
    const auto sidecars = (*copied)[0].find("sidecars");
    ASSERT_TRUE(sidecars && sidecars->as_array().size() == 1);
    EXPECT_NE(prepare_slurp(sidecars->as_array()[0].as_string()).find("Orvane Kestrane Ruzidav"),
              std::string::npos);

    for (const char* compression : {"lossless", "deflate", "uncompressed"}) {
        // Each round exports the same photo to the same folder, so overwriting keeps an earlier
        // round's file from standing in the way.
        auto converted =
            run({dng},
                fmt::format(R"({{"format":"dng","dngCompression":"{}","conflict":"overwrite"}})", compression)
                    .c_str());
        ASSERT_TRUE(converted) << converted.error();
        const std::string bytes = written((*converted)[0]);
        auto image = raw::decode(span_of(bytes));
        ASSERT_TRUE(image) << compression;
        auto original = raw::decode(span_of(prepare_slurp(kDng)));
        ASSERT_TRUE(original);
        EXPECT_EQ(image->width, original->width);
        // Every layout reads back to the sensor's samples: deflate holds them as floats of the same values.
        const auto& samples = std::get<raster::PixelBuffer<std::uint16_t>>(original->data);
        // The decoded data may hold 16-bit integers or floats, so the comparison is generic. It is
        // exact, as a float represents every integer up to 65535, and passing both end iterators
        // makes a difference in length fail too.
        std::visit(
            [&](const auto& back) {
                EXPECT_TRUE(std::equal(back.begin(), back.end(), samples.begin(), samples.end()))
                    << compression;
            },
            image->data);
        EXPECT_EQ(std::holds_alternative<raster::PixelBuffer<float>>(image->data),
                  std::string_view(compression) == "deflate");
        EXPECT_EQ((*converted)[0].find("width")->as_u64(), original->width);
        EXPECT_NE(bytes.find("Orvane Kestrane Ruzidav"), std::string::npos) << "the packet is embedded";
    }
}

TEST_F(ExportPrepare, FailuresBeforeAndDuringTheRun) {
    // Preparation fails first: nothing of the batch is written.
    auto demo_copy = run({jpeg, demo}, R"({"format":"original"})");
    EXPECT_EQ(demo_copy.error(), "Demo.jpg is a generated demo photo: it has no original file to export");
    EXPECT_EQ(run({jpeg, PhotoId{999}}, R"({"format":"jpeg"})").error(), "no such photo");
    // The JPEG stands first in both refused batches and could be exported on its own, yet not even
    // the folder exists: the whole batch is prepared before anything is written.
    EXPECT_FALSE(fs::exists(root / "out"));
    auto empty = run({}, R"({"format":"jpeg"})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A JPEG original cannot become a DNG: the run stops there, or records it and goes on.
    EXPECT_EQ(run({jpeg, dng}, R"({"format":"dng"})").error(),
              "IMG_5910.jpg: DNG export needs a raw photo; failed: IMG_5910.dng; not tried: "
              "tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    // The same two photos again, prepared and run apart. The callback returns true on the JPEG's
    // failure, so the DNG is still written, and each photo keeps its own result in batch order.
    auto options = ExportOptions::from_params(json::parse(R"({"format":"dng"})").value());
    std::vector<PhotoId> ids{jpeg, dng};
    auto prepared = prepare_batch(*s, ids, *options);
    ASSERT_TRUE(prepared);
    auto results =
        run_batch(std::move(*prepared), *options, Destination{(root / "out2").string(), std::nullopt},
                  write_file, path_exists, false, [](std::size_t, const std::string&) { return true; });
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ((*results)[0].kind, PhotoResult::Kind::Failed);
    EXPECT_EQ((*results)[0].error, "IMG_5910.jpg: DNG export needs a raw photo");
    EXPECT_EQ((*results)[1].kind, PhotoResult::Kind::Written);

    // The demo photo renders: it has no file, but a picture.
    auto rendered = run({demo}, R"({"format":"png","longEdge":64})");
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_TRUE((*rendered)[0].find("path"));
}

// A decoded copy of the photo held in memory from before its original was replaced by a device or a FIFO
// does not stand for it: the export reads the original again and is refused.
TEST_F(ExportPrepare, AnOriginalReplacedByASpecialFileIsReadAgainNotTakenFromMemory) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link to /dev/zero");
        const fs::path copy = root / (fifo ? "fifo.jpg" : "zero.jpg");
        // The photo is a private copy, since the test deletes its original.
        fs::copy_file(kJpeg, copy);
        const PhotoId id = import(copy);
        // Every tier's decoded picture held, as the views' renders leave them.
        for (std::uint8_t tier = 0; tier <= 2; ++tier) ASSERT_TRUE(s->source_now(id, tier));
        // The name must be free first: mkfifo and create_symlink both fail on an existing path.
        // Opening a FIFO with no writer can block and /dev/zero never ends, so the refusal has to
        // come from the file's type, not from reading it.
        fs::remove(copy);
        if (fifo)
            ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", copy);
        const auto exported = run({id}, R"({"format":"jpeg","longEdge":256})");
        ASSERT_FALSE(exported);
        EXPECT_NE(exported.error().find("not a regular file"), std::string::npos) << exported.error();
    }
}

TEST_F(ExportPrepare, OriginalsAreReadThroughTheSessionsHook) {
    // The hook captures both locals by reference and stays in the session after the test body
    // ends, so nothing may read through it during teardown.
    std::vector<std::string> asked;
    bool refuse = false;
    WorkState{*s}.use_read_file(std::make_shared<const cmd::convert::RawFileReader>(
        [&](const std::string& path) -> base::expected<std::vector<std::uint8_t>, std::string> {
            asked.push_back(path);
            if (refuse) return base::unexpected(std::string("the volume is offline"));
            const std::string bytes = prepare_slurp(path);
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }));
    auto copied = run({dng}, R"({"format":"original"})");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(written((*copied)[0]), prepare_slurp(kDng));
    auto converted = run({dng}, R"({"format":"dng"})");
    ASSERT_TRUE(converted) << converted.error();
    EXPECT_TRUE(raw::decode(span_of(written((*converted)[0]))));
    // One read for each export, the copy and the conversion. The test's own reads of the sample
    // bypass the hook and are not counted.
    EXPECT_EQ(asked, (std::vector<std::string>{kDng.string(), kDng.string()}));

    // The hook's error is the photo's; rendered formats do not read through it.
    refuse = true;
    EXPECT_EQ(run({dng}, R"({"format":"original","conflict":"overwrite"})").error(), "the volume is offline");
    EXPECT_EQ(run({dng}, R"({"format":"dng","conflict":"overwrite"})").error(), "the volume is offline");
    ASSERT_TRUE(run({jpeg}, R"({"format":"png","longEdge":64})"));
    // Two successful reads and two refused ones make four; the PNG export added none and succeeded
    // while the hook was refusing.
    EXPECT_EQ(asked.size(), 4u);
}

}  // namespace
}  // namespace vm::engine::exports
