// The import commands end to end: the built program without a window, driven over its control
// channel, importing copies of the real JPEG samples in add, copy and move mode; then SIGKILLs in the
// middle of copy and move imports, each followed by the same import again; and the import of a program
// confined to one processor.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "driven_library.hpp"
#include "one_core.hpp"

namespace vm::app::import_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

// The sha256 digest of each JPEG under `folder`, by path relative to it.
std::map<std::string, std::string> digests(const fs::path& folder) {
    std::map<std::string, std::string> out;
    const std::string cmd = fmt::format("cd '{}' && find . -type f -exec sha256sum {{}} + > '{}/../sums.txt'",
                                        folder.string(), folder.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream in(testing::slurp(folder / ".." / "sums.txt"));
    for (std::string sum, path; in >> sum >> path;)
        if (path.ends_with(".jpg")) out[path.substr(2)] = sum;
    return out;
}

std::string sha256(const fs::path& file) {
    const fs::path out = file.parent_path() / ".sum";
    const std::string cmd = fmt::format("sha256sum '{}' > '{}'", file.string(), out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string text = testing::slurp(out);
    fs::remove(out);
    return text.substr(0, text.find(' '));
}

// exiftool's reading of one tag of a file, as text (list items joined by ";;"); empty when it has none.
std::string exif(const fs::path& file, std::string_view tag) {
    const fs::path out = file.parent_path() / ".exif";
    const std::string cmd =
        fmt::format("exiftool -s3 -n -sep ';;' -{} '{}' > '{}'", tag, file.string(), out.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string text = testing::slurp(out);
    fs::remove(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The JPEG samples (nothing else of their folder), writable.
void copy_jpegs(const fs::path& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(testing::sample_dir() / "jpeg")) {
        if (e.path().extension() != ".jpg") continue;
        fs::copy_file(e.path(), to / e.path().filename());
        fs::permissions(to / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
    }
}

struct ImportLibrary : testing::DrivenLibrary {
    fs::path card = home.path / "card";

    // The JPEG samples, with a sidecar beside IMG_5910.jpg that rates it 5 and adds a keyword.
    void fill_card() {
        copy_jpegs(card);
        fs::copy_file(testing::sample_dir() / "xmp" / "IMG_5910.xmp", card / "IMG_5910.xmp");
        fs::permissions(card / "IMG_5910.xmp", fs::perms::owner_write, fs::perm_options::add);
        const std::string edit =
            fmt::format("exiftool -q -overwrite_original -Rating=5 -Subject+=FromSidecar '{}'",
                        (card / "IMG_5910.xmp").string());
        ASSERT_EQ(std::system(edit.c_str()), 0) << edit;
    }
    std::size_t photos_on_card() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(card)) n += e.path().extension() == ".jpg";
        return n;
    }
};

std::string paths_of(const fs::path& folder) {
    return fmt::format(R"("paths":["{}"])", folder.string());
}

json::Value photo_rows(Remote& remote) {
    return *remote.ok("catalog.query", R"({"filter":{},"limit":1000})").find("photos");
}

const json::Value* row_named(const json::Value& rows, std::string_view name) {
    for (const auto& r : rows.as_array())
        if (r.find("fileName")->as_string() == name) return &r;
    return nullptr;
}

TEST(ImportProgram, AddCopyAndMoveOverTheControlChannel) {
    ImportLibrary lib;
    lib.fill_card();
    const std::size_t n = lib.photos_on_card();
    Remote remote(lib);

    EXPECT_EQ(remote.error("library.import", R"({"paths":[],"mode":"COPY"})"),
              "invalid parameters for `library.import`: unknown mode `COPY` (add|copy|move)");
    EXPECT_EQ(remote.error("library.import", R"({"paths":[1,2]})"),
              "invalid parameters for `library.import`: no paths");
    EXPECT_EQ(remote.error("library.importPreview", "{}"),
              "invalid parameters for `library.importPreview`: no paths");

    const json::Value preview = remote.ok("library.importPreview", fmt::format("{{{}}}", paths_of(lib.card)));
    EXPECT_EQ(preview.find("scanned")->as_u64(), n);
    EXPECT_EQ(preview.find("duplicates")->as_u64(), 0u);

    // Add, into a new album.
    const json::Value added =
        remote.ok("library.import", fmt::format(R"({{{},"albumName":"Card"}})", paths_of(lib.card)));
    ASSERT_EQ(added.find("imported")->as_array().size(), n) << json::to_string(added);
    EXPECT_EQ(added.find("sidecars")->as_u64(), 1u);
    const std::uint64_t album = added.find("album")->as_u64();
    const json::Value in_album =
        remote.ok("catalog.query", fmt::format(R"({{"filter":{{"album":{}}},"limit":1000}})", album));
    EXPECT_EQ(in_album.find("total")->as_u64(), n) << json::to_string(in_album);

    // The library against exiftool's reading of the same files: the capture dates and keywords of the
    // camera photos (exiftool's own crafted test files are left out: their metadata
    // conflicts on purpose), and the rating a sidecar gives (an embedded rating of a JPEG is not read
    // at import).
    const json::Value rows = photo_rows(remote);
    ASSERT_EQ(rows.as_array().size(), n);
    for (const auto& e : fs::directory_iterator(lib.card)) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".jpg") continue;
        SCOPED_TRACE(name);
        const json::Value* row = row_named(rows, name);
        ASSERT_TRUE(row);
        const json::Value all =
            remote.ok("photo.allMetadata", fmt::format(R"({{"id":{}}})", row->find("id")->as_u64()));
        if (name.starts_with("exiftool_")) continue;
        // Where the file's own dates disagree, which one a reader takes is its choice: only agreeing
        // dates are compared.
        std::string taken = exif(e.path(), "DateTimeOriginal");
        if (taken.size() >= 19 && exif(e.path(), "CreateDate").starts_with(taken.substr(0, 19))) {
            std::replace(taken.begin(), taken.begin() + 10, ':', '-');
            taken[10] = 'T';
            ASSERT_TRUE(row->find("captured")->is_string());
            EXPECT_EQ(row->find("captured")->as_string().substr(0, 19), taken.substr(0, 19));
            // The file the photo reads is the one exiftool read.
            EXPECT_NE(json::to_string(all).find(exif(e.path(), "DateTimeOriginal")), std::string::npos);
        }
        const fs::path sidecar = e.path().parent_path() / (e.path().stem().string() + ".xmp");
        const fs::path tagged = fs::exists(sidecar) ? sidecar : e.path();
        std::string subject = exif(tagged, "HierarchicalSubject");
        if (subject.empty()) subject = exif(tagged, "Subject");
        std::set<std::string> keywords;
        for (const auto& k : row->find("keywords")->as_array()) keywords.insert(k.as_string());
        for (std::size_t at = 0; !subject.empty() && at != std::string::npos;) {
            const std::size_t end = subject.find(";;", at);
            const std::string word = subject.substr(at, end == std::string::npos ? end : end - at);
            EXPECT_TRUE(keywords.contains(word)) << word;
            at = end == std::string::npos ? end : end + 2;
        }
        if (fs::exists(sidecar)) {
            EXPECT_EQ(std::to_string(row->find("rating")->as_u64()), exif(sidecar, "Rating"));
        }
    }
    const json::Value* sidecar_row = row_named(rows, "IMG_5910.jpg");
    ASSERT_TRUE(sidecar_row);
    EXPECT_EQ(sidecar_row->find("rating")->as_u64(), 5u);

    // A second run gives only duplicates, and so does the review.
    const json::Value again = remote.ok("library.import", fmt::format("{{{}}}", paths_of(lib.card)));
    EXPECT_TRUE(again.find("imported")->as_array().empty());
    EXPECT_EQ(again.find("duplicates")->as_array().size(), n);
    const json::Value review = remote.ok("library.importPreview", fmt::format("{{{}}}", paths_of(lib.card)));
    EXPECT_EQ(review.find("duplicates")->as_u64(), review.find("scanned")->as_u64());

    // Undo labels: the add with its album is one step.
    EXPECT_EQ(json::to_string(remote.ok("edit.undo")), fmt::format(R"({{"undone":"Add {} Photos"}})", n));
    EXPECT_EQ(photo_rows(remote).as_array().size(), 0u);

    // Copy into a destination, then move the copies on: the originals of the move are gone, their
    // copies are byte for byte what they were.
    const fs::path copies = lib.home.path / "copies";
    const auto card_sums = digests(lib.card);
    const json::Value copied = remote.ok(
        "library.import", fmt::format(R"({{{},"mode":"copy","destination":"{}","organize":"flat"}})",
                                      paths_of(lib.card), copies.string()));
    EXPECT_EQ(copied.find("imported")->as_array().size(), n) << json::to_string(copied);
    EXPECT_EQ(digests(lib.card), card_sums);
    remote.ok("edit.undo");  // the copies stay on disk

    const fs::path moved_to = lib.home.path / "moved";
    const json::Value moved = remote.ok(
        "library.import", fmt::format(R"({{{},"mode":"move","destination":"{}","organize":"flat"}})",
                                      paths_of(copies), moved_to.string()));
    ASSERT_EQ(moved.find("moved")->as_array().size(), n) << json::to_string(moved);
    EXPECT_EQ(moved.find("imported")->as_array().size(), n);
    for (const auto& [name, sum] : card_sums) {
        EXPECT_FALSE(fs::exists(copies / name)) << name;
        EXPECT_EQ(sha256(moved_to / name), sum) << name;
    }
    remote.quit();

    // Every acknowledged step is in the library when it is opened again.
    engine::Session reopened;
    ASSERT_TRUE(reopened.open_library(lib.dir));
    EXPECT_EQ(reopened.catalog().photos.size(), n);
    for (const auto& [id, photo] : reopened.catalog().photos)
        EXPECT_TRUE(photo->source.path()->starts_with(moved_to.string())) << *photo->source.path();
}

// Recently Deleted: the same files imported again with each handling.
// Every extension the HEIF decoder reads is taken by a folder's scan, in any case: a Canon card that
// shoots HEIF holds .HIF files.
TEST(ImportProgram, HeifFilesOfEveryExtensionAreFoundInAFolder) {
    ImportLibrary lib;
    fs::create_directories(lib.card);
    const fs::path heic = testing::sample_dir() / "heic";
    const std::vector<std::pair<fs::path, std::string>> files = {
        {heic / "exiv2_Canon.HIF", "IMG_0001.HIF"},
        {heic / "exiv2_Stonehenge.heic", "IMG_0003.heif"},
        {heic / "immich_IMG_2682_iphone.heic", "IMG_0004.HEIC"}};
    for (const auto& [from, name] : files) fs::copy_file(from, lib.card / name);
    Remote remote(lib);

    const json::Value preview = remote.ok("library.importPreview", fmt::format("{{{}}}", paths_of(lib.card)));
    EXPECT_EQ(preview.find("scanned")->as_u64(), files.size()) << json::to_string(preview);
    const json::Value added = remote.ok("library.import", fmt::format("{{{}}}", paths_of(lib.card)));
    EXPECT_EQ(added.find("imported")->as_array().size(), files.size()) << json::to_string(added);
    EXPECT_TRUE(added.find("failed")->as_array().empty()) << json::to_string(added);
    const json::Value rows = photo_rows(remote);
    const json::Value* canon = row_named(rows, "IMG_0001.HIF");
    ASSERT_NE(canon, nullptr) << json::to_string(rows);
    EXPECT_NE(json::to_string(*canon).find("EOS R5"), std::string::npos) << json::to_string(*canon);
}

// A sidecar of one XMP packet: the rating and, when given, a position in the XMP mapping's form.
std::string sidecar_text(int rating, std::string_view gps = {}) {
    return fmt::format(
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
        R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" xmp:Rating="{}" {}/></rdf:RDF></x:xmpmeta>)",
        rating, gps);
}

// The JPEGs of a RAW+JPEG pair read their own full-named sidecars, never the raw's stem sidecar, as the
// sidecar writer and Read Metadata from File name them; a sidecar's position is read too.
TEST(ImportProgram, EachPhotoOfAStemTakesItsOwnSidecar) {
    ImportLibrary lib;
    fs::create_directories(lib.card);
    const fs::path jpeg = testing::sample_dir() / "jpeg";
    fs::copy_file(testing::sample_dir() / "raw" / "dng" / "tinydng_colorchart_canon-kiss-x4_uncompressed.dng",
                  lib.card / "IMG_1.dng");
    fs::copy_file(jpeg / "IMG_5910.jpg", lib.card / "IMG_1.jpg");
    fs::copy_file(jpeg / "immich_rating.jpg", lib.card / "IMG_1.JPEG");
    fs::copy_file(jpeg / "exiftool_IPTC.jpg", lib.card / "IMG_2.jpg");
    fs::copy_file(jpeg / "exiftool_XMP.jpg", lib.card / "IMG_3.jpg");
    std::ofstream(lib.card / "IMG_1.xmp")
        << sidecar_text(1, R"(exif:GPSLatitude="33,51.408S" exif:GPSLongitude="151,12.918E")");
    std::ofstream(lib.card / "IMG_1.jpg.xmp") << sidecar_text(5);
    // IMG_1.JPEG has no sidecar of its own: the raw's is not its own.
    fs::copy_file(testing::sample_dir() / "xmp" / "digikam-example.xmp", lib.card / "IMG_2.xmp");
    std::ofstream(lib.card / "IMG_3.xmp")
        << sidecar_text(2, R"(exif:GPSLatitude="48,51.5N" exif:GPSLongitude="2,21.0E")");
    for (const auto& e : fs::directory_iterator(lib.card))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    Remote remote(lib);

    const json::Value added = remote.ok("library.import", fmt::format("{{{}}}", paths_of(lib.card)));
    ASSERT_EQ(added.find("imported")->as_array().size(), 5u) << json::to_string(added);
    const json::Value rows = photo_rows(remote);
    struct Want {
        const char* name;
        std::uint64_t rating;
        std::optional<std::pair<double, double>> gps;
    };
    const Want wants[] = {
        {"IMG_1.dng", 1, std::pair{-33.8568, 151.2153}},
        {"IMG_1.jpg", 5, std::nullopt},
        {"IMG_1.JPEG", 3, std::nullopt},  // its own embedded rating, not the raw's sidecar's
        {"IMG_2.jpg", 0, std::pair{53.132559, 8.719196}},
        {"IMG_3.jpg", 2, std::pair{48.858333, 2.35}},
    };
    for (const auto& want : wants) {
        const json::Value* row = row_named(rows, want.name);
        ASSERT_NE(row, nullptr) << want.name << " in " << json::to_string(rows);
        EXPECT_EQ(row->find("rating")->as_u64(), want.rating) << json::to_string(*row);
        const json::Value photo =
            remote.ok("photo.inspect", fmt::format(R"({{"id":{}}})", row->find("id")->as_u64()));
        const json::Value* gps = photo.find("meta") ? photo.find("meta")->find("gps") : nullptr;
        if (!want.gps) {  // the file's own position, if any: never the raw's sidecar's
            if (gps != nullptr && gps->is_array()) {
                EXPECT_GT(std::abs(gps->as_array()[0].as_f64() - wants[0].gps->first), 1.0) << want.name;
            }
            continue;
        }
        ASSERT_TRUE(gps != nullptr && gps->is_array()) << want.name << ": " << json::to_string(photo);
        EXPECT_NEAR(gps->as_array()[0].as_f64(), want.gps->first, 1e-4) << want.name;
        EXPECT_NEAR(gps->as_array()[1].as_f64(), want.gps->second, 1e-4) << want.name;
    }

    // The program's own round trip: a position set and saved to the sidecar comes back from it.
    const std::uint64_t jpeg_id = row_named(rows, "IMG_1.JPEG")->find("id")->as_u64();
    remote.ok("photo.setMeta", fmt::format(R"({{"ids":[{}],"gps":"-33.8568, 151.2153"}})", jpeg_id));
    remote.ok("photo.saveMetadataToFile", fmt::format(R"({{"ids":[{}]}})", jpeg_id));
    EXPECT_TRUE(fs::exists(lib.card / "IMG_1.JPEG.xmp"));
    remote.ok("photo.setMeta", fmt::format(R"({{"ids":[{}],"gps":"10.0, 20.0"}})", jpeg_id));
    remote.ok("photo.readMetadataFromFile", fmt::format(R"({{"ids":[{}]}})", jpeg_id));
    const json::Value back = remote.ok("photo.inspect", fmt::format(R"({{"id":{}}})", jpeg_id));
    const json::Value* gps = back.find("meta")->find("gps");
    ASSERT_TRUE(gps != nullptr && gps->is_array()) << json::to_string(back);
    EXPECT_NEAR(gps->as_array()[0].as_f64(), -33.8568, 1e-4);
    EXPECT_NEAR(gps->as_array()[1].as_f64(), 151.2153, 1e-4);
}

TEST(ImportProgram, FilesOfPhotosInRecentlyDeleted) {
    ImportLibrary lib;
    fs::create_directories(lib.card);
    fs::copy_file(testing::sample_dir() / "jpeg" / "immich_rating.jpg", lib.card / "a.jpg");
    fs::copy_file(testing::sample_dir() / "jpeg" / "exiftool_IPTC.jpg", lib.card / "b.jpg");
    Remote remote(lib);
    const std::string paths = paths_of(lib.card);
    remote.ok("library.import", fmt::format("{{{}}}", paths));
    remote.ok("photo.delete", R"({"ids":[1,2]})");

    const json::Value skipped =
        remote.ok("library.import", fmt::format(R"({{{},"onDeleted":"skip"}})", paths));
    EXPECT_EQ(json::to_string(*skipped.find("duplicates")),
              fmt::format(R"([{{"existing":1,"existingDeleted":true,"path":"{0}/a.jpg","reason":"path"}},)"
                          R"({{"existing":2,"existingDeleted":true,"path":"{0}/b.jpg","reason":"path"}}])",
                          lib.card.string()));
    const json::Value restored =
        remote.ok("library.import", fmt::format(R"({{{},"onDeleted":"restore"}})", paths));
    EXPECT_EQ(json::to_string(*restored.find("restored")), "[1,2]") << json::to_string(restored);
    EXPECT_EQ(json::to_string(remote.ok("edit.undo")), R"({"undone":"Restore 2 Photos"})");
    const json::Value fresh =
        remote.ok("library.import", fmt::format(R"({{{},"onDeleted":"fresh"}})", paths));
    EXPECT_EQ(json::to_string(*fresh.find("imported")), "[3,4]") << json::to_string(fresh);
    remote.quit();
    engine::Session reopened;
    ASSERT_TRUE(reopened.open_library(lib.dir));
    EXPECT_EQ(reopened.catalog().photos.size(), 2u);
}

// SIGKILL at random points of copy and move imports, then the same import again: each source is in
// the library once, every original is intact or was moved to an identical copy, and the acknowledged
// import is there after the restart.
TEST(ImportProgram, CameraCardsAreListedAndImportedFrom) {
    ImportLibrary lib;
    const fs::path media = lib.home.path / "media";
    const fs::path mnt = lib.home.path / "mnt";
    fs::create_directories(media / "USB" / "Documents");
    fs::create_directories(mnt);
    copy_jpegs(media / "CARD" / "Dcim" / "100CANON");
    // The first root is named twice; a card shows once.
    lib.env.push_back(
        fmt::format("VELMORA_DEVICE_ROOTS={}:{}:{}", media.string(), mnt.string(), media.string()));
    Remote remote(lib);

    const auto card = [&](const fs::path& root, std::string_view name, std::string_view dcim) {
        return fmt::format(R"({{"name":"{}","path":"{}","root":"{}"}})", name, (root / name / dcim).string(),
                           (root / name).string());
    };
    EXPECT_EQ(json::to_string(remote.ok("library.devices")),
              fmt::format("[{}]", card(media, "CARD", "Dcim")));
    // A camera plugged in later is listed by the next call.
    fs::create_directories(mnt / "EOS" / "DCIM");
    EXPECT_EQ(json::to_string(remote.ok("library.devices")),
              fmt::format("[{},{}]", card(media, "CARD", "Dcim"), card(mnt, "EOS", "DCIM")));

    // The card's picture folder as the import's source.
    const json::Value devices = remote.ok("library.devices");
    const std::string path = devices.as_array().front().find("path")->as_string();
    const json::Value report =
        remote.ok("library.import", fmt::format(R"({{"paths":["{}"],"mode":"copy"}})", path));
    std::size_t on_card = 0;
    for (const auto& e : fs::recursive_directory_iterator(path)) on_card += e.path().extension() == ".jpg";
    EXPECT_GT(on_card, 0u);
    EXPECT_EQ(report.find("imported")->as_array().size(), on_card);
    remote.quit();
}

// The most threads of each name the program ran at once while `work` ran, looked at every 2 ms.
std::map<std::string, int> most_threads_while(pid_t pid, const std::function<void()>& work) {
    std::map<std::string, int> most;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            std::map<std::string, int> now;
            std::error_code ec;
            for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
                std::ifstream comm(task.path() / "comm");
                std::string name;
                if (std::getline(comm, name)) ++now[name];
            }
            for (const auto& [name, count] : now) most[name] = std::max(most[name], count);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    work();
    done = true;
    watcher.join();
    return most;
}

