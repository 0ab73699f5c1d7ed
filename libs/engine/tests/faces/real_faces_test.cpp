/*
 * Runs one library through the whole face workflow by sending JSON commands to a session and
 * reading the answers and the catalog back. The steps build on each other: import gives the photo
 * ids, detection adds regions, pumping embeds them, and only then do the person pages report
 * ready. Two baselines taken before detection, the undo depth and the photo folder's file names,
 * are compared again after later steps.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <engine/commands/faces/face_detect.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <json/value.hpp>
#include <preview/fs_hooks.hpp>
#include <thread>

#include "../denoise/model_folder.hpp"
#include "../run_command.hpp"
#include "face_nets.hpp"
#include "faces/session_state.hpp"

namespace {

using vm::engine::Session;
using vm::engine::test_commands::run;
namespace fs = std::filesystem;
namespace json = vm::json;
namespace ef = vm::engine::faces;

// Sorted because directory iteration order is unspecified. Only names are compared, so this
// notices an added or missing file but not changed contents.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A library of copies of real photos (two of them with named MWG face regions), the test detector
// and the test recognition network: detection, background indexing, naming and the person pages.
TEST(RealFaces, DetectIndexAndName) {
    const fs::path samples(VM_SAMPLES_DIR);
    // One sample stands for the whole folder: if it exists but another is missing, copy_file
    // throws and the test fails instead of skipping.
    if (!fs::exists(samples / "jpeg/immich_portrait_mwg_faces.jpg"))
        GTEST_SKIP() << "samples folder not found";
    denoise_test::Folder tmp;
    const fs::path photos = tmp.path / "photos";
    fs::create_directories(photos);
    for (const char* name : {"jpeg/immich_portrait_mwg_faces.jpg", "jpeg/IMG_5910.jpg",
                             "jpeg/iptc-staff-photographer-example.jpg", "faces/skimage_astronaut.png"})
        fs::copy_file(samples / name, photos / fs::path(name).filename());
    Session s;
    s.with_fs(vm::preview::files::fs_hooks());
    ASSERT_TRUE(s.open_library(tmp.path / "lib.vmlx"));
    s.use_clock([] { return std::string("2026-01-31T09:05:07"); });
    run(s, "library.import", fmt::format(R"({{"paths":["{}"]}})", photos.string()));
    ASSERT_EQ(s.catalog().photos.size(), 4U);
    std::optional<vm::catalog::PhotoId> portrait;
    for (const auto& [id, photo] : s.catalog().photos)
        if (photo->source.path()->ends_with("immich_portrait_mwg_faces.jpg")) portrait = id;
    ASSERT_TRUE(portrait);
    // Returns a fresh copy of the regions on each call, so checks after a command see the catalog
    // as it is then.
    const auto regions = [&] { return s.catalog().photo(*portrait)->meta.regions; };
    // Positions in the region list, not copies. They are reused as the "index" of later commands,
    // so the test also relies on detection leaving the named regions in place.
    std::vector<std::size_t> curies;
    for (std::size_t i = 0; i < regions().size(); ++i)
        if (regions()[i].name) curies.push_back(i);
    ASSERT_EQ(curies.size(), 2U);
    EXPECT_EQ(regions()[curies[0]].name, "Marie Curie");

    const fs::path models = tmp.path / "models";
    ef::state(s).models_dir = models;
    // The detector is written straight into its model folder, while the recognition network goes
    // through the install command, whose answer supplies the id used below in the embeddings file
    // name.
    denoise_test::write_file(models / "yunet-2023mar" / "model.onnx", face_test::detector_bytes());
    denoise_test::write_file(models / "yunet-2023mar" / "face-model.json",
                             vm::faces::manifest::write(vm::faces::known::yunet()));
    denoise_test::write_file(tmp.path / "net.onnx", face_test::embedder_bytes());
    const std::string model = run(s, "faces.models.install",
                                  "{\"acknowledged\":true,\"path\":" +
                                      json::to_string(json::Value((tmp.path / "net.onnx").string())) + "}")
                                  .find("active")
                                  ->find("embedder")
                                  ->as_string();

    // Detection keeps the named faces; the sidecars are not written.
    const auto files = listing(photos);
    const std::string id = std::to_string(portrait->value);
    // Expected depth from here: detection makes it +1, naming both faces together +2, and the two
    // single renames +4. Background indexing must add nothing, or the +2 check fails.
    const std::size_t steps = s.undo().size();
    run(s, "faces.detect", R"({"score":0.05,"ids":[)" + id + "]}");
    EXPECT_EQ(s.undo().size(), steps + 1);
    EXPECT_EQ(regions()[curies[0]].name, "Marie Curie");
    EXPECT_EQ(regions()[curies[1]].name, "Pierre Curie");
    EXPECT_EQ(listing(photos), files);

    // The background workers index every face, at each pace in turn.
    json::Value out;
    // On a timeout the loop just ends, and the pendingPhotos check after it fails instead of the
    // test hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        constexpr const char* paces[] = {"light", "normal", "full"};
        out = run(s, "faces.pump", fmt::format(R"({{"pace":"{}"}})", paces[round % 3]));
        ASSERT_TRUE(out.find("active")->as_bool());
        // Round 0 never ends the loop, so at least two paces are used; "full" is reached only if
        // work remains for a third call.
        if (out.find("pendingPhotos")->as_u64() == 0 && round > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(out.find("pendingPhotos")->as_u64(), 0U);
    // A lower bound, since the detector may add faces beyond the two named ones.
    EXPECT_GE(out.find("indexedFaces")->as_u64(), 2U);
    EXPECT_EQ(run(s, "faces.index", R"({"budgetMs":0})").find("pendingPhotos")->as_u64(), 0U);  // also saves
    EXPECT_TRUE(fs::exists(tmp.path / "lib.vmlx" / ("face-embeddings-" + model + ".bin")));
    EXPECT_EQ(listing(photos), files);

    // Both Curies under one name, in one step, and back.
    const std::string faces =
        fmt::format(R"([{{"photo":{0},"index":{1}}},{{"photo":{0},"index":{2}}}])", id, curies[0], curies[1]);
    // With photo id 7 and positions 0 and 1, the list reads
    // [{"photo":7,"index":0},{"photo":7,"index":1}]. Both faces share a photo, hence two named but
    // one photo.
    EXPECT_EQ(json::to_string(run(s, "faces.nameFaces", R"({"name":"The Curies","faces":)" + faces + "}")),
              R"({"name":"The Curies","named":2,"photos":1})");
    EXPECT_EQ(s.undo().size(), steps + 2);
    // The lookup ignores case, and total counts faces: two here, from a single photo.
    json::Value person = run(s, "faces.person", R"({"name":"the curies"})");
    EXPECT_EQ(person.find("total")->as_u64(), 2U);
    EXPECT_TRUE(person.find("ready")->as_bool());
    run(s, "faces.setName", fmt::format(R"({{"id":{},"index":{},"name":"Marie Curie"}})", id, curies[0]));
    run(s, "faces.setName", fmt::format(R"({{"id":{},"index":{},"name":"Pierre Curie"}})", id, curies[1]));
    EXPECT_EQ(s.undo().size(), steps + 4);
    EXPECT_EQ(regions()[curies[0]].name, "Marie Curie");
    EXPECT_EQ(run(s, "faces.person", R"({"name":"PIERRE CURIE"})").find("name")->as_string(), "Pierre Curie");
    const json::Value unnamed = run(s, "faces.unnamed", "{}");
    EXPECT_TRUE(unnamed.find("ready")->as_bool());
    // Detected faces may rightly be listed here, even from the same photo, so a face is matched by
    // photo and index together.
    for (const auto& f : unnamed.find("faces")->as_array())
        EXPECT_FALSE(f.find("photo")->as_u64() == portrait->value &&
                     (f.find("index")->as_u64() == curies[0] || f.find("index")->as_u64() == curies[1]));
    EXPECT_EQ(listing(photos), files);
}

}  // namespace
