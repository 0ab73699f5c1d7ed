// Kills the command-line driver at random points and checks that every change it acknowledged is
// in the library when it is opened again.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <thread>

extern char** environ;

namespace vm::engine {
namespace {

namespace fs = std::filesystem;

// The driver as a child process with a pipe to its standard input and one from its standard output.
class Driver {
  public:
    explicit Driver(const fs::path& library) {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "engine_driver").string();
        std::string dir = library.string();
        char* argv[] = {exe.data(), dir.data(), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = ::fdopen(out[0], "r");
    }
    ~Driver() {
        if (to_ >= 0) ::close(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Sends one line and waits for its answer.
    std::string call(std::string_view line) {
        std::string l(line);
        l += '\n';
        EXPECT_EQ(::write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        char buf[65536];
        if (!std::fgets(buf, sizeof buf, from_)) return {};
        return buf;
    }
    // Sends a line without waiting: the child may be killed while it works on it.
    void send(std::string_view line) {
        std::string l(line);
        l += '\n';
        (void)::write(to_, l.data(), l.size());
    }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    FILE* from_ = nullptr;
};

TEST(CrashSafety, EveryAcknowledgedChangeSurvivesAKill) {
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-crash-{}.vmlx", ::getpid());
    fs::remove_all(dir);
    constexpr int kPhotos = 40;
    std::map<std::uint64_t, int> acknowledged;  // photo id -> rating the driver confirmed
    {
        Driver d(dir);
        ASSERT_EQ(d.call(fmt::format(R"({{"step":"addPhotos","count":{}}})", kPhotos)).substr(0, 8),
                  R"({"ok":[1)");
    }
    std::mt19937 rng(20261216);
    for (int round = 0; round < 6; ++round) {
        Driver d(dir);
        int acks = std::uniform_int_distribution<int>(1, 30)(rng);
        for (int i = 0; i < acks; ++i) {
            std::uint64_t id = 1 + rng() % kPhotos;
            int rating = 1 + static_cast<int>(rng() % 5);
            ASSERT_EQ(d.call(fmt::format(R"({{"step":"rate","id":{},"rating":{}}})", id, rating)),
                      "{\"ok\":null}\n");
            acknowledged[id] = rating;
        }
        // A last change in flight when the kill comes: it may or may not survive.
        d.send(R"({"step":"rate","id":1,"rating":0})");
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        d.kill_now();
        acknowledged.erase(1);

        Session s;
        ASSERT_TRUE(s.open_library(dir));
        ASSERT_EQ(s.catalog().photos.size(), static_cast<std::size_t>(kPhotos));
        for (const auto& [id, rating] : acknowledged)
            EXPECT_EQ(s.catalog().photo(catalog::PhotoId{id})->rating, rating)
                << "round " << round << " photo " << id;
    }
    fs::remove_all(dir);
}

// The driver's "addFiles" step probes real files and adds them as one acknowledged import; a path it
// can't probe refuses the whole step.
TEST(CrashSafety, AddedFilesAreProbedAndSurviveAKill) {
    const fs::path samples = VM_SAMPLES_DIR;
    const fs::path jpeg = samples / "jpeg" / "IMG_5910.jpg";
    const fs::path dng = samples / "raw" / "dng" / "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    if (!fs::exists(jpeg) || !fs::exists(dng)) GTEST_SKIP() << "samples missing under " << samples;
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-crash-files-{}.vmlx", ::getpid());
    fs::remove_all(dir);
    {
        Driver d(dir);
        const std::string missing = (dir / "nothing-here.jpg").string();
        const std::string refused =
            d.call(fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", jpeg.string(), missing));
        EXPECT_EQ(refused.rfind(R"({"error":"can't probe )" + missing, 0), 0u) << refused;
        EXPECT_EQ(
            d.call(fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", jpeg.string(), dng.string())),
            "{\"ok\":[1,2]}\n");
        d.kill_now();
    }
    Session s;
    ASSERT_TRUE(s.open_library(dir));
    ASSERT_EQ(s.catalog().photos.size(), 2u);
    const auto j = s.catalog().photo(catalog::PhotoId{1});
    const auto r = s.catalog().photo(catalog::PhotoId{2});
    ASSERT_TRUE(j && r);
    EXPECT_EQ(j->file_name, "IMG_5910.jpg");
    EXPECT_EQ(j->kind, catalog::MediaKind::Image);
    EXPECT_EQ(r->kind, catalog::MediaKind::Raw);
    EXPECT_GT(j->width, 0u);
    EXPECT_EQ(r->file_size, fs::file_size(dng));
    fs::remove_all(dir);
}

std::size_t lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// Develop commands on real files: every acknowledged edit is there after a kill; a finished drag is one
// journal record and one undo step; a drag cut by the kill comes back as it was before the drag.
TEST(CrashSafety, AcknowledgedDevelopEditsSurviveAndACutDragIsGone) {
    const fs::path samples = VM_SAMPLES_DIR;
    const fs::path jpeg = samples / "jpeg" / "IMG_5910.jpg";
    const fs::path dng = samples / "raw" / "dng" / "tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
    if (!fs::exists(jpeg) || !fs::exists(dng)) GTEST_SKIP() << "samples missing under " << samples;
    fs::path dir = fs::temp_directory_path() / fmt::format("vm-crash-develop-{}.vmlx", ::getpid());
    fs::remove_all(dir);
    const std::string ok = "{\"ok\":null}\n";
    std::string jpeg_settings, dng_settings;
    {
        Driver d(dir);
        ASSERT_EQ(
            d.call(fmt::format(R"({{"step":"addFiles","paths":["{}","{}"]}})", jpeg.string(), dng.string())),
            "{\"ok\":[1,2]}\n");
        ASSERT_EQ(d.call(R"({"step":"select","ids":[1,2],"active":1})"), ok);
        const std::string steps[] = {
            R"({"command":"develop.set","params":{"control":"light.exposure","value":9}})",
            R"({"command":"develop.wb","params":{"mode":"tungsten"}})",
            R"({"command":"crop.aspect","params":{"aspect":"16x9"}})",
            R"({"command":"preset.apply","params":{"id":"vm.cinematic","amount":50,"ids":[1,2]}})",
            R"({"command":"version.create","params":{"name":"Warm"}})",
            R"({"command":"develop.copy","params":{"groups":["light","crop"]}})",
            R"({"command":"develop.paste","params":{"ids":[2]}})",
            R"({"command":"preset.create","params":{"name":"My Look"}})",
        };
        for (const auto& step : steps) {
            const std::string answer = d.call(step);
            EXPECT_EQ(answer.rfind(R"({"ok":)", 0), 0u) << step << " -> " << answer;
        }
        jpeg_settings = d.call(R"({"command":"develop.get","params":{"id":1}})");
        dng_settings = d.call(R"({"command":"develop.get","params":{"id":2}})");
        ASSERT_NE(jpeg_settings.find("\"exposure\":5.0"), std::string::npos) << jpeg_settings;

        // A drag of 30 values: one journal record when it ends.
        const std::size_t records = lines_of(dir / "catalog.log");
        ASSERT_EQ(d.call(R"({"command":"develop.beginInteraction","params":{"label":"Contrast"}})"), ok);
        for (int i = 1; i <= 30; ++i)
            ASSERT_EQ(
                d.call(fmt::format(
                    R"({{"command":"develop.set","params":{{"control":"light.contrast","value":{}}}}})", i)),
                ok);
        EXPECT_EQ(lines_of(dir / "catalog.log"), records);
        ASSERT_EQ(d.call(R"({"command":"develop.endInteraction"})"), ok);
        EXPECT_EQ(lines_of(dir / "catalog.log"), records + 1);
        jpeg_settings = d.call(R"({"command":"develop.get","params":{"id":1}})");
        // A second drag, cut by the kill.
        ASSERT_EQ(d.call(R"({"command":"develop.beginInteraction","params":{"label":"Exposure"}})"), ok);
        for (int i = 1; i <= 30; ++i)
            ASSERT_EQ(d.call(fmt::format(
                          R"({{"command":"develop.set","params":{{"control":"light.exposure","value":{}}}}})",
                          -i * 0.1)),
                      ok);
        d.kill_now();
    }
    {
        Driver d(dir);
        EXPECT_EQ(d.call(R"({"command":"develop.get","params":{"id":1}})"), jpeg_settings);
        EXPECT_EQ(d.call(R"({"command":"develop.get","params":{"id":2}})"), dng_settings);
        const std::string presets = d.call(R"({"command":"presets.list"})");
        EXPECT_NE(presets.find("\"id\":\"user.41.my-look\""), std::string::npos) << presets;
        EXPECT_EQ(presets.find("\"id\":\"vm.warm-glow\""), presets.find("\"id\":"));  // the looks come first
        d.kill_now();
    }
    Session s;
    ASSERT_TRUE(s.open_library(dir));
    auto p = s.catalog().photo(catalog::PhotoId{1});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->develop->light.contrast, 30.0);
    EXPECT_EQ(p->develop->wb.temp, 6500.0 * 2850.0 / 5500.0);
    ASSERT_EQ(p->versions.size(), 1u);
    EXPECT_EQ(p->versions[0].name, "Warm");
    EXPECT_EQ(p->history.back().label, "Contrast");
    fs::remove_all(dir);
}

// A batch rename of 300 photos with sidecars, and the undo of an acknowledged one, killed at random
// moments: the next opening finds every photo's file where the catalog says, each sidecar beside its
// photo, and no file the library does not account for.
TEST(CrashSafety, ARenameKilledInFlightIsSettledWhenTheLibraryOpens) {
    const fs::path sample = fs::path(VM_SAMPLES_DIR) / "jpeg" / "exiftool_MWG.jpg";
    if (!fs::exists(sample)) GTEST_SKIP() << "sample missing: " << sample;
    std::ifstream in(sample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    const fs::path base = fs::temp_directory_path() / fmt::format("vm-crash-rename-{}", ::getpid());
    fs::remove_all(base);
    const fs::path photos = base / "photos";
    const fs::path dir = base / "lib.vmlx";
    fs::create_directories(photos);
    constexpr int kPhotos = 300;
    std::string paths;
    std::map<std::string, std::string> sidecar_of;  // photo bytes -> its sidecar's bytes
    for (int i = 0; i < kPhotos; ++i) {
        const std::string name = fmt::format("r0_{:04}", i + 1);
        const std::string bytes = jpeg + fmt::format("trailer {}", i);
        std::ofstream(photos / (name + ".jpg"), std::ios::binary) << bytes;
        const std::string xmp = fmt::format("<x:xmpmeta>{}</x:xmpmeta>", i);
        std::ofstream(photos / (name + ".xmp"), std::ios::binary) << xmp;
        sidecar_of[bytes] = xmp;
        paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", (photos / (name + ".jpg")).string());
    }
    std::string ids;
    for (int i = 1; i <= kPhotos; ++i) ids += fmt::format("{}{}", i == 1 ? "" : ",", i);
    {
        Driver d(dir);
        ASSERT_EQ(d.call(fmt::format(R"({{"step":"addFiles","paths":[{}]}})", paths)).substr(0, 8),
                  R"({"ok":[1)");
    }
    auto rename_line = [&](int round) {
        return fmt::format(R"({{"step":"rename","ids":[{}],"template":"r{}_{{seq:4}}"}})", ids, round);
    };
    // The catalog and the folder agree: each photo's file holds one original, its sidecar beside it.
    std::size_t settled_rounds = 0;
    auto check = [&](int round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        Session s;
        ASSERT_TRUE(s.open_library(dir));
        if (!s.take_library_warnings().empty()) ++settled_rounds;
        ASSERT_EQ(s.catalog().photos.size(), static_cast<std::size_t>(kPhotos));
        std::set<std::string> expected_files;
        std::size_t missing = 0;
        for (const auto& [id, photo] : s.catalog().photos) {
            const fs::path file = *photo->source.path();
            EXPECT_EQ(photo->file_name, file.filename().string());
            if (!fs::exists(file)) {
                ++missing;
                continue;
            }
            std::ifstream f(file, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(f), {}};
            const fs::path xmp = fs::path(file).replace_extension("xmp");
            std::ifstream x(xmp, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(x), {}), sidecar_of[bytes]) << xmp;
            expected_files.insert(file.string());
            expected_files.insert(xmp.string());
        }
        EXPECT_EQ(missing, 0u);
        std::set<std::string> on_disk;
        for (const auto& e : fs::directory_iterator(photos)) on_disk.insert(e.path().string());
        std::vector<std::string> unknown, absent;
        std::set_difference(on_disk.begin(), on_disk.end(), expected_files.begin(), expected_files.end(),
                            std::back_inserter(unknown));
        std::set_difference(expected_files.begin(), expected_files.end(), on_disk.begin(), on_disk.end(),
                            std::back_inserter(absent));
        EXPECT_TRUE(unknown.empty()) << unknown.size() << " file(s) no photo accounts for, the first "
                                     << unknown.front();
        EXPECT_TRUE(absent.empty()) << absent.size() << " file(s) missing, the first " << absent.front();
        ASSERT_TRUE(s.close_library());
    };

    // How long one undisturbed rename takes, so that the kills land inside one.
    int full_ms = 1;
    {
        Driver d(dir);
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = d.call(rename_line(1));
        ASSERT_NE(answer.find("\"changed\":300"), std::string::npos) << answer;
        full_ms = std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - start)
                                                        .count()));
    }
    check(1);
    // Kills go on until a few of them have landed while files moved (each round is checked whether or
    // not its kill did), within a bound of rounds.
    constexpr int kMaxRounds = 80;
    constexpr std::size_t kLandedWanted = 4;
    std::mt19937 rng(96);
    for (int round = 2; round < kMaxRounds && settled_rounds < kLandedWanted; ++round) {
        {
            Driver d(dir);
            ASSERT_EQ(d.call(R"({"step":"select","ids":[]})"), "{\"ok\":null}\n");  // the library is open
            if (round % 2 == 1) {
                // The undo of an acknowledged rename, killed while its files move back.
                ASSERT_NE(d.call(rename_line(round)).find("\"changed\":300"), std::string::npos);
                d.send(R"({"command":"edit.undo","params":{}})");
            } else {
                d.send(rename_line(round));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full_ms * 1000 + 1)));
            d.kill_now();
        }
        check(round);
    }
    EXPECT_GT(settled_rounds, 0u) << "no kill landed while files moved";
    fs::remove_all(base);
}

}  // namespace
}  // namespace vm::engine