// A program confined to one processor imports on its import thread alone: it starts no probe or copy
// workers for processors it may not use.
TEST(ImportProgram, OnOneProcessorTheImportStartsNoWorkers) {
    constexpr int kFiles = 400;
    const fs::path sample = testing::sample_dir() / "jpeg" / "IMG_5910.jpg";
    if (!fs::exists(sample)) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    ImportLibrary lib;
    fs::create_directories(lib.card);
    const std::string bytes = testing::slurp(sample);
    for (int i = 0; i < kFiles; ++i)  // each file its own photo: a different last byte
        std::ofstream(lib.card / fmt::format("p{:04}.jpg", i), std::ios::binary) << bytes << i;
    std::optional<Remote> remote;
    {
        const test_support::FirstProcessors only(1);
        ASSERT_TRUE(only.confined());
        remote.emplace(lib);  // the program keeps the processors it started on
    }
    ASSERT_TRUE(remote->client);
    json::Value added;
    const auto most = most_threads_while(remote->program->pid(), [&] {
        added = remote->ok("library.import", fmt::format(R"({{{},"mode":"copy"}})", paths_of(lib.card)));
    });
    ASSERT_EQ(added.find("imported")->as_array().size(), std::size_t{kFiles}) << json::to_string(added);
    EXPECT_FALSE(most.contains("vm-import-probe")) << most.at("vm-import-probe");
    EXPECT_FALSE(most.contains("vm-import-copy-")) << most.at("vm-import-copy-");  // the kernel's 15 bytes
    remote->quit();
}

