// XMP sidecars and renames end to end: the built program without a window, driven over its control
// channel, on a library of copied sample photos with other applications' sidecars beside them;
// exiftool reads back what was written.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <meta/xmp.hpp>
#include <same_bytes.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "shell_command.hpp"

namespace vm::app::names_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;
using testing::slurp;
using testing::spit;

fs::path sample(const std::string& rel) {
    return testing::sample_dir() / rel;
}

// Runs a command line and returns its standard output.
std::string output_of(const std::string& cmd) {
    // The exit status is checked with a non-fatal expectation, so a failing command marks the test
    // as failed and still returns whatever it printed. Callers that ignore the returned text, such
    // as the exiftool write of a rating, still get this check.
    testing::ShellRun r = testing::shell(cmd, false);
    EXPECT_EQ(r.status, 0) << cmd;
    return std::move(r.out);
}

// Splits at newlines without keeping them. "a\nb\n" gives "a" and "b": after "b" the start is 4,
// the size of the text, so the final newline adds no empty line. An empty line in the middle is
// kept, a last line without a newline counts, and empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// exiftool's "-args -G1" lines of an XMP file, without the file system's and exiftool's own.
std::set<std::string> exif_args(const fs::path& file) {
    // A set makes two readings comparable whatever order exiftool prints the tags in, and
    // identical lines count once. The groups dropped below describe the file and the tool, not the
    // XMP content that the tests compare.
    std::set<std::string> out;
    for (auto& line : lines_of(output_of(fmt::format("exiftool -args -G1 '{}'", file.string()))))
        if (!line.starts_with("-System:") && !line.starts_with("-ExifTool:") && !line.starts_with("-File:"))
            out.insert(line);
    return out;
}

// The tags the program owns in a sidecar, as exiftool names them.
bool owned_tag(const std::string& line) {
    // The names have no leading dash, while the lines do, so the comparison below starts at index
    // 1. "XMP-dc:Title" has 12 characters, so index 13 of the line must hold '=' or '-'. That
    // check keeps a longer tag that merely begins with an owned name from counting as owned, and
    // the size test before it keeps the index in range.
    static const std::vector<std::string> kOwned{"XMP-xmp:Rating",
                                                 "XMP-xmp:Label",
                                                 "XMP-dc:Title",
                                                 "XMP-dc:Description",
                                                 "XMP-dc:Rights",
                                                 "XMP-dc:Creator",
                                                 "XMP-dc:Subject",
                                                 "XMP-lr:HierarchicalSubject",
                                                 "XMP-digiKam:TagsList",
                                                 "XMP-iptcCore:Location",
                                                 "XMP-iptcCore:AltTextAccessibility",
                                                 "XMP-iptcCore:ExtDescrAccessibility",
                                                 "XMP-photoshop:City",
                                                 "XMP-photoshop:State",
                                                 "XMP-photoshop:Country",
                                                 "XMP-xmpRights:Marked",
                                                 "XMP-xmpRights:UsageTerms",
                                                 "XMP-xmpRights:WebStatement",
                                                 "XMP-exif:DateTimeOriginal",
                                                 "XMP-photoshop:DateCreated",
                                                 "XMP-exif:GPSLatitude",
                                                 "XMP-exif:GPSLongitude"};
    // The program's own namespace is owned as a whole, so its tags need no entry in the list.
    if (line.starts_with("-XMP-vm:")) return true;
    // "-Group:Tag=value", or "-Group:Tag-lang=value" for another language of a text.
    for (const auto& o : kOwned)
        if (line.size() > o.size() + 1 && line.compare(1, o.size(), o) == 0 &&
            (line[o.size() + 1] == '=' || line[o.size() + 1] == '-'))
            return true;
    return false;
}

// A library of copied sample photos, each sample sidecar beside a photo of its own stem.
struct SidecarLibrary : testing::DrivenLibrary {
    // The tests rely on the order of the two vectors: files[i] is the photo with id i + 1, and
    // sidecars[i] belongs to it. Both must therefore grow together, and the paths must be added to
    // the library in the same order.
    fs::path photos = home.path / "photos";
    std::vector<fs::path> files;     // photo files, in id order (ids 1..)
    std::vector<fs::path> sidecars;  // the sidecar beside files[i], or empty

