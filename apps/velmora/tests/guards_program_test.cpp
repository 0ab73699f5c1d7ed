// The program keeps its library and stays up whatever a client asks: the built program without a
// window, driven over its control channel like a script. Outputs aimed into the library's own folder
// are refused, an export too large for the memory budget fails with its size while the rest of the
// batch is written, and 100,000 repeats of one photo id cost what one does. After each step the
// program still answers "library.info" with its photos, and the library reopens whole. A FIFO or a
// link to /dev/zero where a regular file belongs (an original, a Lightroom catalog, a watermark image)
// is answered within a second, and the program goes on answering.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driven_library.hpp"
#include "shell_command.hpp"

namespace vm::app::guards_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;
using testing::shell;

constexpr int kRepeats = 100'000;
constexpr auto kRepeatsAnswerWithin = std::chrono::seconds(1);
// 100,000 keywords took 26 s when each was looked for in the recent list; 0.05 s otherwise.
constexpr auto kKeywordsWithin = std::chrono::seconds(5);

std::string sha256(const fs::path& file) {
    return shell(fmt::format("sha256sum '{}'", file.string())).out.substr(0, 64);
}

// The photos the library holds, as "library.info" answers.
std::uint64_t photos_of(Remote& r) {
    const json::Value info = r.ok("library.info");
    const json::Value* photos = info.find("photos");
    return photos != nullptr && photos->kind() == json::Kind::U64 ? photos->as_u64() : 0;
}

// The first regular file below `folder`.
fs::path first_file(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) return e.path();
    return {};
}

// The report of the background export that ends next, polled through "ui.inspect".
json::Value background_report(Remote& r) {
    for (int i = 0; i < 1200; ++i) {
        const auto reply = r.client->call(fmt::format(R"({{"method":"ui.inspect","id":{}}})", r.next_id++));
        if (!reply) return json::Value();
        const json::Value inspected = testing::parse_reply(*reply);
        const json::Value last = testing::at(inspected, {"result", "export", "last"});
        if (!last.is_null()) return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return json::Value();
}

TEST(GuardsProgram, LibraryFolderMemoryBudgetAndRepeatedIds) {
    testing::DrivenLibrary lib;
    // A fixed budget, so that the sizes that fit are the same on every machine.
    lib.env.push_back("VELMORA_MEMORY_MB=256");
    const fs::path photos = lib.home.path / "photos";
    const fs::path out = lib.home.path / "out";
    fs::create_directories(photos);
    fs::copy_file(testing::sample_dir() / "jpeg/IMG_5910.jpg", photos / "IMG_5910.jpg");  // 1394 × 930
    fs::copy_file(testing::sample_dir() / "jpeg/orientation/libvips_rotation_1.jpg",
                  photos / "tall.jpg");  // 308 × 410
    Remote r(lib);
    // Photo 1 is copied into the library's Originals, photo 2 stays where it is.
    r.ok("library.import",
         fmt::format(R"({{"paths":["{}"],"mode":"copy"}})", (photos / "IMG_5910.jpg").string()));
    r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", (photos / "tall.jpg").string()));
    r.ok("library.compact");
    ASSERT_EQ(photos_of(r), 2u);

    // Outputs inside the library folder: the catalog's snapshot and log, the copied original, a new
    // file in Originals, whatever the format or name.
    const fs::path copied = first_file(lib.dir / "Originals");
    ASSERT_FALSE(copied.empty()) << "the copy import put nothing in Originals";
    const std::vector<fs::path> kept{lib.dir / "catalog.snap", lib.dir / "catalog.log", copied};
    std::vector<std::string> before;
    for (const fs::path& f : kept) {
        ASSERT_TRUE(fs::exists(f)) << f;
        before.push_back(sha256(f));
    }
    std::vector<fs::path> targets = kept;
    targets.push_back(lib.dir / "Originals" / "new.png");
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target.string());
        const std::string refusal = fmt::format("{} is inside the library folder", target.string());
        EXPECT_EQ(r.error("export.checkTarget", fmt::format(R"({{"path":"{}"}})", target.string())),
                  "invalid parameters for `export.checkTarget`: " + refusal);
        EXPECT_EQ(r.error("app.export",
                          fmt::format(R"({{"ids":[2],"path":"{}","format":"jpeg"}})", target.string())),
                  refusal);
        EXPECT_EQ(r.error("app.export",
                          fmt::format(R"({{"ids":[2],"path":"{}","format":"original"}})", target.string())),
                  refusal);
    }
    EXPECT_EQ(
        r.error("app.export", fmt::format(R"({{"ids":[2],"dir":"{}"}})", (lib.dir / "Originals").string())),
        fmt::format("{} is inside the library folder", (lib.dir / "Originals" / "tall.jpg").string()));
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(sha256(kept[i]), before[i]) << kept[i];
    EXPECT_FALSE(fs::exists(lib.dir / "Originals" / "new.png"));
    EXPECT_EQ(photos_of(r), 2u);

    // An export long edge far past the memory budget (held to the largest side a file may have) fails
    // with the size and the limit, and the program stays up.
    const std::string huge = r.error(
        "app.export",
        fmt::format(
            R"({{"ids":[1],"dir":"{}","format":"jpeg","resize":{{"mode":"longEdge","value":100000,"dontEnlarge":false}}}})",
            out.string()));
    EXPECT_TRUE(huge.starts_with("the export of IMG_5910.jpg at 65535×43721 needs ")) << huge;
    EXPECT_TRUE(huge.ends_with(" MiB, over the memory budget of 256 MiB")) << huge;
    EXPECT_EQ(photos_of(r), 2u);
    // In a batch, the photo that does not fit fails alone: 4000 pixels wide, the tall photo needs more
    // than the budget and the wide one less.
    r.ok(
        "app.export",
        fmt::format(
            R"({{"ids":[2,1],"dir":"{}","format":"jpeg","resize":{{"mode":"width","value":4000,"dontEnlarge":false}},"background":true}})",
            (out / "batch").string()));
    const json::Value report = background_report(r);
    const json::Value* files = report.find("files");
    ASSERT_TRUE(files != nullptr && files->is_array() && files->as_array().size() == 2u)
        << json::to_string(report);
    const json::Value& tall = files->as_array()[0];
    const std::string tall_error =
        testing::at(tall, {"error"}).is_string() ? tall.find("error")->as_string() : "";
    EXPECT_TRUE(tall_error.starts_with("the export of tall.jpg at 4000×5325 needs "))
        << json::to_string(tall);
    EXPECT_TRUE(tall_error.ends_with(" MiB, over the memory budget of 256 MiB")) << json::to_string(tall);
    const json::Value wide = testing::at(files->as_array()[1], {"path"});
    ASSERT_TRUE(wide.is_string()) << json::to_string(files->as_array()[1]);
    const auto decoded = shell(fmt::format("djpeg -verbose -outfile /dev/null '{}'", wide.as_string()));
    EXPECT_NE(decoded.out.find("width=4000"), std::string::npos) << decoded.out;
    EXPECT_EQ(photos_of(r), 2u);

    // 100,000 repeats of one id are one photo: the merges refuse it as too few photos and the
    // culling analysis scores it once, each within a second.
    std::string repeated;
    repeated.reserve(kRepeats * 2);
    for (int i = 0; i < kRepeats; ++i) repeated += i == 0 ? "1" : ",1";
    ASSERT_EQ(testing::at(r.ok("album.create", R"({"name":"Repeats"})"), {"id"}),
              json::Value(std::uint64_t{1}));
    struct Row {
        const char* command;
        std::string params;
        const char* error;  // none: the command succeeds
    };
    const std::string ids = fmt::format(R"("ids":[{}])", repeated);
    const Row rows[] = {
        {"merge.hdr", fmt::format("{{{}}}", ids), "select at least 2 photos to merge"},
        {"merge.panorama", fmt::format("{{{}}}", ids), "select at least 2 photos to merge"},
        {"merge.hdrPanorama", fmt::format("{{{}}}", ids), "select at least 4 photos to merge"},
        {"photo.analyze", fmt::format("{{{}}}", ids), nullptr},
        {"album.addPhotos", fmt::format(R"({{"id":1,{}}})", ids), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        const auto start = std::chrono::steady_clock::now();
        const json::Value reply = r.call(row.command, row.params);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kRepeatsAnswerWithin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (row.error != nullptr) {
            EXPECT_EQ(testing::at(reply, {"error"}), json::Value(row.error)) << json::to_string(reply);
            continue;
        }
        ASSERT_EQ(testing::at(reply, {"ok"}), json::Value(true)) << json::to_string(reply).substr(0, 400);
        if (std::string_view(row.command) == "photo.analyze") {
            const json::Value scored = testing::at(reply, {"result", "photos"});
            EXPECT_TRUE(scored.is_array() && scored.as_array().size() == 1u) << json::to_string(scored);
        } else {
            EXPECT_EQ(testing::at(reply, {"result", "added"}), json::Value(std::uint64_t{1}));
        }
    }
    EXPECT_EQ(photos_of(r), 2u);
    r.quit();

    // The library reopens whole.
    const std::string snapshot = lib.snapshot();
    EXPECT_NE(snapshot.find("IMG_5910.jpg"), std::string::npos);
    EXPECT_NE(snapshot.find("tall.jpg"), std::string::npos);
    for (std::size_t i = 1; i < kept.size(); ++i) EXPECT_TRUE(fs::exists(kept[i])) << kept[i];
}