TEST(ImportProgram, KilledImportsLeaveEachSourceOnceAndEveryOriginalSafe) {
    std::mt19937 random(20261217);
    for (const std::string mode : {"copy", "move"}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(fmt::format("{} {}", mode, round));
            ImportLibrary lib;
            copy_jpegs(lib.card);
            const auto sums = digests(lib.card);
            const fs::path dest = lib.home.path / "dest";
            const std::string params =
                fmt::format(R"({{{},"mode":"{}","destination":"{}","organize":"flat"}})", paths_of(lib.card),
                            mode, dest.string());
            {
                Remote remote(lib);
                ASSERT_TRUE(remote.client->send(
                    fmt::format(
                        R"({{"method":"command","params":{{"command":"library.import","params":{}}},"id":1}})",
                        params) +
                    "\n"));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
                remote.program->signal(SIGKILL);
                EXPECT_EQ(remote.program->wait(), 128 + SIGKILL);
            }
            {
                Remote remote(lib);
                remote.ok("library.import", params);
                remote.quit();
            }
            engine::Session s;
            ASSERT_TRUE(s.open_library(lib.dir));
            // Each source's content is in the library exactly once.
            std::map<std::string, int> photos_by_sum;
            for (const auto& [id, photo] : s.catalog().photos) {
                const fs::path p = *photo->source.path();
                ASSERT_TRUE(fs::exists(p)) << p;
                ++photos_by_sum[sha256(p)];
            }
            EXPECT_EQ(photos_by_sum.size(), sums.size());
            for (const auto& [name, sum] : sums) {
                EXPECT_EQ(photos_by_sum[sum], 1) << name;
                // The original is intact, or it was moved and its copy is identical.
                if (mode == "copy" || fs::exists(lib.card / name)) {
                    EXPECT_EQ(sha256(lib.card / name), sum) << name;
                }
            }
        }
    }
}

}  // namespace
}  // namespace vm::app::import_program_test
