// Every file a command could not use is named in its reply, with why: the built program without a
// window, driven over its control channel. Sidecars that are there but cannot be read (a sparse 8 GiB
// file, a FIFO, a folder) are named by the import and by Read Metadata from File; a preview build on a
// full disk (a tmpfs filled to the last byte, mounted over the library's thumbnail folder: it needs root,
// as in CI, and is skipped elsewhere) counts and names each photo whose previews were not written; a
// damaged picture (the chart DNG cut to half, a JPEG with 4 KiB zeroed) is shown, named damaged by the
// import where the probe sees it, and every rendered export of it is that photo's failure with the text.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <json/value.hpp>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"

namespace vm::app::unusable_files_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

// The [path, message] row of an import's `failed` that names `path`, or null.
json::Value failed_row(const json::Value& failed, const std::string& path) {
    if (!failed.is_array()) return json::Value();
    for (const json::Value& row : failed.as_array())
        if (row.is_array() && !row.as_array().empty() && row.as_array()[0] == json::Value(path)) return row;
    return json::Value();
}

TEST(UnusableFilesProgram, SidecarsThatCannotBeReadAreNamedByTheImportAndByReadMetadata) {
    testing::DrivenLibrary lib;
    const fs::path sample = lib.copy_sample("jpeg/IMG_5910.jpg");
    if (::testing::Test::HasFailure()) return;
    const fs::path card = lib.home.path / "card";
    fs::create_directories(card);
    const std::string bytes = testing::slurp(sample);
    for (int i = 0; i < 4; ++i)  // four photos of distinct content
        testing::spit(card / fmt::format("P{}.jpg", i),
                      bytes + std::string(static_cast<std::size_t>(i + 1), 'x'));
    struct Bad {
        fs::path path;
        std::string why;
    };
    const std::vector<Bad> bad = {
        {card / "P0.xmp", "larger than 67108864 bytes"},
        {card / "P1.xmp", "not a regular file"},
        {card / "P2.xmp", "not a regular file"},
    };
    testing::spit(bad[0].path, "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
    fs::resize_file(bad[0].path, std::uint64_t{8} << 30);
    ASSERT_EQ(::mkfifo(bad[1].path.c_str(), 0600), 0);
    fs::create_directory(bad[2].path);

    Remote r(lib);
    const json::Value imported = r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", card.string()));
    const json::Value* ids = imported.find("imported");
    ASSERT_TRUE(ids && ids->is_array()) << json::to_string(imported);
    EXPECT_EQ(ids->as_array().size(), 4u) << json::to_string(imported);
    const json::Value* failed = imported.find("failed");
    ASSERT_TRUE(failed != nullptr) << json::to_string(imported);
    EXPECT_EQ(failed->as_array().size(), bad.size()) << json::to_string(imported);
    for (const Bad& b : bad)
        EXPECT_EQ(failed_row(*failed, b.path.string()),
                  json::Value(json::Array{json::Value(b.path.string()), json::Value(b.why)}))
            << json::to_string(imported);

    const json::Value read =
        r.ok("photo.readMetadataFromFile", fmt::format(R"({{"ids":{}}})", json::to_string(*ids)));
    const json::Value* rows = read.find("failed");
    ASSERT_TRUE(rows && rows->is_array()) << json::to_string(read);
    std::vector<std::string> errors;
    for (const json::Value& row : rows->as_array())
        if (const json::Value* e = row.find("error"); e && e->is_string()) errors.push_back(e->as_string());
    for (const Bad& b : bad)
        EXPECT_NE(std::find(errors.begin(), errors.end(), b.path.string() + ": " + b.why), errors.end())
            << json::to_string(read);
    // The photo without a sidecar is the only one said to have none.
    EXPECT_EQ(errors.size(), 4u) << json::to_string(read);
    r.quit();
}

TEST(UnusableFilesProgram, APreviewBuildOnAFullDiskCountsAndNamesEachPhoto) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a full file system needs root";
    testing::DrivenLibrary lib;
    constexpr int kPhotos = 4;
    ASSERT_TRUE(lib.add_copies("jpeg/IMG_5910.jpg", kPhotos));
    const fs::path thumbs = lib.dir / "thumbs";
    fs::create_directories(thumbs);
    ASSERT_EQ(::mount("tmpfs", thumbs.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{thumbs};
    {
        // Filled to the last byte: every later write there fails with ENOSPC.
        std::ofstream filler(thumbs / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), static_cast<std::streamsize>(block.size()));
             ++i) {
        }
    }
    const std::string full = std::error_code(ENOSPC, std::generic_category()).message();

    Remote r(lib);
    const json::Value built = r.ok("library.buildPreviews", R"({"ids":[1,2,3,4],"wait":true,"size":"full"})");
    EXPECT_EQ(built.find("total") ? *built.find("total") : json::Value(), json::Value(std::uint64_t{kPhotos}))
        << json::to_string(built);
    EXPECT_EQ(built.find("failed") ? *built.find("failed") : json::Value(),
              json::Value(std::uint64_t{kPhotos}))
        << json::to_string(built);
    const json::Value* failures = built.find("failures");
    ASSERT_TRUE(failures && failures->is_array()) << json::to_string(built);
    ASSERT_EQ(failures->as_array().size(), static_cast<std::size_t>(kPhotos)) << json::to_string(built);
    std::vector<std::uint64_t> named;
    for (const json::Value& row : failures->as_array()) {
        ASSERT_TRUE(row.is_array() && row.as_array().size() == 2) << json::to_string(built);
        named.push_back(row.as_array()[0].as_u64());
        const std::string why = row.as_array()[1].as_string();
        EXPECT_TRUE(why.starts_with(thumbs.string())) << why;
        EXPECT_NE(why.find(full), std::string::npos) << why;
    }
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The progress record says the same afterwards.
    EXPECT_EQ(r.ok("library.previewProgress"), built);
    r.quit();
}