using namespace std::chrono_literals;
using testing::Remote;

constexpr auto kPrompt = 1s;
constexpr int kReferenceFactor = 3;

struct TwoPhotos : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    fs::path out = home.path / "out";
    std::vector<fs::path> files;  // ids 1, 2 and 3

    void build() {
        fs::create_directories(photos);
        fs::create_directories(out);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            files.push_back(photos / name);
            fs::copy_file(testing::sample_dir() / "jpeg/IMG_5910.jpg", files.back());
        }
        // The third photo's file differs from the others by a byte after the image: what the program keeps
        // of it is not shared with the first photo.
        std::ofstream(files.back(), std::ios::app | std::ios::binary) << '3';
        const std::string answer =
            drive(fmt::format(R"({{"step":"addFiles","paths":["{}","{}","{}"]}})", files[0].string(),
                              files[1].string(), files[2].string()) +
                  "\n");
        ASSERT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    }
};

enum class Special { Fifo, ZeroLink };

// Puts a FIFO or a link to /dev/zero at `path`.
void make_special(Special kind, const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
    if (kind == Special::Fifo) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

// The whole reply of `command` and how long it took.
std::pair<std::string, std::chrono::steady_clock::duration> timed(Remote& r, std::string_view command,
                                                                  const std::string& params) {
    const auto start = std::chrono::steady_clock::now();
    const json::Value reply = r.call(command, params);
    return {json::to_string(reply), std::chrono::steady_clock::now() - start};
}

TEST(SpecialFilesProgram, FifosAndDevicesAreAnsweredAtOnce) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    const fs::path original = lib.files[0];
    const fs::path kept = lib.home.path / "kept.jpg";
    fs::copy_file(original, kept);

    // "At once" on this machine now: three times the slowest export of the third photo timed in the same
    // run, one timed again beside each check so that the bound follows the machine's load as it changes,
    // and at least a second. A read that waits for a FIFO's writer or reads /dev/zero to its end does not
    // answer within any such time.
    std::chrono::nanoseconds slowest{0};
    int references = 0;
    const auto prompt = [&] {
        const auto [reference, reference_time] =
            timed(r, "app.export",
                  fmt::format(R"({{"ids":[3],"dir":"{}","format":"jpeg"}})",
                              (lib.out / fmt::format("ref{}", references++)).string()));
        EXPECT_NE(reference.find(R"("ok":true)"), std::string::npos) << reference;
        slowest = std::max<std::chrono::nanoseconds>(slowest, reference_time);
        return std::max<std::chrono::nanoseconds>(kPrompt, kReferenceFactor * slowest);
    };

    for (const Special kind : {Special::Fifo, Special::ZeroLink}) {
        const char* const name = kind == Special::Fifo ? "FIFO" : "link to /dev/zero";
        SCOPED_TRACE(name);
        const std::string refused = fmt::format("{}: not a regular file", original.string());

        // The original replaced: an export and a merge that read it.
        make_special(kind, original);
        const auto [exported, export_time] = timed(
            r, "app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", lib.out.string()));
        EXPECT_NE(exported.find(refused), std::string::npos) << exported;
        EXPECT_LT(export_time, prompt());
        const auto [merged, merge_time] = timed(r, "merge.hdr", R"({"ids":[1,2],"autoSettings":false})");
        EXPECT_NE(merged.find(refused), std::string::npos) << merged;
        EXPECT_LT(merge_time, prompt());
        fs::remove(original);
        fs::copy_file(kept, original);

        // A Lightroom catalog: the task ends, and the next one is not refused as still running.
        const fs::path catalog = lib.home.path / "special.lrcat";
        make_special(kind, catalog);
        const std::string params = fmt::format(R"({{"path":"{}","wait":true}})", catalog.string());
        const auto [inspected, inspect_time] = timed(r, "library.inspectLightroom", params);
        EXPECT_NE(inspected.find(fmt::format("{}: not a regular file", catalog.string())), std::string::npos)
            << inspected;
        EXPECT_LT(inspect_time, prompt());
        const auto [again, again_time] = timed(r, "library.importLightroom", params);
        EXPECT_NE(again.find(fmt::format("{}: not a regular file", catalog.string())), std::string::npos)
            << again;
        EXPECT_LT(again_time, prompt());

        // A watermark image: the export fails with the reason before anything is rendered, rather than
        // writing the photo without the mark.
        const fs::path mark = lib.home.path / "mark.png";
        make_special(kind, mark);
        const fs::path marked_dir = lib.out / (kind == Special::Fifo ? "fifo" : "zero");
        const auto [marked, mark_time] =
            timed(r, "app.export",
                  fmt::format(R"({{"ids":[2],"dir":"{}","format":"jpeg","watermark":{{"image":"{}"}}}})",
                              marked_dir.string(), mark.string()));
        EXPECT_NE(marked.find(fmt::format("watermark: can't read {}: not a regular file", mark.string())),
                  std::string::npos)
            << marked;
        EXPECT_FALSE(fs::exists(marked_dir / "b.jpg"));
        EXPECT_LT(mark_time, prompt());
    }
    EXPECT_EQ(r.ok("library.info").find("photos") != nullptr, true);
    r.quit();
}