    // Must return void, because ASSERT_EQ leaves the function with a plain return. It also ends
    // just this function, so the calling test goes on after a failed import with the failure
    // recorded.
    void build() {
        fs::create_directories(photos);
        auto copy = [&](const fs::path& from, const std::string& name) {
            const fs::path to = photos / name;
            fs::copy_file(from, to);
            // A copy can inherit read-only permissions from the sample, and the tests later
            // overwrite, edit and rename these files.
            fs::permissions(to, fs::perms::owner_write, fs::perm_options::add);
            return to;
        };
        // Directory order is unspecified, so which sample becomes id 1 can differ between
        // machines. Tests therefore reach photos by index and take the extension from files[i]
        // instead of assuming one.
        for (const auto& e : fs::directory_iterator(sample("xmp"))) {
            const std::string stem = e.path().stem().string();
            fs::path photo = sample("jpeg") / (stem + ".jpg");
            const bool raw = stem.find("crs") != std::string::npos;
            if (raw) photo = sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
            if (!fs::exists(photo)) photo = sample("jpeg/immich_rating.jpg");
            files.push_back(copy(photo, stem + (raw ? ".dng" : ".jpg")));
            sidecars.push_back(copy(e.path(), stem + ".xmp"));
        }
        // The last photo has no sidecar, and the empty path keeps the vectors the same length. It
        // covers the case where a save has to create the file instead of merging into one.
        files.push_back(
            copy(sample("raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng"), "lonely.dng"));
        sidecars.emplace_back();
        std::string paths;
        for (const auto& f : files) paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", f.string());
        const std::string out = drive(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths) + "\n");
        ASSERT_EQ(out.find("\"error\""), std::string::npos) << out;
    }
    // Gives a JSON array such as [1,2,3], ready to be placed in a command's parameters.
    std::string all_ids() const {
        std::string ids;
        for (std::size_t i = 1; i <= files.size(); ++i) ids += fmt::format("{}{}", ids.empty() ? "" : ",", i);
        return "[" + ids + "]";
    }
};

TEST(NamesProgram, SavedSidecarsKeepOtherApplicationsProperties) {
    SidecarLibrary lib;
    lib.build();
    std::vector<std::set<std::string>> before;
    // Taken before the program starts, since saving rewrites these files. The photo without a
    // sidecar gets an empty set, which makes its later comparison loop run zero times.
    for (const auto& s : lib.sidecars) before.push_back(s.empty() ? std::set<std::string>{} : exif_args(s));

    Remote r(lib);
    r.ok("library.selectAll");
    // Ids 1 and 2 are indices 0 and 1, which is why the loop below expects rating 4 for i < 2 and
    // 0 for the rest.
    r.ok("photo.rate", R"({"ids":[1,2],"rating":4})");
    r.ok("photo.setMeta", R"({"ids":[1],"title":"Harbour & Pier","keywords":["boats","sea"]})");
    const json::Value saved = r.ok("photo.saveMetadataToFile", fmt::format(R"({{"ids":{}}})", lib.all_ids()));
    ASSERT_EQ(saved.find("written")->as_array().size(), lib.files.size()) << json::to_string(saved);
    // One fewer than written: the photo without a sidecar had nothing to merge with. The written
    // count is asserted first, so a short save stops the test before the files are read.
    EXPECT_EQ(saved.find("merged")->as_array().size(), lib.files.size() - 1) << json::to_string(saved);
    EXPECT_TRUE(saved.find("failed")->as_array().empty()) << json::to_string(saved);

    for (std::size_t i = 0; i < lib.files.size(); ++i) {
        // The path is derived from the photo, not taken from lib.sidecars, whose last entry is
        // empty although the save has now created that file.
        const fs::path side = fs::path(lib.files[i]).replace_extension("xmp");
        const auto after = exif_args(side);
        for (const auto& line : before[i])
            if (!owned_tag(line)) {
                EXPECT_TRUE(after.contains(line)) << side << " lost " << line;
            }
        EXPECT_TRUE(after.contains(i < 2 ? "-XMP-xmp:Rating=4" : "-XMP-xmp:Rating=0")) << side;
        bool settings = false;
        for (const auto& line : after) settings = settings || line.starts_with("-XMP-vm:Settings={");
        EXPECT_TRUE(settings) << side;
        // The whole RDF form reads back as well.
        EXPECT_NE(output_of(fmt::format("exiftool -X '{}'", side.string())).find("<XMP-vm:Settings>{"),
                  std::string::npos)
            << side;
    }
    const auto first = exif_args(fs::path(lib.files[0]).replace_extension("xmp"));
    EXPECT_TRUE(first.contains("-XMP-dc:Title=Harbour & Pier"));
    EXPECT_TRUE(first.contains("-XMP-dc:Subject=boats, sea"));

    // A second save changes no byte.
    std::vector<std::string> bytes;
    // Comparing raw bytes is stricter than comparing tags. It also shows that merging into a
    // sidecar the program wrote itself adds nothing and reorders nothing.
    for (const auto& f : lib.files) bytes.push_back(slurp(fs::path(f).replace_extension("xmp")));
    r.ok("photo.saveMetadataToFile", fmt::format(R"({{"ids":{}}})", lib.all_ids()));
    for (std::size_t i = 0; i < lib.files.size(); ++i)
        EXPECT_EQ(slurp(fs::path(lib.files[i]).replace_extension("xmp")), bytes[i]) << lib.files[i];

    // A rating set by exiftool comes back as one undo step.
    const fs::path side = fs::path(lib.files[2]).replace_extension("xmp");
    // With -overwrite_original exiftool leaves no backup copy beside the sidecar. Index 2 is the
    // photo with id 3, which had rating 0 until now, so both the read and the undo have a visible
    // effect.
    output_of(fmt::format("exiftool -q -overwrite_original -XMP-xmp:Rating=2 '{}'", side.string()));
    const json::Value read = r.ok("photo.readMetadataFromFile", R"({"ids":[3]})");
    // Comparing the complete reply also proves that the failed list is empty and that no other
    // photo was read.
    EXPECT_EQ(json::to_string(read),
              fmt::format(R"({{"failed":[],"read":[{{"from":"{}","id":3}}]}})", side.string()));
    EXPECT_EQ(*r.ok("photo.inspect", R"({"id":3})").find("rating"), json::Value(2));
    EXPECT_EQ(*r.ok("edit.undo").find("undone"), json::Value("Read Metadata from File"));
    EXPECT_EQ(*r.ok("photo.inspect", R"({"id":3})").find("rating"), json::Value(0));
    r.quit();
}

