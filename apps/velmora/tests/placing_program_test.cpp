// Every command that makes a file for a new photo, killed at random moments over the control channel:
// after each kill the library is opened again and must hold no photo without its file, no file of its
// folders that no photo records, no temporary file and no sidecar left on a card beside no photo.
//
// The members are the commands that make a photo's file: copy and move imports, the import's DNG
// conversion, the DNG conversion of a photo, duplicates, HDR and panorama merges and the external-edit
// copy. Each runs once to its end to measure how long it takes, then is killed at a random moment within
// that time in each round; a round sends one or two commands.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <maker_raws.hpp>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bracket_library.hpp"
#include "driven_library.hpp"
#include "panorama_library.hpp"

namespace vm::app::placing_program_test {
namespace {

namespace fs = std::filesystem;
using testing::Remote;

constexpr int kRounds = 30;
// The random moment of a kill lies within this share of the command's own time (measured beside it).
constexpr double kWindowShare = 1.2;
constexpr std::chrono::milliseconds kLeastWindow{40};

bool is_temp(const std::string& name) {
    return name.starts_with(".velmora-") && name.ends_with(".tmp");
}

bool is_sidecar(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".xmp";
}

// The photo files of a folder that a sidecar `xmp` (named after the stem, or after the whole name) goes with.
bool beside_a_photo(const fs::path& xmp) {
    const fs::path stem_of = xmp.parent_path() / xmp.stem();
    std::error_code ec;
    if (fs::is_regular_file(stem_of, ec)) return true;  // "IMG.jpg.xmp"
    for (const auto& e : fs::directory_iterator(xmp.parent_path(), ec))
        if (e.path() != xmp && e.path().stem() == xmp.stem() && !is_sidecar(e.path())) return true;
    return false;
}

// What reopenings found wrong, by kind: each fault once, however many reopenings still find it.
struct Faults {
    std::set<std::string> missing;     // a photo recorded without its file
    std::set<std::string> unrecorded;  // a file in the library's folders that no photo records
    std::set<std::string> temporary;   // a temporary file left
    std::set<std::string> lone_sidecar;

    std::size_t total() const {
        return missing.size() + unrecorded.size() + temporary.size() + lone_sidecar.size();
    }
    void add(std::set<std::string>& kind, std::string what) { kind.insert(std::move(what)); }
    // Takes in what one reopening found; true when it found a fault not seen before.
    bool take(const Faults& round) {
        const std::size_t before = total();
        for (auto [to, from] :
             {std::pair{&missing, &round.missing}, std::pair{&unrecorded, &round.unrecorded},
              std::pair{&temporary, &round.temporary}, std::pair{&lone_sidecar, &round.lone_sidecar}})
            to->insert(from->begin(), from->end());
        return total() != before;
    }
    std::string text() const {
        std::string out =
            fmt::format("{} missing, {} unrecorded, {} temporary, {} lone sidecars", missing.size(),
                        unrecorded.size(), temporary.size(), lone_sidecar.size());
        std::size_t shown = 0;
        for (const auto* kind : {&missing, &unrecorded, &temporary, &lone_sidecar})
            for (const auto& s : *kind)
                if (shown++ < 8) out += "\n  " + s;
        return out;
    }
};

struct PlaceLibrary {
    testing::DrivenLibrary* lib = nullptr;
    fs::path card;    // a camera card the imports read (not a folder of the library)
    fs::path photos;  // the folder of the photos added in place
};

// Opens the library as the next program would and looks at it and at its folders: the library's
// originals, every recorded photo's folder and `extra` (the card).
Faults look(const PlaceLibrary& place, const std::function<bool(const fs::path&)>& kept) {
    Faults f;
    engine::Session s;
    auto opened = s.open_library(place.lib->dir);
    if (!opened) {
        f.add(f.missing, "the library did not open: " + opened.error().to_string());
        return f;
    }
    std::set<std::string> recorded;
    std::set<fs::path> folders{place.lib->dir / "Originals"};
    for (const auto& [id, photo] : s.catalog().photos) {
        const std::string* path = photo->source.path();
        if (!path) continue;
        recorded.insert(*path);
        folders.insert(fs::path(*path).parent_path());
        if (!fs::exists(*path)) f.add(f.missing, fmt::format("photo {} has no file {}", id.value, *path));
    }
    std::set<fs::path> files;
    for (const auto& folder : folders) {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file()) files.insert(it->path());
        }
    }
    for (const auto& file : files) {
        const std::string name = file.filename().string();
        if (is_temp(name)) {
            f.add(f.temporary, "temporary file " + file.string());
        } else if (is_sidecar(file)) {
            if (!beside_a_photo(file)) f.add(f.lone_sidecar, "sidecar beside no photo " + file.string());
        } else if (!recorded.contains(file.string()) && !(kept && kept(file))) {
            f.add(f.unrecorded, "no photo records " + file.string());
        }
    }
    std::error_code ec;
    if (!place.card.empty() && fs::is_directory(place.card, ec))
        for (const auto& e : fs::directory_iterator(place.card, ec)) {
            if (is_temp(e.path().filename().string()))
                f.add(f.temporary, "temporary file " + e.path().string());
            else if (is_sidecar(e.path()) && !beside_a_photo(e.path()))
                f.add(f.lone_sidecar, "card sidecar beside no photo " + e.path().string());
        }
    return f;
}