// --- Write targets: every command that writes a file at a path the caller gives refuses what is not a
// regular file there (a FIFO, a device, a folder, a link to a device) before anything is rendered, and
// leaves it as it was; a write the library refuses leaves the session as it was; an undone rename
// leaves no sidecar it made; temporary files of a killed process are swept where the program writes.

// A device node made in the test's folder (the null device's numbers, as root), else nothing.
bool make_device(const fs::path& path) {
    return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
}

// The file type at `path`, links not followed.
mode_t type_of(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The error of a control method (not a command) that must fail.
std::string method_error(Remote& r, std::string_view method, const std::string& params) {
    const auto reply =
        r.client->call(fmt::format(R"({{"method":"{}","params":{},"id":{}}})", method, params, r.next_id++));
    if (!reply) return "no reply";
    const json::Value v = testing::parse_reply(*reply);
    const json::Value* e = v.find("error");
    return e != nullptr && e->is_string() ? e->as_string() : json::to_string(v);
}

TEST(WriteTargetsProgram, WhatIsNotARegularFileIsRefusedByEveryWriter) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    const fs::path targets = lib.home.path / "targets";
    fs::create_directories(targets / "folder");
    ASSERT_EQ(::mkfifo((targets / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((targets / "a.jpg").c_str(), 0600), 0);  // the name photo 1 exports under
    fs::create_symlink("/dev/null", targets / "null-link");
    const bool device = make_device(targets / "device");
    std::vector<fs::path> specials{targets / "fifo", targets / "folder", targets / "null-link"};
    if (device) specials.push_back(targets / "device");
    std::vector<std::pair<fs::path, mode_t>> kinds;
    for (const fs::path& t : specials) kinds.emplace_back(t, type_of(t));
    kinds.emplace_back(targets / "a.jpg", S_IFIFO);
    const std::vector<std::string> listed = names_in(targets);

    Remote r(lib);
    ASSERT_TRUE(r.client);
    r.ok("library.select", R"({"ids":[1],"active":1})");
    r.ok("preset.create", R"({"name":"Mine"})");

    for (const fs::path& target : specials) {
        SCOPED_TRACE(target.string());
        const std::string t = target.string();
        const std::string refused = fmt::format("{}: not a regular file", t);
        EXPECT_EQ(r.error("export.checkTarget", fmt::format(R"({{"path":"{}"}})", t)),
                  "invalid parameters for `export.checkTarget`: " + refused);
        for (const char* format : {"jpeg", "png", "original"})
            EXPECT_EQ(
                r.error("app.export", fmt::format(R"({{"ids":[1],"path":"{}","format":"{}"}})", t, format)),
                refused)
                << format;
        EXPECT_EQ(method_error(r, "ui.render", fmt::format(R"({{"id":1,"size":64,"path":"{}"}})", t)),
                  refused);
        EXPECT_EQ(method_error(r, "ui.screenshot", fmt::format(R"({{"path":"{}","headless":true}})", t)),
                  refused);
        EXPECT_NE(r.error("merge.hdr",
                          fmt::format(
                              R"({{"ids":[1,2],"preview":true,"autoSettings":false,"previewPath":"{}"}})", t))
                      .find(refused),
                  std::string::npos);
        // Read where a regular file belongs: a watermark logo fails the export with the reason.
        EXPECT_EQ(
            r.error("app.export",
                    fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","watermark":{{"image":"{}"}}}})",
                                lib.out.string(), t)),
            "watermark: can't read " + refused);
        // The preset files: the path given, not one with the extension added beside it.
        EXPECT_EQ(r.error("preset.export", fmt::format(R"({{"path":"{}"}})", t)), refused);
        EXPECT_EQ(r.error("curve.exportPresets", fmt::format(R"({{"path":"{}"}})", t)), refused);
    }
    // An export into a folder over a FIFO it would overwrite: refused for that file, nothing replaced.
    EXPECT_EQ(r.error("app.export",
                      fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg","conflict":"overwrite"}})",
                                  targets.string())),
              fmt::format("{}: not a regular file", (targets / "a.jpg").string()));

    for (const auto& [target, kind] : kinds) EXPECT_EQ(type_of(target), kind) << target;
    EXPECT_EQ(names_in(targets), listed);
    EXPECT_EQ(type_of("/dev/null"), S_IFCHR);
    EXPECT_EQ(photos_of(r), 3u);
    r.quit();
}

TEST(WriteTargetsProgram, RefusedPresetWritesLeaveTheSessionAsItWas) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    r.ok("library.select", R"({"ids":[1],"active":1})");
    const std::string id = testing::at(r.ok("preset.create", R"({"name":"Mine"})"), {"id"}).as_string();
    const fs::path exported = lib.home.path / "mine.vmpreset";
    r.ok("preset.export", fmt::format(R"({{"path":"{}"}})", exported.string()));
    const json::Value listed = r.ok("presets.list");
    // Settings the preset does not hold yet, for "preset.update" to change it.
    r.ok("develop.set", R"({"control":"light.exposure","value":1.5})");

    // The presets file can no longer be replaced: a folder stands at its name (as root ignores a
    // read-only mode, this is the refusal every user meets).
    fs::remove(lib.dir / "presets.json");
    fs::create_directories(lib.dir / "presets.json");
    const std::string params = fmt::format(R"({{"id":"{}"}})", id);
    const std::pair<const char*, std::string> writes[] = {
        {"preset.favorite", params},
        {"preset.rename", fmt::format(R"({{"id":"{}","name":"Other"}})", id)},
        {"preset.move", fmt::format(R"({{"id":"{}","group":"Elsewhere"}})", id)},
        {"preset.update", params},
        {"preset.delete", params},
        {"preset.create", R"({"name":"New"})"},
        {"preset.import", fmt::format(R"({{"paths":["{}"],"group":"Imported"}})", exported.string())},
    };
    for (const auto& [command, given] : writes) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(r.error(command, given).starts_with("presets: ")) << given;
        EXPECT_EQ(r.ok("presets.list"), listed);
    }

    // The recent keywords: the photo keeps its keyword, and the reply names the preferences it could
    // not save.
    fs::remove(lib.dir / "prefs.json");
    fs::create_directories(lib.dir / "prefs.json");
    const json::Value meta = r.ok("photo.setMeta", R"({"ids":[1],"keywords":["harbour"]})");
    EXPECT_EQ(testing::at(meta, {"changed"}), json::Value(std::uint64_t{1}));
    const json::Value warnings = testing::at(meta, {"warnings"});
    ASSERT_TRUE(warnings.is_array() && warnings.as_array().size() == 1u) << json::to_string(meta);
    EXPECT_TRUE(warnings.as_array()[0].as_string().starts_with("prefs: ")) << json::to_string(meta);
    EXPECT_EQ(photos_of(r), 3u);
    r.quit();
}