TEST(UnusableFilesProgram, ADamagedPictureIsShownAndEveryExportOfItFailsWithTheDamage) {
    testing::DrivenLibrary lib;
    const fs::path jpeg = lib.copy_sample("jpeg/IMG_5910.jpg");
    const fs::path dng = lib.copy_sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    if (::testing::Test::HasFailure()) return;
    const fs::path card = lib.home.path / "damaged";
    fs::create_directories(card);
    const std::string jpeg_bytes = testing::slurp(jpeg);
    std::string zeroed = jpeg_bytes;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 4096, '\0');
    const std::string dng_bytes = testing::slurp(dng);
    testing::spit(card / "good.jpg", jpeg_bytes);
    testing::spit(card / "zeroed.jpg", zeroed);
    testing::spit(card / "cut.dng", dng_bytes.substr(0, dng_bytes.size() / 2));

    Remote r(lib);
    const json::Value imported = r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", card.string()));
    const json::Value* photos = imported.find("imported");
    ASSERT_TRUE(photos && photos->is_array() && photos->as_array().size() == 3u) << json::to_string(imported);
    // The probe reads the raw's layout and sees it cut short; the JPEG's loss shows only once decoded.
    // The raw's text, as photo.inspect gives it (the DNG export's own refusal).
    const std::string cut_text = "the file ends before its picture data: 590 of 1182 rows";
    EXPECT_EQ(testing::at(imported, {"damaged"}),
              json::Value(json::Array{
                  json::Value(json::Array{json::Value((card / "cut.dng").string()), json::Value(cut_text)})}))
        << json::to_string(imported);

    std::map<std::string, std::uint64_t> ids;
    for (const json::Value& id : photos->as_array()) {
        const json::Value inspected = r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id.as_u64()));
        const json::Value* name = inspected.find("file_name");
        ASSERT_TRUE(name && name->is_string()) << json::to_string(inspected);
        ids[name->as_string()] = id.as_u64();
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(
        r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", ids["cut.dng"])).find("damaged")->as_string(),
        cut_text);

    // Viewing stays lenient: the previews of all three are made.
    const json::Value built =
        r.ok("library.buildPreviews", fmt::format(R"({{"ids":[{},{},{}],"wait":true}})", ids["good.jpg"],
                                                  ids["zeroed.jpg"], ids["cut.dng"]));
    EXPECT_EQ(testing::at(built, {"failed"}), json::Value(std::uint64_t{0})) << json::to_string(built);

    const std::string lost = "Corrupt JPEG data: ";
    for (const std::string format : {"jpeg", "tiff", "png"}) {
        SCOPED_TRACE(format);
        // Direct: the first failing photo is the export's error.
        for (const auto& [name, text] :
             {std::pair{std::string("zeroed.jpg"), lost}, std::pair{std::string("cut.dng"), cut_text}}) {
            const fs::path dir = lib.home.path / "out" / format / name;
            const std::string error =
                r.error("app.export", fmt::format(R"({{"ids":[{}],"dir":"{}","format":"{}","longEdge":800}})",
                                                  ids[name], dir.string(), format));
            EXPECT_TRUE(error.starts_with(text)) << error;
            EXPECT_FALSE(fs::exists(dir) && !fs::is_empty(dir)) << dir;
        }
    }
    // In the background each damaged photo is a failure of its own and the good one is written.
    const fs::path background = lib.home.path / "out" / "background";
    r.ok("app.export", fmt::format(R"({{"ids":[{},{},{}],"dir":"{}","format":"jpeg","longEdge":800,)"
                                   R"("background":true}})",
                                   ids["good.jpg"], ids["zeroed.jpg"], ids["cut.dng"], background.string()));
    json::Value report;
    for (int i = 0; i < 600 && report.is_null(); ++i) {
        const auto inspected =
            r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        ASSERT_TRUE(inspected);
        report = testing::at(testing::parse_reply(*inspected), {"result", "export", "last"});
        if (report.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string text = json::to_string(report);
    EXPECT_TRUE(fs::exists(background / "good.jpg")) << text;
    EXPECT_FALSE(fs::exists(background / "zeroed.jpg")) << text;
    EXPECT_NE(text.find(lost), std::string::npos) << text;
    EXPECT_NE(text.find(cut_text), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(background / "cut.jpg"));
    r.quit();
}

}  // namespace
}  // namespace vm::app::unusable_files_program_test