// One member: how its library is made, what is put in place before each round, and the command lines
// of a round.
struct Member {
    std::string_view name;
    std::function<bool(PlaceLibrary&)> make;
    std::function<void(PlaceLibrary&, int round)> before;
    std::function<std::vector<std::string>(PlaceLibrary&, int round)> commands;
    // Files that stay beside the photos by design and that no photo records (a converted raw).
    std::function<bool(const fs::path&)> kept = {};
};

std::string request(std::string_view command, const std::string& params, int id) {
    return fmt::format(R"({{"method":"command","params":{{"command":"{}","params":{}}},"id":{}}})", command,
                       params, id) +
           "\n";
}

// `count` JPEGs on the card, each its own photo (bytes added after the picture), with a sidecar named
// after its stem when `sidecars`.
void fill_card(const PlaceLibrary& place, int round, int count, bool sidecars) {
    fs::remove_all(place.card);
    fs::create_directories(place.card);
    const std::string jpeg = testing::slurp(testing::sample_dir() / "jpeg" / "IMG_5910.jpg");
    const std::string xmp = testing::slurp(testing::sample_dir() / "xmp" / "IMG_5910.xmp");
    for (int i = 0; i < count; ++i) {
        const std::string stem = fmt::format("IMG_{:03}{:02}", round, i);
        testing::spit(place.card / (stem + ".jpg"), jpeg + fmt::format("round {} photo {}", round, i));
        if (sidecars) testing::spit(place.card / (stem + ".xmp"), xmp);
    }
}

// A maker raw on the card or in the photos' folder, its own photo by the bytes added after it.
fs::path write_raw(const fs::path& folder, const engine::test_files::MakerRaw& raw, int round, int i) {
    fs::create_directories(folder);
    const fs::path p = folder / fmt::format("RAW_{:03}{:02}.{}", round, i, raw.ext);
    testing::spit(p, std::string(raw.bytes.begin(), raw.bytes.end()) + fmt::format("round {} {}", round, i));
    return p;
}

std::string quoted_paths(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : paths) out += fmt::format("{}\"{}\"", out.empty() ? "" : ",", p.string());
    return out;
}

// Photos 1 to 3 in place: JPEGs of their own.
bool add_jpegs(PlaceLibrary& place) {
    if (!fs::exists(testing::sample_dir() / "jpeg" / "IMG_5910.jpg")) return false;
    return place.lib->add_copies("jpeg/IMG_5910.jpg", 3);
}

const std::vector<engine::test_files::MakerRaw>& raws() {
    static const auto made = engine::test_files::maker_raws();
    return made;
}