// A BMP picture of 2 × 2 pixels.
std::string tiny_bmp() {
    std::string b = "BM";
    const auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const auto le16 = [&](std::uint16_t v) {
        b.push_back(static_cast<char>(v & 0xff));
        b.push_back(static_cast<char>(v >> 8));
    };
    le32(70);  // file size: 54 header bytes and two rows of 8
    le32(0);
    le32(54);
    le32(40);
    le32(2);
    le32(2);
    le16(1);
    le16(24);
    le32(0);
    le32(16);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    for (int row = 0; row < 2; ++row) b += std::string("\x20\x40\x80\x20\x40\x80\0\0", 8);
    return b;
}

// The folder "photos" under the test's home with IMG_1.jpg (the sample) and IMG_1.bmp: two photos whose
// sidecars share the stem.
fs::path two_photos_of_one_stem(const testing::DrivenLibrary& lib) {
    const fs::path photos = lib.home.path / "photos";
    fs::create_directories(photos);
    fs::copy_file(testing::sample_dir() / "jpeg/IMG_5910.jpg", photos / "IMG_1.jpg");
    std::ofstream(photos / "IMG_1.bmp", std::ios::binary) << tiny_bmp();
    return photos;
}

// IMG_1.jpg and then IMG_1.bmp of `photos`, each imported by its own command, so that they are photos 1
// and 2.
void import_one_by_one(Remote& r, const fs::path& photos) {
    for (const char* name : {"IMG_1.jpg", "IMG_1.bmp"})
        r.ok("library.import", fmt::format(R"({{"paths":["{}"]}})", (photos / name).string()));
}

TEST(WriteTargetsProgram, AnUndoneRenameLeavesNoSidecarItMade) {
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    const fs::path photos = two_photos_of_one_stem(lib);
    std::ofstream(photos / "IMG_1.xmp", std::ios::binary)
        << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/></x:xmpmeta>)";
    Remote r(lib);
    ASSERT_TRUE(r.client);
    import_one_by_one(r, photos);
    ASSERT_EQ(photos_of(r), 2u);
    const std::vector<std::string> before = names_in(photos);

    r.ok("photo.rename", R"({"ids":[1],"template":"NEW1"})");
    EXPECT_EQ(names_in(photos), (std::vector<std::string>{"IMG_1.bmp", "IMG_1.xmp", "NEW1.jpg", "NEW1.xmp"}));
    r.ok("edit.undo");
    EXPECT_EQ(names_in(photos), before);
    EXPECT_EQ(photos_of(r), 2u);
    r.quit();
}

// A rename copies a sidecar its photo shares with another; Save Metadata to File then writes the photo's
// edits into that copy. Undoing the rename leaves no sidecar of no photo: the copy goes back with its
// photo under the photo's whole name (the stem's sidecar is the other photo's), the reply says so, and
// reading the photo's metadata from its file finds the edits there, after a redo and a second undo too.
TEST(WriteTargetsProgram, AnUndoneRenameTakesBackTheSidecarWrittenSince) {
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    const fs::path photos = two_photos_of_one_stem(lib);
    const std::string shared =
        R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
        R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:CreatorTool="Other"/>)"
        R"(</rdf:RDF></x:xmpmeta>)";
    std::ofstream(photos / "IMG_1.xmp", std::ios::binary) << shared;
    Remote r(lib);
    ASSERT_TRUE(r.client);
    import_one_by_one(r, photos);
    ASSERT_EQ(photos_of(r), 2u);

    r.ok("photo.rename", R"({"ids":[1],"template":"NEW2"})");
    r.ok("photo.setMeta", R"({"ids":[1],"title":"Harbour"})");
    r.ok("photo.saveMetadataToFile", R"({"ids":[1]})");
    const std::string saved = testing::slurp(photos / "NEW2.xmp");
    ASSERT_NE(saved.find("Harbour"), std::string::npos) << saved;
    r.ok("edit.undo");
    const json::Value undone = r.ok("edit.undo");
    EXPECT_EQ(json::to_string(testing::at(undone, {"sidecarsRenamed"})),
              fmt::format(R"([{{"from":"{}","to":"{}"}}])", (photos / "NEW2.xmp").string(),
                          (photos / "IMG_1.jpg.xmp").string()))
        << json::to_string(undone);
    EXPECT_EQ(names_in(photos),
              (std::vector<std::string>{"IMG_1.bmp", "IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.xmp"}));
    EXPECT_EQ(testing::slurp(photos / "IMG_1.jpg.xmp"), saved);
    EXPECT_EQ(testing::slurp(photos / "IMG_1.xmp"), shared);
    // Redone, the rename takes the photo's own sidecar along and copies none of the shared one before it.
    const json::Value redone = r.ok("edit.redo");
    EXPECT_EQ(redone.find("sidecarsRenamed"), nullptr) << json::to_string(redone);
    EXPECT_EQ(names_in(photos),
              (std::vector<std::string>{"IMG_1.bmp", "IMG_1.xmp", "NEW2.jpg", "NEW2.jpg.xmp"}));
    const auto read_from = [&](const fs::path& sidecar) {
        return fmt::format(R"({{"failed":[],"read":[{{"from":"{}","id":1}}]}})", sidecar.string());
    };
    EXPECT_EQ(json::to_string(r.ok("photo.readMetadataFromFile", R"({"ids":[1]})")),
              read_from(photos / "NEW2.jpg.xmp"));
    r.ok("edit.undo");  // the read
    r.ok("edit.undo");  // the rename
    EXPECT_EQ(names_in(photos),
              (std::vector<std::string>{"IMG_1.bmp", "IMG_1.jpg", "IMG_1.jpg.xmp", "IMG_1.xmp"}));
    EXPECT_EQ(testing::slurp(photos / "IMG_1.xmp"), shared);
    EXPECT_EQ(json::to_string(r.ok("photo.readMetadataFromFile", R"({"ids":[1]})")),
              read_from(photos / "IMG_1.jpg.xmp"));
    EXPECT_NE(json::to_string(r.ok("photo.inspect", R"({"id":1})")).find("Harbour"), std::string::npos);
    r.quit();
}

