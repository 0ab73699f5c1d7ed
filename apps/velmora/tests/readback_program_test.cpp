// What the program writes into files comes back when it reads them: ratings and keyword paths through
// exports in every rendered format and through another application's sidecar, read by exiftool and by
// the program's own import. The built program runs without a window on a library of copied sample
// photos, driven over its control channel.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <json/value.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driven_library.hpp"
#include "shell_command.hpp"

namespace vm::app::readback_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;
using testing::Remote;
using testing::shell;

constexpr std::array<const char*, 4> kRenderedFormats{"jpeg", "png", "webp", "tiff"};

bool has_exiftool() {
    return shell("command -v exiftool > /dev/null 2>&1").status == 0;
}

// exiftool's values of one tag, one per list item; empty when the file lacks the tag.
std::vector<std::string> tag_items(const fs::path& file, const std::string& name) {
    constexpr std::string_view kSep = " ;; ";
    std::string out = shell(fmt::format("exiftool -s3 -n -sep '{}' -{} '{}'", kSep, name, file.string())).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    std::vector<std::string> items;
    if (out.empty()) return items;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = out.find(kSep, start);
        items.push_back(out.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return items;
        start = end + kSep.size();
    }
}

std::string tag(const fs::path& file, const std::string& name) {
    const auto items = tag_items(file, name);
    return items.empty() ? std::string() : items.front();
}

// A library of sample files copied under the names given (with the sidecars named beside them),
// imported by the program as a person imports them.
struct SampleLibrary : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    fs::path out = home.path / "out";
    std::vector<fs::path> files;

    fs::path copy(const std::string& from, const std::string& name) {
        fs::create_directories(photos);
        const fs::path to = photos / name;
        fs::copy_file(testing::sample_dir() / from, to);
        fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
        return to;
    }
    void photo(const std::string& from, const std::string& name) { files.push_back(copy(from, name)); }
};

std::string quoted_list(const std::vector<fs::path>& paths) {
    std::string list;
    for (const auto& p : paths) list += fmt::format("{}\"{}\"", list.empty() ? "" : ",", p.string());
    return list;
}

// Imports the files; the id of each file's name.
std::map<std::string, int> import_files(Remote& r, const std::vector<fs::path>& files) {
    const json::Value added = r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", quoted_list(files)));
    std::map<std::string, int> ids;
    for (const auto& id : added.find("imported")->as_array()) {
        const json::Value p = r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id.as_u64()));
        ids[at(p, {"file_name"}).as_string()] = static_cast<int>(id.as_u64());
    }
    EXPECT_EQ(ids.size(), files.size()) << json::to_string(added);
    return ids;
}

json::Value inspect(Remote& r, int id) {
    return r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id));
}

// The photo's rating; -1 when the reply has none.
int rating_of(Remote& r, int id) {
    const json::Value v = at(inspect(r, id), {"rating"});
    return v.kind() == json::Kind::U64 ? static_cast<int>(v.as_u64()) : -1;
}

std::vector<std::string> keywords_of(Remote& r, int id) {
    std::vector<std::string> out;
    const json::Value k = at(inspect(r, id), {"meta", "keywords"});
    if (k.is_array())
        for (const auto& item : k.as_array()) out.push_back(item.as_string());
    return out;
}

// The file the export of one photo wrote into an empty folder.
fs::path export_one(Remote& r, int id, const fs::path& dir, const std::string& format) {
    r.ok("app.export",
         fmt::format(R"({{"ids":[{}],"dir":"{}","format":"{}","longEdge":240}})", id, dir.string(), format));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << dir;
    return fs::directory_iterator(dir)->path();
}