std::vector<Member> members() {
    std::vector<Member> m;
    m.push_back({"copy import", [](PlaceLibrary&) { return fs::exists(testing::sample_dir() / "jpeg"); },
                 [](PlaceLibrary& p, int round) { fill_card(p, round, 6, true); },
                 [](PlaceLibrary& p, int) {
                     return std::vector<std::string>{
                         request("library.import",
                                 fmt::format(R"({{"paths":["{}"],"mode":"copy"}})", p.card.string()), 1)};
                 }});
    m.push_back({"move import", [](PlaceLibrary&) { return fs::exists(testing::sample_dir() / "jpeg"); },
                 [](PlaceLibrary& p, int round) { fill_card(p, round, 6, true); },
                 [](PlaceLibrary& p, int) {
                     return std::vector<std::string>{
                         request("library.import",
                                 fmt::format(R"({{"paths":["{}"],"mode":"move"}})", p.card.string()), 1)};
                 }});
    m.push_back({"DNG import", [](PlaceLibrary&) { return raws().size() == 3; },
                 [](PlaceLibrary& p, int round) {
                     fs::remove_all(p.card);
                     for (int i = 0; i < 3; ++i)
                         (void)write_raw(p.card, raws()[static_cast<std::size_t>(i)], round, i);
                 },
                 [](PlaceLibrary& p, int) {
                     return std::vector<std::string>{request(
                         "library.import",
                         fmt::format(R"({{"paths":["{}"],"mode":"copy","dng":true}})", p.card.string()), 1)};
                 }});
    m.push_back({"DNG conversion", [](PlaceLibrary&) { return raws().size() == 3; },
                 [](PlaceLibrary& p, int round) {
                     std::vector<fs::path> added;
                     for (int i = 0; i < 2; ++i)
                         added.push_back(write_raw(p.photos, raws()[static_cast<std::size_t>(i)], round, i));
                     const std::string out = p.lib->drive(
                         fmt::format(R"({{"step":"addFiles","paths":[{}]}})", quoted_paths(added)) + "\n");
                     EXPECT_EQ(out.find("\"error\""), std::string::npos) << out;
                 },
                 [](PlaceLibrary& p, int) {
                     // The raws not converted yet: the ones the catalog records as raw files.
                     engine::Session s;
                     EXPECT_TRUE(s.open_library(p.lib->dir));
                     std::string ids;
                     for (const auto& [id, photo] : s.catalog().photos)
                         if (photo->format != "DNG" && photo->kind == catalog::MediaKind::Raw)
                             ids += fmt::format("{}{}", ids.empty() ? "" : ",", id.value);
                     return std::vector<std::string>{
                         request("photo.convertToDng", fmt::format(R"({{"ids":[{}]}})", ids), 1)};
                 },
                 // The raws stay where they were once their photos point at their DNGs.
                 [](const fs::path& file) { return file.extension() != ".dng"; }});
    m.push_back({"duplicate", add_jpegs, [](PlaceLibrary&, int) {},
                 [](PlaceLibrary&, int) {
                     return std::vector<std::string>{request("photo.duplicate", R"({"ids":[1,2,3]})", 1)};
                 }});
    m.push_back({"external edit", add_jpegs, [](PlaceLibrary&, int) {},
                 [](PlaceLibrary&, int round) {
                     const int id = round % 3 + 1;
                     return std::vector<std::string>{
                         request("library.select", fmt::format(R"({{"ids":[{0}],"active":{0}}})", id), 1),
                         request("photo.editExternal", "{}", 2)};
                 }});
    return m;
}