TEST(WriteTargetsProgram, TemporaryFilesOfAKilledProgramAreSweptWhereItWrites) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    // A process id no process has now.
    pid_t dead = 0;
    for (pid_t p = 4'000'000; p > 1000 && dead == 0; --p)
        if (::kill(p, 0) != 0 && errno == ESRCH) dead = p;
    ASSERT_NE(dead, 0);
    const fs::path exports = lib.out / "exports";
    fs::create_directories(exports);
    const fs::path partial = exports / fmt::format(".velmora-{}-3.tmp", dead);
    std::ofstream(partial, std::ios::binary) << std::string(4000, 'x');
    const fs::path other = exports / fmt::format(".velmora-{}-3.tmp", ::getpid());  // a live process's
    std::ofstream(other, std::ios::binary) << "mine";

    Remote r(lib);
    ASSERT_TRUE(r.client);
    r.ok("app.export", fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", exports.string()));
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(exports / "a.jpg"));

    // A merge killed at any point leaves no file of no photo: every merged DNG beside the photos is
    // in the catalog, and a temporary file of the killed program is gone after the next merge there.
    int rounds = 0;
    for (const int delay_ms : {20, 60, 120, 200, 300, 450}) {
        std::thread merging([&] {
            (void)r.client->call(fmt::format(
                R"({{"method":"command","params":{{"command":"merge.hdr","params":{{"ids":[1,2],"autoSettings":false}}}},"id":{}}})",
                9000 + delay_ms));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        r.program->signal(SIGKILL);
        merging.join();
        (void)r.program->wait();
        ++rounds;
        const std::string snapshot = lib.snapshot();
        for (const std::string& name : names_in(lib.photos)) {
            if (!name.ends_with(".dng")) continue;
            EXPECT_NE(snapshot.find(name), std::string::npos)
                << name << " after a kill at " << delay_ms << " ms";
        }
        r = Remote(lib);
        ASSERT_TRUE(r.client);
    }
    // The staged merge output of a killed program, left whatever the timing of the kills above.
    const fs::path staged = lib.photos / fmt::format(".velmora-import-{}-1099511627776.tmp", dead);
    std::ofstream(staged, std::ios::binary) << std::string(4000, 'd');
    const json::Value merged = r.ok("merge.hdr", R"({"ids":[1,2],"autoSettings":false})");
    EXPECT_FALSE(fs::exists(staged));
    const json::Value merged_path = testing::at(merged, {"path"});
    ASSERT_TRUE(merged_path.is_string()) << json::to_string(merged);
    EXPECT_TRUE(fs::is_regular_file(merged_path.as_string()));
    for (const std::string& name : names_in(lib.photos))
        EXPECT_FALSE(name.ends_with(".tmp")) << name << " left after " << rounds << " killed merges";
    EXPECT_GE(photos_of(r), 4u);
    r.quit();
}

TEST(WriteTargetsProgram, ReadsThatFailAreNamedNotAnsweredAsSuccess) {
    TwoPhotos lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.build();
    const fs::path luts = lib.home.path / "luts";
    fs::create_directories(luts / "empty.cube");
    ASSERT_EQ(::mkfifo((luts / "fifo.cube").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", luts / "zero.cube");
    { std::ofstream(luts / "huge.cube", std::ios::binary) << "TITLE \"huge\"\n"; }
    fs::resize_file(luts / "huge.cube", std::uintmax_t{64} << 30);  // sparse: no disk space taken
    Remote r(lib);
    ASSERT_TRUE(r.client);

    std::string paths;
    for (const char* name : {"fifo.cube", "zero.cube", "empty.cube", "huge.cube"})
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", (luts / name).string());
    const json::Value imported = r.ok("profile.import", fmt::format(R"({{"paths":[{}]}})", paths));
    EXPECT_EQ(testing::at(imported, {"imported"}), json::Value::array()) << json::to_string(imported);
    const json::Value failed = testing::at(imported, {"failed"});
    ASSERT_TRUE(failed.is_array() && failed.as_array().size() == 4u) << json::to_string(imported);
    const std::string text = json::to_string(failed);
    for (const char* name : {"fifo.cube", "zero.cube"})
        EXPECT_NE(text.find(fmt::format("{}: not a regular file", (luts / name).string())), std::string::npos)
            << text;
    EXPECT_NE(text.find(fmt::format("{}: no .cube files", (luts / "empty.cube").string())), std::string::npos)
        << text;
    EXPECT_NE(text.find(fmt::format("{}: larger than", (luts / "huge.cube").string())), std::string::npos)
        << text;

    // An original replaced by a FIFO: its metadata read names that, not a missing sidecar.
    fs::remove(lib.files[0]);
    ASSERT_EQ(::mkfifo(lib.files[0].c_str(), 0600), 0);
    const json::Value read = r.ok("photo.readMetadataFromFile", R"({"ids":[1]})");
    EXPECT_EQ(json::to_string(testing::at(read, {"failed"})),
              fmt::format(R"([{{"error":"{}: not a regular file","id":1}}])", lib.files[0].string()));
    EXPECT_EQ(photos_of(r), 3u);
    r.quit();
}

// ---- One id rule for every command: over the control channel, against the built program.

// Photos 1 to 3 without files, album 1 holding none; photo 2 selected and active.
struct ThreeIdPhotos : testing::DrivenLibrary {
    void build() {
        const std::string answer = drive(R"({"step":"addPhotos","count":3})"
                                         "\n"
                                         R"({"command":"album.create","params":{"name":"Trip"}})"
                                         "\n"
                                         R"({"step":"select","ids":[2],"active":2})"
                                         "\n");
        ASSERT_EQ(answer.find("\"error\""), std::string::npos) << answer;
    }
};

std::uint64_t rating_of(Remote& r, std::uint64_t id) {
    const json::Value rating =
        testing::at(r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id)), {"rating"});
    return rating.kind() == json::Kind::U64 ? rating.as_u64() : 99;
}

std::size_t listed(const json::Value& result, std::string_view key) {
    const json::Value list = testing::at(result, {key});
    return list.is_array() ? list.as_array().size() : 0;
}

// A repeated id makes one virtual copy; an "ids" that is not a list of photo ids is refused by every
// command tried, naming the bad entry, and the selected photo stays as it was; the program goes on
// answering.
TEST(IdsProgram, RepeatedAndMalformedIdsAreOnePhotoOrRefused) {
    ThreeIdPhotos lib;
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    ASSERT_EQ(photos_of(r), 3u);

    EXPECT_EQ(listed(r.ok("photo.virtualCopy", R"({"ids":[1,1]})"), "ids"), 1u);
    EXPECT_EQ(photos_of(r), 4u);
    EXPECT_EQ(testing::at(r.ok("library.select", R"({"ids":[2,2,2],"active":2})"), {"selected"}),
              json::Value(std::uint64_t{1}));

    struct Malformed {
        const char* ids;
        const char* why;
    };
    const Malformed malformed[] = {
        {"3", "`ids` must be an array of photo ids, not 3"},
        {R"("4")", R"(`ids` must be an array of photo ids, not "4")"},
        {R"({"a":3})", R"(`ids` must be an array of photo ids, not {"a":3})"},
        {R"(["3"])", R"(`ids[0]` must be a photo id, not "3")"},
        {"[3.0]", "`ids[0]` must be a photo id, not 3.0"},
        {"[-3]", "`ids[0]` must be a photo id, not -3"},
    };
    const fs::path out = lib.home.path / "out";
    struct Command {
        const char* name;
        std::string more;
    };
    const Command commands[] = {
        {"photo.rate", R"(,"rating":4)"},
        {"photo.delete", ""},
        {"photo.deletePermanently", ""},
        {"album.addPhotos", R"(,"id":1)"},
        {"photo.virtualCopy", ""},
        {"app.export", fmt::format(R"(,"dir":"{}","format":"jpeg")", out.string())},
    };
    for (const Command& c : commands) {
        for (const Malformed& m : malformed) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, m.ids));
            EXPECT_EQ(r.error(c.name, fmt::format(R"({{"ids":{}{}}})", m.ids, c.more)),
                      fmt::format("invalid parameters for `{}`: {}", c.name, m.why));
        }
    }
    EXPECT_EQ(photos_of(r), 4u);
    EXPECT_EQ(rating_of(r, 2), 0u);
    for (std::uint64_t id = 1; id <= 3; ++id)
        EXPECT_EQ(testing::at(r.ok("photo.inspect", fmt::format(R"({{"id":{}}})", id)), {"albums"}),
                  json::Value(json::Array{}))
            << id;
    EXPECT_FALSE(fs::exists(out));
    // An absent "ids" is the selection.
    EXPECT_EQ(testing::at(r.ok("photo.rate", R"({"rating":4})"), {"changed"}), json::Value(std::uint64_t{1}));
    EXPECT_EQ(rating_of(r, 2), 4u);

    // A cover that is no photo of the library.
    EXPECT_EQ(r.error("album.setCover", R"({"id":1,"photo":99})"), "no such photo PhotoId(99)");
    EXPECT_EQ(photos_of(r), 4u);
    r.quit();
    EXPECT_EQ(lib.snapshot().find("\"cover\":99"), std::string::npos);
}

