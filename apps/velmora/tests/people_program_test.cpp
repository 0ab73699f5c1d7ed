// The Named People view end to end: the built program on a library of real face photos (one with two
// named MWG faces), its person cards, a person page, and an unnamed face selected and named through the
// naming bar, then undone, all over the control channel. With the test detector and recognition
// network, a person page lists the candidates the engine offers, one is hidden by its × and one is
// confirmed by a click, then undone. Runs without a window and, under Xvfb (VM_TEST_WINDOW=1), with its
// real window; screenshots go to the artifacts, in English and French.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "faces/face_nets.hpp"
#include "ui_remote.hpp"

namespace vm::app::people_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kFaceSamples[] = {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/IMG_5910.jpg",
                                        "jpeg/iptc-staff-photographer-example.jpg",
                                        "faces/skimage_astronaut.png"};

struct FaceLibrary : testing::DrivenLibrary {
    std::string paths;  // the copies as a JSON list's elements
    bool fill() {
        for (const char* s : kFaceSamples) {
            if (!fs::exists(testing::sample_dir() / s)) return false;
            paths += fmt::format("{}\"{}\"", paths.empty() ? "" : ",", copy_sample(s).string());
        }
        EXPECT_EQ(drive(R"({"step":"select","ids":[]})"
                        "\n"),
                  "{\"ok\":null}\n");
        return true;
    }
};

struct PeopleRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    std::optional<json::Value> rect_of(std::string_view name) {
        return testing::widget_rect(ok("ui.widgets"), name);
    }
    // The widget's rectangle once two looks in a row find it at the same place.
    std::optional<json::Value> wait_for(std::string_view name) {
        std::optional<json::Value> last;
        return until(
                   [&] {
                       return std::pair{last, last = rect_of(name)};
                   },
                   [](const auto& looks) { return looks.second && looks.first == looks.second; })
            .second;
    }
    bool gone(std::string_view name) {
        return !until([&] { return rect_of(name).has_value(); }, [](bool present) { return !present; });
    }
    std::uint64_t person_total(std::string_view name) {
        return at(command("faces.person", fmt::format(R"({{"name":"{}"}})", name)), {"total"}).as_u64();
    }
};

// Pierre Curie's face: the named MWG region of the portrait that is not Marie Curie's.
std::pair<std::uint64_t, std::uint64_t> face_of(PeopleRemote& r, std::string_view person) {
    const json::Value page = r.command("faces.person", fmt::format(R"({{"name":"{}"}})", person));
    const json::Value face = at(page, {"confirmed"}).as_array().at(0);
    return {at(face, {"photo"}).as_u64(), at(face, {"index"}).as_u64()};
}