// The rounds of one member: once to its end, then killed at random moments.
void kill_rounds(const Member& member, testing::DrivenLibrary& lib, PlaceLibrary& place, std::uint32_t seed) {
    std::mt19937 random(seed);
    Faults all;
    int faulty_rounds = 0;
    std::chrono::milliseconds window{0};
    for (int round = 0; round <= kRounds; ++round) {
        SCOPED_TRACE(fmt::format("{} round {}", member.name, round));
        member.before(place, round);
        const auto lines = member.commands(place, round);
        {
            Remote remote(lib);
            if (!remote.client) return;
            const auto sent = std::chrono::steady_clock::now();
            if (round == 0) {
                // To its end: how long the command takes here and now.
                for (const auto& line : lines) {
                    auto reply = remote.client->call(line.substr(0, line.size() - 1));
                    ASSERT_TRUE(reply);
                    EXPECT_NE(reply->find("\"ok\":true"), std::string::npos) << *reply;
                }
                window =
                    std::max(kLeastWindow, std::chrono::duration_cast<std::chrono::milliseconds>(
                                               (std::chrono::steady_clock::now() - sent) * kWindowShare));
                remote.quit();
            } else {
                std::string all_lines;
                for (const auto& line : lines) all_lines += line;
                ASSERT_TRUE(remote.client->send(all_lines));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % window.count()));
                remote.program->signal(SIGKILL);
                EXPECT_EQ(remote.program->wait(), 128 + SIGKILL);
            }
        }
        if (all.take(look(place, member.kept)) && round != 0) ++faulty_rounds;
    }
    ::testing::Test::RecordProperty("faulty_rounds", faulty_rounds);
    EXPECT_EQ(all.total(), 0) << member.name << ": " << faulty_rounds << " of " << kRounds
                              << " killed rounds left faults (window " << window.count()
                              << " ms): " << all.text();
}

void run_member(std::string_view name) {
    for (const Member& member : members()) {
        if (member.name != name) continue;
        testing::DrivenLibrary lib;
        PlaceLibrary place{&lib, lib.home.path / "card", lib.home.path / "photos"};
        if (!member.make(place)) GTEST_SKIP() << "samples not installed";
        kill_rounds(member, lib, place, static_cast<std::uint32_t>(std::hash<std::string_view>{}(name)));
        return;
    }
    FAIL() << "no member " << name;
}

// The merges need libraries of their own pictures.
template <class Library, class Fill>
void run_merge(std::string_view name, std::string_view command, Fill fill) {
    Library lib;
    if (!fill(lib)) GTEST_SKIP() << "samples not installed";
    PlaceLibrary place{&lib, {}, lib.shots};
    const Member member{
        name, [](PlaceLibrary&) { return true; }, [](PlaceLibrary&, int) {},
        [command](PlaceLibrary&, int) {
            return std::vector<std::string>{request(command, R"({"ids":[1,2,3],"autoSettings":false})", 1)};
        }};
    kill_rounds(member, lib, place, static_cast<std::uint32_t>(std::hash<std::string_view>{}(name)));
}

TEST(PlacingProgram, KilledCopyImports) {
    run_member("copy import");
}

TEST(PlacingProgram, KilledMoveImports) {
    run_member("move import");
}

TEST(PlacingProgram, KilledDngImports) {
    run_member("DNG import");
}

TEST(PlacingProgram, KilledDngConversions) {
    run_member("DNG conversion");
}

TEST(PlacingProgram, KilledDuplicates) {
    run_member("duplicate");
}

TEST(PlacingProgram, KilledExternalEdits) {
    run_member("external edit");
}

TEST(PlacingProgram, KilledHdrMerges) {
    run_merge<testing::BracketLibrary>("HDR merge", "merge.hdr", [](testing::BracketLibrary& lib) {
        return lib.fill(testing::BracketLibrary::Files::tiff);
    });
}

TEST(PlacingProgram, KilledPanoramaMerges) {
    run_merge<testing::PanoramaLibrary>(
        "panorama merge", "merge.panorama", [](testing::PanoramaLibrary& lib) {
            std::vector<testing::PanoramaLibrary::View> views;
            for (int k = 0; k < 3; ++k)
                views.push_back({-15.0 + 15.0 * k, 0.0, fmt::format("PAN_{}.tif", k),
                                 ::vm::merge::testkit::FileKind::Tiff16, false});
            return lib.fill(views);
        });
}

}  // namespace
}  // namespace vm::app::placing_program_test