// A script selects a photo the filter hides and acts on it without "ids": the command acts on it.
TEST(IdsProgram, TheSelectionOutOfViewIsActedOn) {
    ThreeIdPhotos lib;
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    r.ok("photo.rate", R"({"ids":[2],"rating":5})");
    EXPECT_EQ(testing::at(r.ok("library.filter", R"({"rating":5})"), {"count"}),
              json::Value(std::uint64_t{1}));
    r.ok("library.select", R"({"ids":[1],"active":1})");
    EXPECT_EQ(testing::at(r.ok("photo.rate", R"({"rating":3})"), {"changed"}), json::Value(std::uint64_t{1}));
    EXPECT_EQ(rating_of(r, 1), 3u);
    // The copy of photo 1 (photo 4) becomes the selection.
    EXPECT_EQ(testing::at(r.ok("photo.virtualCopy", "{}"), {"ids"}),
              json::Value(json::Array{json::Value(4)}));
    EXPECT_EQ(rating_of(r, 2), 5u);
    EXPECT_EQ(photos_of(r), 4u);
    r.quit();
}

// Four photos imported from their files, photos 2 and 3 stacked.
struct FourImportedPhotos : testing::DrivenLibrary {
    fs::path photos = home.path / "photos";
    static constexpr const char* kNames[] = {"exiftool_XMP.jpg", "exiftool_IPTC.jpg", "exiftool_MWG.jpg",
                                             "immich_rating.jpg"};

    void build() {
        fs::create_directories(photos);
        std::string paths;
        for (const char* name : kNames) {
            fs::copy_file(testing::sample_dir() / "jpeg" / name, photos / name);
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", (photos / name).string());
        }
        Remote r(*this);
        ASSERT_TRUE(r.client);
        r.ok("library.import", fmt::format(R"({{"paths":[{}]}})", paths));
        ASSERT_EQ(photos_of(r), 4u);
        // Photos 2 and 3 stacked, for the stack commands.
        r.ok("library.select", R"({"ids":[2,3],"active":2})");
        r.ok("stack.group", R"({"ids":[2,3],"top":2,"collapsed":false})");
        r.quit();
    }

    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(photos)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A photo key that is not a photo id, or names no photo, is refused by every command tried, however the
// command takes its photo (its targets, its one photo, a region's photo, the photo to relink); nothing
// falls back on the selected or the active photo: no photo is deleted, rated, renamed or relinked, and
// the library reopens as it was.
TEST(IdsProgram, AMalformedOrUnknownIdIsRefusedAndNeverMeansTheSelection) {
    FourImportedPhotos lib;
    lib.build();
    const std::string before = lib.snapshot();
    const std::vector<std::string> files_before = lib.files();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    r.ok("library.select", R"({"ids":[2],"active":2})");
    // The case of the report: a typo deletes the selected photo.
    EXPECT_EQ(r.error("photo.deletePermanently", R"({"id":"4"})"),
              R"(invalid parameters for `photo.deletePermanently`: `id` must be a photo id, not "4")");
    EXPECT_EQ(photos_of(r), 4u);

    struct Bad {
        const char* value;
        const char* shown;  // as the refusal quotes it
    };
    constexpr Bad kBad[] = {
        {R"("3")", R"("3")"}, {R"({"a": 3})", R"({"a":3})"}, {"3.5", "3.5"}, {"-3", "-3"}, {"true", "true"}};
    struct Command {
        const char* name;
        std::string more;
    };
    const std::string relink_to = (lib.photos / FourImportedPhotos::kNames[0]).string();
    const Command commands[] = {
        {"photo.rate", R"(,"rating":4)"},
        {"photo.delete", ""},
        {"photo.deletePermanently", ""},
        {"photo.setMeta", R"(,"title":"T")"},
        {"photo.rename", R"(,"template":"Renamed-{seq}")"},
        {"photo.rotateLeft", ""},
        {"photo.flag", R"(,"flag":"pick")"},
        {"photo.pick", ""},
        {"photo.reject", ""},
        {"develop.reset", ""},
        {"photo.virtualCopy", ""},
        {"photo.duplicate", ""},
        {"stack.ungroup", ""},
        {"photo.setCaptureTime", R"(,"time":"2001-01-01T00:00:00")"},
        {"album.toggleTarget", ""},
        {"photo.removeRegion", R"(,"index":0)"},
        {"photo.setRegion", R"(,"index":0,"rect":{"x0":0.1,"y0":0.1,"x1":0.2,"y1":0.2})"},
        {"faces.setName", R"(,"index":0,"name":"N")"},
        {"stack.setTop", ""},
        {"stack.moveUp", ""},
        {"stack.split", ""},
        {"photo.relink", fmt::format(R"(,"path":"{}","differentContent":true)", relink_to)},
        {"photo.inspect", ""},
        {"develop.get", ""},
        {"history.list", ""},
        {"photo.allMetadata", ""},
        {"library.findSimilar", ""},
    };
    for (const Command& c : commands) {
        // Selected again: a command that fell back on it would have changed it.
        r.ok("library.select", R"({"ids":[2],"active":2})");
        for (const Bad& b : kBad) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, b.value));
            EXPECT_EQ(
                r.error(c.name, fmt::format(R"({{"id":{}{}}})", b.value, c.more)),
                fmt::format("invalid parameters for `{}`: `id` must be a photo id, not {}", c.name, b.shown));
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.error(c.name, fmt::format(R"({{"id":99{}}})", c.more)), "no such photo PhotoId(99)");
        EXPECT_EQ(r.error(c.name, fmt::format(R"({{"ids":[2,99]{}}})", c.more)), "no such photo PhotoId(99)");
    }
    EXPECT_EQ(photos_of(r), 4u);
    r.quit();
    EXPECT_EQ(lib.files(), files_before);
    EXPECT_EQ(lib.snapshot(), before);
}