TEST(NamesProgram, UnreadableSidecarIsKeptAndAutoWriteFollowsChanges) {
    SidecarLibrary lib;
    lib.build();
    const fs::path side = fs::path(lib.files[0]).replace_extension("xmp");
    // The length is given because the bytes include a zero, at which a plain C string would end.
    // The first byte, 0x89, cannot start a UTF-8 sequence, which is the reason the log message
    // checked below gives with "at byte 0".
    const std::string binary("\x89PNG\r\n\x1a\n\x00\x01\xFF", 11);
    spit(side, binary);

    Remote r(lib);
    r.ok("library.selectAll");
    const json::Value saved = r.ok("photo.saveMetadataToFile", R"({"ids":[1]})");
    const json::Value& backups = *saved.find("backups");
    ASSERT_EQ(backups.as_array().size(), 1U) << json::to_string(saved);
    const std::string backup = backups.as_array()[0].find("backup")->as_string();
    EXPECT_TRUE(backup.starts_with(side.string() + ".bak-")) << backup;
    // The copy must hold the exact old bytes, while the sidecar's own path must now hold XMP that
    // parses. Together these show that the unreadable content was moved aside before being
    // replaced.
    EXPECT_EQ(slurp(backup), binary);
    EXPECT_TRUE(meta::parse_xmp(slurp(side)));

    // With automatic writing on, a rating change reaches the sidecar after the command.
    EXPECT_EQ(json::to_string(r.ok("library.xmpPreferences", R"({"autoWrite":true})")),
              R"({"autoWrite":true,"naming":"stem"})");
    // No save command follows: the sidecar is read right after the reply, so the automatic write
    // has to be finished by then.
    r.ok("photo.rate", R"({"ids":[2],"rating":5})");
    const auto after = exif_args(fs::path(lib.files[1]).replace_extension("xmp"));
    EXPECT_TRUE(after.contains("-XMP-xmp:Rating=5"));
    r.quit();

    // The warning names the copy.
    std::string log;
    // The search covers the whole home directory, so the test does not depend on where in it the
    // log is kept. Several logs would be joined into one text.
    for (const auto& e : fs::recursive_directory_iterator(lib.home.path))
        if (e.path().filename() == "velmora.log") log += slurp(e.path());
    EXPECT_NE(
        log.find(fmt::format("{}: not readable as XMP (invalid UTF-8 at byte 0); kept a copy as {} before "
                             "replacing it",
                             side.string(), backup)),
        std::string::npos)
        << log;
}

