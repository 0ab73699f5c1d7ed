// Region boxes on the loupe and the Assisted Culling dialog end to end: the built program on a library
// of sample photos with face regions (one of them turned a quarter clockwise), its handles dragged and
// its remove button clicked with synthetic pointer input over the control channel, the regions read
// back from the library's journal, and the dialog confirmed into the culling analysis. Runs without a
// window and, under Xvfb (VM_TEST_WINDOW=1), with its real window; screenshots go to the artifacts.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <map>
#include <string>
#include <thread>

#include "ui_remote.hpp"

namespace vm::app::faces_cull_program_test {
namespace {

namespace fs = std::filesystem;
using testing::at;

constexpr const char* kNamedFaces = "jpeg/immich_portrait_mwg_faces.jpg";
constexpr const char* kMwg = "jpeg/exiftool_MWG.jpg";
constexpr std::uint64_t kTurnedId = 3;
constexpr int kPolls = 100;
constexpr auto kPollGap = std::chrono::milliseconds(50);

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under `dir` with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = read_all(e.path());
    return out;
}

struct FacesLibrary : testing::DrivenLibrary {
    fs::path turned;
    bool fill() {
        if (!fs::exists(testing::sample_dir() / kNamedFaces) || !fs::exists(testing::sample_dir() / kMwg))
            return false;
        // A second copy of the portrait, its bytes made different by a comment segment after the start
        // marker, so that the import does not take it for a duplicate.
        turned = home.path / "originals" / "turned" / "portrait.jpg";
        fs::create_directories(turned.parent_path());
        const std::string bytes = read_all(testing::sample_dir() / kNamedFaces);
        const std::string text = "turned copy";
        const std::string comment =
            std::string("\xff\xfe") + static_cast<char>(0) + static_cast<char>(text.size() + 2) + text;
        std::ofstream(turned, std::ios::binary) << bytes.substr(0, 2) << comment << bytes.substr(2);
        // The interface's import reads the files' metadata, face regions included.
        const std::string lines =
            fmt::format(
                R"({{"command":"library.import","params":{{"paths":["{}","{}","{}"],"mode":"add"}}}})",
                copy_sample(kNamedFaces).string(), copy_sample(kMwg).string(), turned.string()) +
            "\n" + R"({"step":"select","ids":[1],"active":1})" + "\n";
        const std::string answer = drive(lines);
        EXPECT_NE(answer.find(R"("imported":[1,2,3])"), std::string::npos) << answer;
        return true;
    }
    std::vector<std::string> records() const {
        std::ifstream in(dir / "catalog.log", std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        return lines;
    }
    // The regions the last journal record gives a photo.
    json::Value last_regions() const {
        const auto lines = records();
        if (lines.empty()) return json::Value();
        const auto v = json::parse(lines.back());
        return v ? testing::find_key(*v, "regions") : json::Value();
    }
};

struct FacesRemote : testing::UiRemote {
    using UiRemote::UiRemote;
    // [x, y, width, height] of the widget, once it stays in place two looks in a row.
    std::optional<json::Value> still(std::string_view name) {
        return testing::placed_widget([&] { return ok("ui.widgets"); }, name, kPolls, kPollGap);
    }
    // A press at screen point (x, y), eight moves to (to_x, to_y) and a release, sent as "ui.pointer"
    // events in fractions of the image's rectangle.
    void drag_over_image(double x, double y, double to_x, double to_y) {
        const auto image = still("canvas:image");
        ASSERT_TRUE(image);
        const auto& i = image->as_array();
        const auto fx = [&](double v) { return (v - i[0].number_as_f64()) / i[2].number_as_f64(); };
        const auto fy = [&](double v) { return (v - i[1].number_as_f64()) / i[3].number_as_f64(); };
        constexpr int kSteps = 8;
        std::string events = fmt::format(R"({{"x":{},"y":{},"kind":"down"}})", fx(x), fy(y));
        for (int k = 1; k <= kSteps; ++k) {
            const double t = static_cast<double>(k) / kSteps;
            events += fmt::format(R"(,{{"x":{},"y":{}}})", fx(x + (to_x - x) * t), fy(y + (to_y - y) * t));
        }
        events += R"(,{"kind":"up"})";
        ok("ui.pointer", fmt::format(R"({{"events":[{}]}})", events));
    }
};

double num(const json::Value& v) {
    return v.is_number() ? v.number_as_f64() : -1.0;
}

// How many photos of a "catalog.query" answer carry a pick or reject flag.
std::size_t flagged_in(const json::Value& query) {
    const json::Value photos = at(query, {"photos"});
    if (!photos.is_array()) return 0;
    std::size_t n = 0;
    for (const auto& p : photos.as_array()) n += at(p, {"flag"}) != json::Value("none") ? 1 : 0;
    return n;
}

TEST(FacesCullProgram, BoxesResizeAndRemoveInTheStoredOrientationAndCullingRunsTheAnalysis) {
    FacesLibrary lib;
    if (!lib.fill()) GTEST_SKIP() << "samples not found under " << testing::sample_dir();
    const auto originals = files_under(lib.home.path / "originals");
    FacesRemote r(lib.start_ui(testing::window_run()));
    ASSERT_TRUE(r.client);
    r.command("photo.rotateRight", fmt::format(R"({{"ids":[{}]}})", kTurnedId));
    r.ok("ui.set", R"({"view":"detail","filmstrip":false,"tool":""})");
    ASSERT_TRUE(r.still("canvas:image"));

    // Both named faces are labelled; the pointer over the first face shows its handles and button.
    ASSERT_TRUE(r.still("regionLabel:0"));
    ASSERT_TRUE(r.still("regionLabel:1"));
    const json::Value label = *r.still("regionLabel:0");
    const auto& l = label.as_array();
    // Just under the label's tip: inside the first box.
    r.ok("ui.move",
         fmt::format(R"({{"x":{},"y":{}}})", num(l[0]) + num(l[2]) / 2, num(l[1]) + num(l[3]) + 20));
    ASSERT_TRUE(r.still("regionHandle:0:0"));
    ASSERT_TRUE(r.still("regionRemove:0"));
    r.shot(lib, "faces-named-boxes");

    // A corner handle dragged out and up: one "photo.setRegion" at the end, one journal record.
    std::size_t records = lib.records().size();
    const json::Value corner = *r.still("regionHandle:0:0");
    const auto& c = corner.as_array();
    const double cx = num(c[0]) + num(c[2]) / 2, cy = num(c[1]) + num(c[3]) / 2;
    r.drag_over_image(cx, cy, cx - 30, cy - 30);
    r.until([&] { return lib.records().size(); }, [&](std::size_t n) { return n > records; });
    EXPECT_EQ(lib.records().size(), records + 1) << "one record at the drag's end";
    const json::Value grown = lib.last_regions();
    ASSERT_TRUE(grown.is_array() && grown.as_array().size() == 2) << lib.records().back();
    // Marie Curie's box, stored at (0.3119, 0.2086) to (0.4250, 0.4071), grew up and to the left.
    const json::Value marie = at(grown.as_array()[0], {"rect"});
    EXPECT_LT(num(at(marie, {"x0"})), 0.30) << json::to_string(marie);
    EXPECT_LT(num(at(marie, {"y0"})), 0.20) << json::to_string(marie);
    EXPECT_NEAR(num(at(marie, {"x1"})), 0.4249995, 1e-6) << json::to_string(marie);
    EXPECT_NEAR(num(at(marie, {"y1"})), 0.4071425, 1e-6) << json::to_string(marie);
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Resize Face Box"})");