// 100,000 keywords on one photo are written in about the time of a few: the recent list is not scanned
// once per keyword.
TEST(IdsProgram, AHundredThousandKeywordsAreSetAtOnce) {
    ThreeIdPhotos lib;
    lib.build();
    Remote r(lib);
    ASSERT_TRUE(r.client);
    constexpr int kKeywords = 100'000;
    std::string keywords;
    keywords.reserve(kKeywords * 12);
    for (int i = 0; i < kKeywords; ++i) keywords += fmt::format("{}\"kw{:06}\"", i == 0 ? "" : ",", i);
    for (const char* key : {"keywords", "addKeywords"}) {
        SCOPED_TRACE(key);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(testing::at(r.ok("photo.setMeta", fmt::format(R"({{"ids":[1],"{}":[{}]}})", key, keywords)),
                              {"changed"}),
                  json::Value(std::uint64_t{1}));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, kKeywordsWithin)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
    EXPECT_EQ(photos_of(r), 3u);
    r.quit();
}

// Large files: sparse files of 8 GiB (nothing of them on disk) under photo extensions, zero-filled or
// behind a real photo's header, beside good photos. The import names each in its failures and imports
// the good ones; an original replaced by one is refused with its size by every command that reads it;
// the program's resident peak stays far below the file's size, and it keeps answering.
constexpr std::uint64_t kLargeFileBytes = std::uint64_t{8} << 30;
constexpr std::uint64_t kLargeBudgetMiB = 1024;
constexpr std::uint64_t kResidentAtMost = 600'000'000;

// "VmHWM" of process `pid` in bytes: its resident peak so far; 0 when unreadable.
std::uint64_t resident_peak(pid_t pid) {
    std::ifstream in(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A sparse file of `size` bytes at `to`: zeros, or the sample's bytes followed by zeros.
void make_large(const fs::path& to, const char* head_sample, std::uint64_t size = kLargeFileBytes) {
    if (head_sample != nullptr) fs::copy_file(testing::sample_dir() / head_sample, to);
    std::ofstream(to, std::ios::app | std::ios::binary).flush();
    fs::resize_file(to, size);
}

// Each file's name, size and modification time below `folder`, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(fmt::format("{} {} {}", e.path().string(), e.is_regular_file() ? e.file_size() : 0,
                                  e.last_write_time().time_since_epoch().count()));
    std::sort(out.begin(), out.end());
    return out;
}

// The reply of a control method (not a command) as text.
std::string method_reply(Remote& r, std::string_view method, const std::string& params) {
    const auto reply =
        r.client->call(fmt::format(R"({{"method":"{}","params":{},"id":{}}})", method, params, r.next_id++));
    return reply ? *reply : std::string("no reply");
}

// A PNG of an 8-bit grey picture of `width` × `height` whose data stops after its first bytes: what the
// import reads of a picture before it knows its size.
std::string png_head(std::uint32_t width, std::uint32_t height) {
    std::string out = "\x89PNG\r\n\x1a\n";
    const auto be32 = [](std::string& to, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) to.push_back(static_cast<char>(v >> shift));
    };
    const auto chunk = [&](std::string_view type, std::string_view data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        const std::string body = std::string(type) + std::string(data);
        std::uint32_t crc = 0xffffffffu;
        for (const char c : body) {
            crc ^= static_cast<std::uint8_t>(c);
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        out += body;
        be32(out, ~crc);
    };
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr += std::string("\x08\0\0\0\0", 5);  // 8-bit grey, deflate, adaptive filters, not interlaced
    chunk("IHDR", ihdr);
    chunk("IDAT", std::string("\x78\x9c\x03\0\0\0\0\x01", 8));
    chunk("IEND", "");
    return out;
}

std::string budget_refusal(std::string_view name, std::uint64_t size = kLargeFileBytes) {
    return fmt::format("{} needs {} MiB, over the memory budget of {} MiB", name, size >> 20,
                       kLargeBudgetMiB);
}