TEST(NamesProgram, KilledDuringAutomaticWritingLeavesWholeSidecars) {
    SidecarLibrary lib;
    lib.build();
    // Holds the last known whole content of each sidecar, with an empty string where there is none
    // yet. It is updated after each round, because a later kill may leave a file as the previous
    // round wrote it.
    std::vector<std::string> old_bytes;
    std::vector<fs::path> sides;
    for (const auto& f : lib.files) {
        sides.push_back(fs::path(f).replace_extension("xmp"));
        old_bytes.push_back(fs::exists(sides.back()) ? slurp(sides.back()) : std::string());
    }
    // Many changes in one command, so that the kill lands among the writes: several rounds.
    for (int delay_ms : {2, 6, 12}) {
        // Each round starts a new program on the same library, since the previous one was killed,
        // and switches automatic writing on again before the change.
        auto remote = std::make_unique<Remote>(lib);
        remote->ok("library.selectAll");
        remote->ok("library.xmpPreferences", R"({"autoWrite":true})");
        // Sent without waiting for the reply, unlike ok(), so that the kill can arrive while the
        // command is at work. The ratings are 2, 1 and 2 (2 % 5, 6 % 5, 12 % 5), so neighbouring
        // rounds ask for different values.
        remote->client->send(fmt::format(
            R"({{"method":"command","params":{{"command":"photo.rate","params":{{"ids":{},"rating":{}}}}},"id":99}})",
            lib.all_ids(), delay_ms % 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(remote->program->pid(), SIGKILL);
        (void)remote->program->wait();
        for (std::size_t i = 0; i < sides.size(); ++i) {
            // A sidecar may still be missing when the kill came before its first write. One that
            // exists must be either the old bytes or parseable XMP, and a half-written file would
            // be neither.
            if (!fs::exists(sides[i])) continue;
            const std::string now = slurp(sides[i]);
            EXPECT_TRUE(now == old_bytes[i] || meta::parse_xmp(now))
                << sides[i] << " cut after " << delay_ms << " ms";
            old_bytes[i] = now;
        }
    }
}

TEST(NamesProgram, RenamesMoveFilesAndSidecarsBackAndForth) {
    SidecarLibrary lib;
    lib.build();
    const std::string jpeg = slurp(lib.files[0]);
    const std::string side = slurp(lib.sidecars[0]);
    const std::string rename = R"({"step":"rename","ids":[1,2],"template":"Trip_{seq:2}"})"
                               "\n";
    // The template replaces the stem and keeps the extension. {seq:2} counts from 1 with two
    // digits, so ids 1 and 2 become Trip_01 and Trip_02.
    const fs::path first = lib.photos / ("Trip_01" + lib.files[0].extension().string());
    // Renamed and undone (the undo stack lives in one process).
    std::string out = lib.drive(rename + R"({"command":"edit.undo"})" + "\n");
    EXPECT_NE(out.find(R"({"ok":{"changed":2}})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"ok":{"undone":"Rename 2 Photos"}})"), std::string::npos) << out;
    EXPECT_TRUE(test_support::same_bytes(slurp(lib.files[0]), jpeg));
    EXPECT_EQ(slurp(lib.sidecars[0]), side);
    EXPECT_FALSE(fs::exists(first));
    // Renamed, undone and redone.
    out = lib.drive(rename + R"({"command":"edit.undo"})" + "\n" + R"({"command":"edit.redo"})" + "\n");
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
    EXPECT_TRUE(test_support::same_bytes(slurp(first), jpeg));
    EXPECT_EQ(slurp(lib.photos / "Trip_01.xmp"), side);
    EXPECT_FALSE(fs::exists(lib.files[0]));
    EXPECT_FALSE(fs::exists(lib.sidecars[0]));
    // Back to the old names for what follows.
    out = lib.drive(R"({"step":"rename","ids":[1],"template":")" + lib.files[0].stem().string() + "\"}\n");
    ASSERT_TRUE(test_support::same_bytes(slurp(lib.files[0]), jpeg)) << out;

    // Killed as soon as the rename answered: the files are whole at their new names.
    spit(lib.home.path / "kill.jsonl", R"({"step":"rename","ids":[1],"template":"Kept","kill":true})"
                                       "\n");
    // The driver is started through the shell directly because the test needs its exit status. The
    // shell reports a child ended by a signal as 128 plus the signal number, 137 for SIGKILL,
    // while exiting normally itself, which is why WIFEXITED has to hold.
    const std::string cmd = fmt::format("'{}' '{}' < '{}' > /dev/null", ENGINE_DRIVER, lib.dir.string(),
                                        (lib.home.path / "kill.jsonl").string());
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGKILL);
    const fs::path kept = lib.photos / ("Kept" + lib.files[0].extension().string());
    EXPECT_TRUE(test_support::same_bytes(slurp(kept), jpeg));
    EXPECT_EQ(slurp(lib.photos / "Kept.xmp"), side);
    // The library opens with the photo at its new name: the rename was written before it answered.
    engine::Session s;
    ASSERT_TRUE(s.open_library(lib.dir));
    auto photo = s.catalog().photo(catalog::PhotoId{1});
    ASSERT_TRUE(photo);
    EXPECT_EQ(*photo->source.path(), kept.string());
    EXPECT_FALSE(fs::exists(lib.files[0]));
    std::size_t same = 0;
    for (const auto& e : fs::directory_iterator(lib.photos)) same += slurp(e.path()) == jpeg ? 1 : 0;
    EXPECT_EQ(same, 1U);
    // No file may keep the prefix of a temporary rename name, even though the process was killed
    // right after it answered.
    for (const auto& e : fs::directory_iterator(lib.photos))
        EXPECT_FALSE(e.path().filename().string().starts_with(".vm-rename-")) << e.path();
}

}  // namespace
}  // namespace vm::app::names_program_test
