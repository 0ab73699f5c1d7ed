/*
 * Exercises face detection through the session's command, with a small crafted network installed
 * in a temporary models folder in place of the real detector. A run finds faces in the target
 * photos and, unless told not to apply, stores them as regions in the photo's metadata under a
 * single undo step. The tests follow those regions over repeated runs, beside a region named by
 * the user, and check the errors for a detector that is absent or unusable.
 */
#include <gtest/gtest.h>

#include <engine/commands/faces/face_detect.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/known.hpp>
#include <faces/yunet.hpp>
#include <json/value.hpp>
#include <limits>

#include "../denoise/model_folder.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"
#include "session/change_queue.hpp"

namespace {

using namespace vm::engine;
using denoise_test::Folder;
using denoise_test::write_file;
namespace fs = std::filesystem;
namespace json = vm::json;
namespace fd = vm::engine::cmd::face_detect;

constexpr std::string_view kMissing =
    "invalid parameters for `faces.detect`: finding faces needs the YuNet face detector (232 KB, MIT): "
    "download "
    "it in Settings > Faces";

// Member order matters: `models` is built from `tmp`, and the session, declared later, is
// destroyed before the folder it reads from.
struct FaceDetect : ::testing::Test {
    Folder tmp;
    fs::path models = tmp.path / "models";
    std::unique_ptr<Session> s = Session::with_demo();
    vm::catalog::PhotoId photo;
    // The models folder belongs to the session's face state, so it has to be set before the first
    // detection.
    void SetUp() override {
        faces::state(*s).models_dir = models;
        photo = *s->active();
    }
    // Both files are needed: a model without its manifest counts as not installed.
    void install_detector(const fs::path& dir) {
        write_file(dir / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
        write_file(dir / "yunet-2023mar" / "face-model.json",
                   vm::faces::manifest::write(vm::faces::known::yunet()));
    }
    // The parse result is dereferenced unchecked, so `params` must be valid JSON.
    CommandResult detect(std::string_view params) { return s->execute("faces.detect", *json::parse(params)); }
    std::vector<vm::meta::Region> regions() const { return s->catalog().photo(photo)->meta.regions; }
    // `regions()` returns a new vector on each call, so one copy is held and both iterators come
    // from it. Detections are told from other regions by their description.
    std::size_t detections() const {
        const auto r = regions();
        return static_cast<std::size_t>(std::count_if(r.begin(), r.end(), [](const vm::meta::Region& x) {
            return x.description == std::string(fd::kDescription);
        }));
    }
};

TEST_F(FaceDetect, WithoutTheDetector) {
    // A session without a models folder gets its own message, different from the one for a folder
    // that has no detector.
    Session bare;
    EXPECT_EQ(fd::detector(bare).error(),
              "this build has nowhere to keep face models (the desktop app does)");
    EXPECT_EQ(detect("{}").error().to_string(), kMissing);
    write_file(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
    EXPECT_EQ(detect("{}").error().to_string(), kMissing);  // no manifest beside it

    // Larger than 8 MiB is refused unread; exactly 8 MiB is read (and refused as a model).
    write_file(models / "yunet-2023mar" / "face-model.json", "{}");
    // Growing the file with `resize_file` fills it with zeros, so no real 8 MiB model is needed to
    // test both sides of the limit.
    fs::resize_file(models / "yunet-2023mar" / "model.onnx", fd::kMaxModelBytes + 1);
    EXPECT_EQ(
        fd::detector(*s).error(),
        "the detector's file is far bigger than YuNet: remove it in Settings > Faces and download it again");
    fs::resize_file(models / "yunet-2023mar" / "model.onnx", fd::kMaxModelBytes);
    // Just the ending is pinned, since the text before it comes from the failed reading of the
    // model.
    const std::string error = fd::detector(*s).error();
    EXPECT_TRUE(error.ends_with(": remove the detector in Settings > Faces and download it again")) << error;
}

TEST_F(FaceDetect, StoresReplacesAndKeepsNamedRegions) {
    install_detector(models);
    // The counter may already stand above zero from other tests, so its starting value is kept and
    // the growth compared.
    const std::uint64_t loads = fd::detector_loads();
    const std::size_t steps = s->undo().size();
    const auto before = regions();

    // The crafted network scores a cell by its mean red over 255, so a mean of 51 gives a class
    // value of 0.2; the low limit lets ordinary picture content count as a face.
    const json::Value listed = *detect(R"({"apply":false,"score":0.05})");
    EXPECT_FALSE(listed.find("applied")->as_bool());
    EXPECT_EQ(listed.find("detector")->as_string(), "YuNet 2023mar");
    const auto& faces = listed.find("photos")->as_array().at(0).find("faces")->as_array();
    ASSERT_FALSE(faces.empty()) << json::to_string(listed);
    EXPECT_EQ(faces[0].find("landmarks")->as_array().size(), 5U);
    EXPECT_EQ(s->undo().size(), steps);
    EXPECT_EQ(regions(), before);

    const json::Value applied = *detect(R"({"score":0.05})");
    EXPECT_TRUE(applied.find("applied")->as_bool());
    EXPECT_EQ(s->undo().size(), steps + 1);
    EXPECT_EQ(s->undo().back().label, "Detect Faces");
    EXPECT_EQ(detections(), faces.size());
    EXPECT_FALSE(ChangeQueue{*s}.sidecars_kept());  // cleared by the outermost run after skipping the write

    // A second run replaces its own detections.
    ASSERT_TRUE(detect(R"({"score":0.05})"));
    EXPECT_EQ(detections(), faces.size());
    // Three runs so far have loaded the model once: the loaded detector is reused.
    EXPECT_EQ(fd::detector_loads(), loads + 1);

    // A named region over the first face stays and keeps that face out (IoU 1), which is still listed.
    auto meta = s->catalog().photo(photo)->meta;
    // `faces` still refers into `listed`, the answer of the first run, which stays alive to the
    // end of the test.
    const auto& rect = *faces[0].find("rect");
    vm::meta::Region named;
    named.rect = {rect.find("x0")->as_f64(), rect.find("y0")->as_f64(), rect.find("x1")->as_f64(),
                  rect.find("y1")->as_f64()};
    named.name = "Ann";
    meta.regions.push_back(named);
    ASSERT_TRUE(s->commit("Name", vm::catalog::Op::SetMeta{photo, std::move(meta)}));
    const json::Value again = *detect(R"({"score":0.05})");
    EXPECT_EQ(again.find("photos")->as_array().at(0).find("faces")->as_array().size(), faces.size());
    EXPECT_EQ(detections(), faces.size() - 1);
    // Old detections are removed and new ones appended behind the regions that stay. With 2
    // regions at first and 3 faces, Ann moves from index 5 to index 2.
    EXPECT_EQ(regions().at(before.size()).name, "Ann");

    // No faces: earlier detections go, and the step is still made.
    const std::size_t steps_now = s->undo().size();
    ASSERT_TRUE(detect(R"({"maxFaces":0})"));
    EXPECT_EQ(detections(), 0U);
    EXPECT_EQ(s->undo().size(), steps_now + 1);
    // What remains is the photo's first regions and Ann.
    EXPECT_EQ(regions().size(), before.size() + 1);

    // Targets: an empty list processes nothing; an unknown id is answered and the rest go on.
    const json::Value none = *detect(R"({"ids":[]})");
    // An empty list is not the same as leaving `ids` out, which ran on the active photo above.
    EXPECT_TRUE(none.find("photos")->as_array().empty());
    EXPECT_FALSE(none.find("applied")->as_bool());
    // The unknown id comes first, so the answer for the real photo shows that the run went on
    // after the error.
    const json::Value mixed =
        *detect(R"({"apply":false,"ids":[987654321,)" + std::to_string(photo.value) + "]}");
    EXPECT_EQ(json::to_string(mixed.find("photos")->as_array().at(0)),
              R"({"error":"no such photo","id":987654321})");
    EXPECT_TRUE(mixed.find("photos")->as_array().at(1).find("faces"));
}

TEST(FaceDetectJson, NumbersAndNonFiniteValues) {
    vm::faces::yunet::Face face;
    face.bbox = {0.25F, 0.5F, std::numeric_limits<float>::quiet_NaN(), 1.0F};
    face.score = 0.45F;
    face.landmarks = {0, 0, 1, 1, 2, 2, 3, 3, std::numeric_limits<float>::infinity(), 4};
    // JSON has no NaN or infinity, so both become null while the other numbers stay. The score is
    // widened from float to double, which turns 0.45 into 0.44999998807907104. The box is given as
    // x0, y0, x1, y1, so its third value is the null x1.
    EXPECT_EQ(json::to_string(fd::face_json(face)),
              R"({"landmarks":[[0.0,0.0],[1.0,1.0],[2.0,2.0],[3.0,3.0],[null,4.0]],)"
              R"("rect":{"x0":0.25,"x1":null,"y0":0.5,"y1":1.0},"score":0.44999998807907104})");
}

}  // namespace