TEST(GuardsProgram, LargeFilesBesideGoodPhotosInAnImport) {
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.env.push_back(fmt::format("VELMORA_MEMORY_MB={}", kLargeBudgetMiB));
    const fs::path card = lib.home.path / "card";
    fs::create_directories(card);
    const std::vector<std::string> good{"IMG_5910.jpg", "exiftool_XMP.jpg", "immich_gps-datetime.jpg"};
    for (const std::string& name : good) fs::copy_file(testing::sample_dir() / "jpeg" / name, card / name);
    struct Large {
        const char* name;
        const char* head;     // the sample whose bytes start the file; none: zeros
        const char* failure;  // the import's reason; none: not a photo by its extension, never scanned
        std::uint64_t size = kLargeFileBytes;
    };
    // 64 GiB: past any allocation the machine could make.
    constexpr std::uint64_t kHugeFileBytes = std::uint64_t{64} << 30;
    const std::string huge_refusal = budget_refusal("HEAD64.jpg", kHugeFileBytes);
    const std::string jpeg_refusal = budget_refusal("HEAD.jpg");
    const std::string tiff_refusal = budget_refusal("HEAD.tif");
    const std::string dng_refusal = budget_refusal("HEAD.dng");
    const Large large[] = {
        {"PANO.tif", nullptr, "unrecognized file format"},
        {"BIG.psd", nullptr, "unrecognized file format"},
        {"HUGE.dng", nullptr, "unrecognized file format"},
        {"LARGE.jpg", nullptr, "unrecognized file format"},
        {"MVI_0001.MP4", nullptr, nullptr},
        {"HEAD.jpg", "jpeg/IMG_5910.jpg", jpeg_refusal.c_str()},
        {"HEAD.tif", "tiff/tif-with-iptc-icc-xmp.tif", tiff_refusal.c_str()},
        {"HEAD.dng", "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng", dng_refusal.c_str()},
        {"HEAD64.jpg", "jpeg/IMG_5910.jpg", huge_refusal.c_str(), kHugeFileBytes},
        {"ZERO64.jpg", nullptr, "unrecognized file format", kHugeFileBytes},
    };
    for (const Large& file : large) make_large(card / file.name, file.head, file.size);
    // A small file whose header gives a picture that no decode would hold.
    std::ofstream(card / "WIDE.png", std::ios::binary) << png_head(30000, 30000);
    const std::string wide_refusal =
        fmt::format("limit exceeded: a 30000×30000 picture needs 10300 MiB, over the memory budget of {} MiB",
                    kLargeBudgetMiB);
    const std::vector<std::string> before = listing(card);

    Remote r(lib);
    ASSERT_TRUE(r.client);
    const std::string params = fmt::format(R"({{"paths":["{}"]}})", card.string());
    // The review lists every photo file and marks the large ones as failed.
    const auto preview_start = std::chrono::steady_clock::now();
    const json::Value review = r.ok("library.importPreview", params);
    const auto preview_took = std::chrono::steady_clock::now() - preview_start;
    EXPECT_LT(resident_peak(r.program->pid()), kResidentAtMost);
    const json::Value* candidates = review.find("candidates");
    ASSERT_TRUE(candidates != nullptr && candidates->is_array()) << json::to_string(review);
    std::size_t flagged = 0;
    for (const json::Value& c : candidates->as_array()) {
        const bool bad = !testing::at(c, {"error"}).is_null();
        const std::string name = testing::at(c, {"name"}).is_string() ? c.find("name")->as_string() : "";
        EXPECT_EQ(bad, std::find(good.begin(), good.end(), name) == good.end()) << json::to_string(c);
        flagged += bad ? 1 : 0;
    }
    // Every large file but the video, and the wide picture.
    EXPECT_EQ(flagged, std::size(large));

    const auto import_start = std::chrono::steady_clock::now();
    const json::Value imported = r.ok("library.import", params);
    const auto import_took = std::chrono::steady_clock::now() - import_start;
    const std::uint64_t peak = resident_peak(r.program->pid());
    EXPECT_LT(peak, kResidentAtMost);
    std::cerr << fmt::format("review {} ms, import {} ms, resident peak {} MiB\n",
                             std::chrono::duration_cast<std::chrono::milliseconds>(preview_took).count(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(import_took).count(),
                             peak >> 20);
    EXPECT_EQ(testing::at(imported, {"imported"}).as_array().size(), good.size())
        << json::to_string(imported);
    const json::Value failed = testing::at(imported, {"failed"});
    ASSERT_TRUE(failed.is_array()) << json::to_string(imported);
    for (const Large& file : large) {
        SCOPED_TRACE(file.name);
        const std::string path = (card / file.name).string();
        const json::Value* entry = nullptr;
        for (const json::Value& f : failed.as_array())
            if (f.is_array() && f.as_array().size() == 2 && f.as_array()[0] == json::Value(path))
                entry = &f.as_array()[1];
        if (file.failure == nullptr) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr) << json::to_string(failed);
        EXPECT_EQ(*entry, json::Value(file.failure));
    }
    const json::Value wide_failure =
        json::Value(json::Array{json::Value((card / "WIDE.png").string()), json::Value(wide_refusal)});
    EXPECT_NE(std::find(failed.as_array().begin(), failed.as_array().end(), wide_failure),
              failed.as_array().end())
        << json::to_string(failed);
    EXPECT_EQ(photos_of(r), good.size());
    r.quit();
    // Nothing of the card changed.
    EXPECT_EQ(listing(card), before);
}

TEST(GuardsProgram, LargeOriginalIsRefusedByItsSizeEverywhere) {
    testing::DrivenLibrary lib;
    if (!fs::exists(testing::sample_dir() / "jpeg/IMG_5910.jpg")) GTEST_SKIP() << "samples not installed";
    lib.env.push_back(fmt::format("VELMORA_MEMORY_MB={}", kLargeBudgetMiB));
    const fs::path photos = lib.home.path / "photos";
    const fs::path out = lib.home.path / "out";
    fs::create_directories(photos);
    fs::create_directories(out);
    fs::copy_file(testing::sample_dir() / "jpeg/IMG_5910.jpg", photos / "big.jpg");
    fs::copy_file(testing::sample_dir() / "jpeg/exiftool_XMP.jpg", photos / "small.jpg");
    {
        Remote r(lib);
        ASSERT_TRUE(r.client);
        r.ok("library.import", fmt::format(R"({{"paths":["{}","{}"]}})", (photos / "big.jpg").string(),
                                           (photos / "small.jpg").string()));
        ASSERT_EQ(photos_of(r), 2u);
        r.quit();
    }
    // The original of photo 1 becomes 8 GiB behind its own header; the program starts afresh.
    fs::resize_file(photos / "big.jpg", kLargeFileBytes);
    const std::vector<std::string> before = listing(photos);
    Remote r(lib);
    ASSERT_TRUE(r.client);
    const std::string refusal = budget_refusal("big.jpg");
    // Each command's answer for the photo: the refusal where its reply carries reasons, else its own
    // count or word for a photo that failed.
    struct Row {
        const char* what;
        bool method;  // a control method, else a command
        std::string params;
        std::string answer;  // a part of the reply
    };
    const Row rows[] = {
        {"ui.render", true, R"({"id":1,"size":800})", refusal},
        {"app.export", false,
         fmt::format(R"({{"ids":[1],"dir":"{}","format":"jpeg"}})", (out / "a").string()), refusal},
        {"app.export", false,
         fmt::format(R"({{"ids":[1],"dir":"{}","format":"original"}})", (out / "b").string()), refusal},
        {"photo.analyze", false, R"({"ids":[1,2]})", refusal},
        {"library.smartPreviews", false, R"({"ids":[1]})", refusal},
        {"library.buildPreviews", false, R"({"ids":[1],"wait":true})", R"("failed":1,)"},
        {"library.buildPreviews", false, R"({"ids":[1],"size":"full","wait":true})", R"("failed":1,)"},
        {"photo.reload", false, R"({"ids":[1]})",
         fmt::format("can't reload {}: {}", (photos / "big.jpg").string(), refusal)},
        {"library.findSimilar", false, R"({"id":1})", "can't read the photo: " + refusal},
        {"photo.editExternal", false, "{}", refusal},
        {"photo.allMetadata", false, R"({"id":1})", "only the first 64 MiB of the file were read"},
        {"photo.readMetadataFromFile", false, R"({"ids":[1]})", R"("failed":[{"error":)"},
        // Refused before anything is copied: no copy that no reader would open.
        {"photo.duplicate", false, R"({"ids":[1]})", refusal},
    };
    r.ok("library.select", R"({"ids":[1],"active":1})");
    for (const Row& row : rows) {
        SCOPED_TRACE(fmt::format("{} {}", row.what, row.params));
        const std::string reply = row.method ? method_reply(r, row.what, row.params)
                                             : json::to_string(r.call(row.what, row.params));
        EXPECT_NE(reply.find(row.answer), std::string::npos) << reply.substr(0, 2000);
        // The first command that reads the file whole stops the table.
        ASSERT_LT(resident_peak(r.program->pid()), kResidentAtMost);
        EXPECT_EQ(photos_of(r), 2u);
    }
    EXPECT_TRUE(!fs::exists(out / "a") || fs::is_empty(out / "a"));
    EXPECT_TRUE(!fs::exists(out / "b") || fs::is_empty(out / "b"));
    r.quit();
    EXPECT_EQ(listing(photos), before);
}

}  // namespace
}  // namespace vm::app::guards_program_test