    // The remove button, then Edit ▸ Undo brings the face back.
    r.ok("ui.move",
         fmt::format(R"({{"x":{},"y":{}}})", num(l[0]) + num(l[2]) / 2, num(l[1]) + num(l[3]) + 20));
    ASSERT_TRUE(r.still("regionRemove:0"));
    records = lib.records().size();
    r.ok("ui.clickWidget", R"({"id":"regionRemove:0"})");
    r.until([&] { return lib.records().size(); }, [&](std::size_t n) { return n > records; });
    const std::size_t before_remove = grown.as_array().size();
    EXPECT_EQ(lib.last_regions().as_array().size() + 1, before_remove) << lib.records().back();
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Remove Face Box"})");

    // The turned copy: its boxes follow the displayed orientation; an edge handle dragged to the
    // image's right edge sets the stored top edge to 0.
    r.command("library.select", fmt::format(R"({{"ids":[{}]}})", kTurnedId));
    ASSERT_TRUE(r.still("regionLabel:0"));
    const json::Value tl = *r.still("regionLabel:0");
    const auto& t = tl.as_array();
    r.ok("ui.move",
         fmt::format(R"({{"x":{},"y":{}}})", num(t[0]) + num(t[2]) / 2, num(t[1]) + num(t[3]) + 20));
    const auto edge = r.still("regionHandle:0:3");
    ASSERT_TRUE(edge);
    r.shot(lib, "faces-turned-handles");
    const auto& e = edge->as_array();
    const double ex = num(e[0]) + num(e[2]) / 2, ey = num(e[1]) + num(e[3]) / 2;
    records = lib.records().size();
    r.drag_over_image(ex, ey, ex + 3000, ey);
    r.until([&] { return lib.records().size(); }, [&](std::size_t n) { return n > records; });
    const json::Value turned = lib.last_regions();
    ASSERT_TRUE(turned.is_array() && !turned.as_array().empty()) << lib.records().back();
    const json::Value rect = at(turned.as_array()[0], {"rect"});
    EXPECT_EQ(num(at(rect, {"y0"})), 0.0) << json::to_string(rect);
    EXPECT_NEAR(num(at(rect, {"x0"})), 0.3119045, 1e-6) << json::to_string(rect);

    // The files and their sidecars are as they were.
    EXPECT_EQ(files_under(lib.home.path / "originals"), originals);

    // Assisted Culling: the slider to its end, OK runs the analysis over the photos in view.
    r.command("library.select", R"({"ids":[]})");
    r.ok("ui.set", R"({"view":"photoGrid"})");
    r.command("dialog.cull");
    const auto slider = r.still("field:cullReject");
    ASSERT_TRUE(slider);
    const auto& s = slider->as_array();
    const double sy = num(s[1]) + num(s[3]) / 2;
    r.ok("ui.drag", fmt::format(R"({{"x":{},"y":{},"toX":{},"toY":{},"steps":6}})", num(s[0]) + 4, sy,
                                num(s[0]) + num(s[2]) + 400, sy));
    r.shot(lib, "cull-dialog");
    r.ok("ui.dialog.confirm");
    const json::Value flags = r.until([&] { return r.command("catalog.query"); },
                                      [](const json::Value& q) { return flagged_in(q) > 0; });
    const std::size_t flagged = flagged_in(flags);
    EXPECT_GT(flagged, 0u) << json::to_string(flags);
    r.shot(lib, "cull-grid");
    EXPECT_EQ(json::to_string(r.command("edit.undo")), R"({"undone":"Assisted Culling"})");
}

}  // namespace
}  // namespace vm::app::faces_cull_program_test