// The ratings other programs embedded come in at import; the program's own ratings go out in every
// rendered format, exiftool reads them, and importing the exports gives them back. Read Metadata from
// File reads a picture's embedded packet when there is no sidecar.
TEST(ReadbackProgram, RatingsComeBackFromEmbeddedMetadata) {
    SampleLibrary lib;
    lib.photo("jpeg/immich_rating.jpg", "rated.jpg");
    lib.photo("jpeg/IMG_5910.jpg", "IMG_5910.jpg");
    lib.photo("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", "chart.dng");
    Remote r(lib);
    auto ids = import_files(r, lib.files);
    EXPECT_EQ(rating_of(r, ids["rated.jpg"]), 3);
    EXPECT_EQ(rating_of(r, ids["IMG_5910.jpg"]), 3);

    const std::vector<std::pair<std::string, int>> rated{
        {"rated.jpg", 5}, {"IMG_5910.jpg", 1}, {"chart.dng", 4}};
    for (const auto& [name, stars] : rated)
        r.ok("photo.rate", fmt::format(R"({{"ids":[{}],"rating":{}}})", ids[name], stars));
    std::vector<fs::path> written;
    std::vector<int> expected;
    for (const auto& [name, stars] : rated)
        for (const char* format : kRenderedFormats) {
            const fs::path dir = lib.out / fmt::format("{}-{}", fs::path(name).stem().string(), format);
            written.push_back(export_one(r, ids[name], dir, format));
            expected.push_back(stars);
            if (has_exiftool()) {
                EXPECT_EQ(tag(written.back(), "XMP-xmp:Rating"), std::to_string(stars)) << written.back();
            }
        }
    const json::Value added =
        r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", quoted_list(written)));
    const auto& imported = added.find("imported")->as_array();
    ASSERT_EQ(imported.size(), written.size()) << json::to_string(added);
    for (std::size_t i = 0; i < imported.size(); ++i)
        EXPECT_EQ(rating_of(r, static_cast<int>(imported[i].as_u64())), expected[i]) << written[i];

    // No sidecar beside the JPEG: its embedded packet is what is read, back to its rating of 3.
    const json::Value read =
        r.ok("photo.readMetadataFromFile", fmt::format(R"({{"ids":[{}]}})", ids["IMG_5910.jpg"]));
    EXPECT_EQ(json::to_string(read), fmt::format(R"({{"failed":[],"read":[{{"from":"{}","id":{}}}]}})",
                                                 lib.files[1].string(), ids["IMG_5910.jpg"]));
    EXPECT_EQ(rating_of(r, ids["IMG_5910.jpg"]), 3);
    r.quit();
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

bool has_pipe(const std::vector<std::string>& items) {
    for (const auto& s : items)
        if (s.find('|') != std::string::npos) return true;
    return false;
}

// Keyword paths go out as paths in lr:hierarchicalSubject and as their levels in dc:subject, in every
// rendered format, and importing the exports gives the same paths back.
TEST(ReadbackProgram, KeywordPathsGoOutAndComeBackAsPaths) {
    SampleLibrary lib;
    lib.photo("jpeg/immich_portrait_mwg_faces.jpg", "portrait.jpg");
    lib.photo("tiff/tif-with-iptc-icc-xmp.tif", "dalyan.tif");
    Remote r(lib);
    auto ids = import_files(r, lib.files);
    EXPECT_EQ(keywords_of(r, ids["portrait.jpg"]),
              (std::vector<std::string>{"People|Marie Curie", "People|Pierre Curie"}));
    EXPECT_EQ(keywords_of(r, ids["dalyan.tif"]).size(), 5U);
    r.ok("photo.setMeta",
         fmt::format(R"({{"ids":[{}],"addKeywords":["Zürich|Altstadt","harbour"]}})", ids["portrait.jpg"]));

    struct Case {
        std::string name;
        std::vector<std::string> subject;  // exiftool's XMP-dc:Subject of the export
    };
    const std::vector<Case> cases{
        {"portrait.jpg", {"People", "Marie Curie", "Pierre Curie", "Zürich", "Altstadt", "harbour"}},
        {"dalyan.tif", tag_items(lib.files[1], "XMP-dc:Subject")},
    };
    std::vector<fs::path> written;
    std::vector<std::vector<std::string>> expected;
    for (const auto& c : cases) {
        const std::vector<std::string> paths = keywords_of(r, ids[c.name]);
        for (const char* format : kRenderedFormats) {
            const fs::path dir = lib.out / fmt::format("{}-{}", fs::path(c.name).stem().string(), format);
            written.push_back(export_one(r, ids[c.name], dir, format));
            expected.push_back(paths);
            if (!has_exiftool()) continue;
            const auto subject = tag_items(written.back(), "XMP-dc:Subject");
            EXPECT_FALSE(has_pipe(subject)) << written.back();
            // The levels of every path, each once.
            EXPECT_EQ(sorted(subject), sorted(c.subject)) << written.back();
            EXPECT_EQ(tag_items(written.back(), "XMP-lr:HierarchicalSubject"), paths) << written.back();
        }
    }
    const json::Value added =
        r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", quoted_list(written)));
    const auto& imported = added.find("imported")->as_array();
    ASSERT_EQ(imported.size(), written.size()) << json::to_string(added);
    for (std::size_t i = 0; i < imported.size(); ++i)
        EXPECT_EQ(keywords_of(r, static_cast<int>(imported[i].as_u64())), expected[i]) << written[i];
    r.quit();
}

// Saving beside another application's sidecar keeps its keyword lists in step: a path added in the
// program lands in lr:hierarchicalSubject and digiKam:TagsList in their forms and as its levels in
// dc:subject; a new library importing the photo and its sidecar gets the path back.
TEST(ReadbackProgram, AnotherApplicationsSidecarKeepsItsKeywordListsInStep) {
    SampleLibrary lib;
    lib.photo("jpeg/immich_rating.jpg", "digikam.jpg");
    const fs::path side = lib.copy("xmp/digikam-example.xmp", "digikam.xmp");
    {
        Remote r(lib);
        auto ids = import_files(r, lib.files);
        const int id = ids["digikam.jpg"];
        EXPECT_EQ(keywords_of(r, id), (std::vector<std::string>{"test3", "test", "test2"}));
        r.ok("photo.setMeta", fmt::format(R"({{"ids":[{}],"addKeywords":["Places|Europe|Zürich"]}})", id));
        const json::Value saved = r.ok("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{}]}})", id));
        EXPECT_EQ(saved.find("merged")->as_array().size(), 1U) << json::to_string(saved);
        r.quit();
    }
    if (has_exiftool()) {
        EXPECT_EQ(sorted(tag_items(side, "XMP-dc:Subject")),
                  sorted({"test3", "test", "test2", "Places", "Europe", "Zürich"}));
        EXPECT_EQ(tag_items(side, "XMP-lr:HierarchicalSubject"),
                  (std::vector<std::string>{"test3", "test", "test2", "Places|Europe|Zürich"}));
        EXPECT_EQ(tag_items(side, "XMP-digiKam:TagsList"),
                  (std::vector<std::string>{"test3", "test", "test2", "Places/Europe/Zürich"}));
        // The lists the program does not keep stay as they were.
        EXPECT_EQ(tag_items(side, "XMP-mediapro:CatalogSets"),
                  (std::vector<std::string>{"test3", "test", "test2"}));
    }

    SampleLibrary fresh;
    fresh.files.push_back(fresh.copy("jpeg/immich_rating.jpg", "digikam.jpg"));
    fs::copy_file(side, fresh.photos / "digikam.xmp");
    Remote again(fresh);
    auto ids = import_files(again, fresh.files);
    EXPECT_EQ(keywords_of(again, ids["digikam.jpg"]),
              (std::vector<std::string>{"test3", "test", "test2", "Places|Europe|Zürich"}));
    again.quit();
}

}  // namespace
}  // namespace vm::app::readback_program_test
