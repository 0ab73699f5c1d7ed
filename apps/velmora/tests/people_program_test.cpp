// The Named People view end to end: the built program on a library of real face photos (one with two
// named MWG faces), its person cards, a person page, and an unnamed face selected and named through the
// naming bar, then undone, all over the control channel. Runs without a window and, under Xvfb
// (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts, in English and French.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app {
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

TEST(PeopleProgram, NamedPeoplePersonPageAndBulkNaming) {
    people_flow("en");
}

TEST(PeopleProgram, FrenchScreens) {
    people_flow("fr");
}

}  // namespace
}  // namespace vm::app