void people_flow(std::string_view language) {
    FaceLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    PeopleRemote r(lib.start_ui(testing::window_run(), language));
    ASSERT_TRUE(r.client);
    const std::string tag(language);
    // Imported with their metadata, so that the MWG face names come in.
    r.command("library.import", fmt::format(R"({{"paths":[{}]}})", lib.paths));
    r.command("view.people");
    ASSERT_TRUE(r.wait_for("person:Marie Curie"));
    ASSERT_TRUE(r.wait_for("person:Pierre Curie"));
    r.shot(lib, "people-named-" + tag);

    // A card opens the person page; "‹ People" comes back and offers the way to the page again.
    r.click("person:Marie Curie");
    const auto [photo, marie] = face_of(r, "Marie Curie");
    ASSERT_TRUE(r.wait_for(fmt::format("person-face:{}:{}", photo, marie)));
    ASSERT_TRUE(r.wait_for("person:photos"));
    r.shot(lib, "people-person-" + tag);
    r.click("person:back");
    ASSERT_TRUE(r.wait_for("people:last"));

    // Pierre's face without its name becomes an unnamed face; selected and named "Ada" in one step.
    const auto [pphoto, pierre] = face_of(r, "Pierre Curie");
    r.command("faces.nameFaces",
              fmt::format(R"({{"faces":[{{"photo":{},"index":{}}}],"name":""}})", pphoto, pierre));
    const std::string tile = fmt::format("unnamed-face:{}:{}", pphoto, pierre);
    r.click(tile);
    ASSERT_TRUE(r.wait_for("unnamed:name"));
    ASSERT_TRUE(r.wait_for("field:unnamedName"));
    r.ok("ui.text", R"({"text":"Ada"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    r.shot(lib, "people-naming-" + tag);
    r.click("unnamed:name");
    EXPECT_EQ(r.until([&] { return r.person_total("Ada"); }, [](std::uint64_t n) { return n == 1; }), 1u);
    EXPECT_TRUE(r.gone(tile));
    ASSERT_TRUE(r.wait_for("person:Ada"));
    r.command("edit.undo");
    EXPECT_EQ(r.person_total("Ada"), 0u);
    ASSERT_TRUE(r.wait_for(tile));
    r.click("unnamed:selectAll");
    ASSERT_TRUE(r.wait_for("unnamed:clear"));
    r.click("unnamed:clear");
    EXPECT_TRUE(r.gone("unnamed:name"));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

// The face library with the test detector in its face-model folder and the test recognition network
// beside it, to be installed over the channel.
struct CandidateLibrary : FaceLibrary {
    fs::path models = home.path / "face-models";
    fs::path network = home.path / "net.onnx";
    CandidateLibrary() {
        env.push_back("VELMORA_FACE_MODELS=" + models.string());
        testing::spit(network, face_test::embedder_bytes());
        fs::create_directories(models / "yunet-2023mar");
        testing::spit(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
        testing::spit(models / "yunet-2023mar" / "face-model.json",
                      vm::faces::manifest::write(vm::faces::known::yunet()));
    }
};

using FaceKey = std::pair<std::uint64_t, std::uint64_t>;

std::vector<FaceKey> faces_under(const json::Value& page, std::string_view key) {
    std::vector<FaceKey> out;
    const json::Value list = at(page, {key});
    if (list.is_array())
        for (const auto& f : list.as_array())
            out.emplace_back(at(f, {"photo"}).as_u64(), at(f, {"index"}).as_u64());
    return out;
}

std::string tile_name(std::string_view kind, FaceKey face) {
    return fmt::format("{}:{}:{}", kind, face.first, face.second);
}

// The faces the page shows as `kind` tiles ("more-face" or "person-face").
std::set<FaceKey> tiles_of(PeopleRemote& r, std::string_view kind) {
    std::set<FaceKey> out;
    const std::string prefix = fmt::format("{}:", kind);
    const json::Value list = r.ok("ui.widgets");
    for (const auto& w : list.as_array()) {
        const json::Value id = at(w, {"id"});
        if (!id.is_string() || !id.as_string().starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(id.as_string()).substr(prefix.size());
        std::uint64_t photo = 0, index = 0;
        const auto [after_photo, photo_error] =
            std::from_chars(rest.data(), rest.data() + rest.size(), photo);
        if (photo_error != std::errc() || after_photo == rest.data() + rest.size() || *after_photo != ':')
            continue;
        const auto [end, index_error] = std::from_chars(after_photo + 1, rest.data() + rest.size(), index);
        if (index_error == std::errc() && end == rest.data() + rest.size()) out.emplace(photo, index);
    }
    return out;
}

TEST(PeopleProgram, PersonPageCandidatesListedHiddenAndConfirmed) {
    constexpr auto kIndexLimit = std::chrono::seconds(90);
    constexpr auto kIndexPoll = std::chrono::milliseconds(200);
    constexpr float kCrossInset = 14.0F;  // the × square's centre, in from the tile's top-right corner
    constexpr std::string_view kPerson = "Marie Curie";
    CandidateLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    PeopleRemote r(lib.start_ui(testing::window_run(), "en"));
    ASSERT_TRUE(r.client);
    r.command("library.import", fmt::format(R"({{"paths":[{}]}})", lib.paths));
    r.command("faces.models.install", fmt::format(R"({{"acknowledged":true,"path":{}}})",
                                                  json::to_string(json::Value(lib.network.string()))));
    std::string ids;
    const json::Value everything = at(r.command("catalog.query", R"({"filter":{},"limit":100})"), {"photos"});
    for (const auto& p : everything.as_array())
        ids += fmt::format("{}{}", ids.empty() ? "" : ",", at(p, {"id"}).as_u64());
    r.command("faces.detect", fmt::format(R"({{"score":0.05,"ids":[{}]}})", ids));
    r.command("faces.enable", R"({"enabled":true})");
    const std::string asked = fmt::format(R"({{"name":"{}"}})", kPerson);

    // The interface's own face pump indexes the faces: the page is read once nothing is pending and two
    // looks in a row agree.
    json::Value page;
    for (const auto until = std::chrono::steady_clock::now() + kIndexLimit;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(kIndexPoll)) {
        const json::Value scan = at(r.ok("ui.inspect"), {"faceScan"});
        json::Value now = r.command("faces.person", asked);
        const bool settled = at(scan, {"pending"}) == json::Value(std::uint64_t{0}) && now == page;
        page = std::move(now);
        if (settled && faces_under(page, "more").size() >= 2) break;
    }
    const std::vector<FaceKey> offered = faces_under(page, "more");
    ASSERT_GE(offered.size(), 2U) << json::to_string(page);
    const std::vector<FaceKey> confirmed = faces_under(page, "confirmed");
    ASSERT_EQ(confirmed.size(), 1U) << json::to_string(page);

    // The page lists every candidate the engine offers, and its confirmed face, by their names.
    r.command("view.people");
    r.click(fmt::format("person:{}", kPerson));
    EXPECT_EQ(at(r.ui(), {"view"}), json::Value("people"));
    ASSERT_TRUE(r.wait_for("person:back"));
    const std::set<FaceKey> all(offered.begin(), offered.end());
    EXPECT_EQ(
        r.until([&] { return tiles_of(r, "more-face"); }, [&](const auto& shown) { return shown == all; }),
        all);
    EXPECT_EQ(tiles_of(r, "person-face"), std::set<FaceKey>(confirmed.begin(), confirmed.end()));
    r.shot(lib, "people-candidates-en");

    // The × of the first hides it on the page only: the engine still offers it, nothing is named.
    const FaceKey hidden = offered[0];
    const auto box = r.wait_for(tile_name("more-face", hidden));
    ASSERT_TRUE(box);
    const auto& b = box->as_array();
    const double cross_x = b[0].number_as_f64() + b[2].number_as_f64() - kCrossInset;
    const double cross_y = b[1].number_as_f64() + kCrossInset;
    r.ok("ui.click", fmt::format(R"({{"x":{},"y":{}}})", cross_x, cross_y));
    EXPECT_TRUE(r.gone(tile_name("more-face", hidden)));
    EXPECT_EQ(faces_under(r.command("faces.person", asked), "more"), offered);
    EXPECT_EQ(r.person_total(kPerson), 1U);

    // A click on the second names it after the person: confirmed on the page and in the catalog.
    const FaceKey taken = offered[1];
    r.click(tile_name("more-face", taken));
    ASSERT_TRUE(r.wait_for(tile_name("person-face", taken)));
    EXPECT_TRUE(r.gone(tile_name("more-face", taken)));
    EXPECT_EQ(r.person_total(kPerson), 2U);
    const auto now_confirmed = faces_under(r.command("faces.person", asked), "confirmed");
    EXPECT_NE(std::find(now_confirmed.begin(), now_confirmed.end(), taken), now_confirmed.end());
    std::vector<std::uint64_t> with_person;
    const json::Value theirs =
        at(r.command("catalog.query", fmt::format(R"({{"filter":{{"person":"{}"}},"limit":100}})", kPerson)),
           {"photos"});
    for (const auto& p : theirs.as_array()) with_person.push_back(at(p, {"id"}).as_u64());
    EXPECT_NE(std::find(with_person.begin(), with_person.end(), taken.first), with_person.end());
    EXPECT_TRUE(r.rect_of("person:back")) << "the page stays open";
    r.shot(lib, "people-candidate-confirmed-en");

    // Undone, it is a candidate again; the hidden one stays hidden.
    r.command("edit.undo");
    ASSERT_TRUE(r.wait_for(tile_name("more-face", taken)));
    EXPECT_EQ(r.person_total(kPerson), 1U);
    EXPECT_FALSE(r.rect_of(tile_name("more-face", hidden)));
    r.ok("app.quit");
    EXPECT_EQ(r.program->wait(), 0) << r.program->err();
}

TEST(PeopleProgram, NamedPeoplePersonPageAndBulkNaming) {
    people_flow("en");
}

TEST(PeopleProgram, FrenchScreens) {
    people_flow("fr");
}

}  // namespace
}  // namespace vm::app::people_program_test
