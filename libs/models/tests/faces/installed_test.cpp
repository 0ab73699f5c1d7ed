// The face models installed in a folder: only valid model folders whose manifest names the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <faces/known.hpp>
#include <faces/manifest.hpp>
#include <models/faces/installed.hpp>
#include <string>

#include "face_folder.hpp"

namespace vm::models::faces {
namespace {

using test_models::FaceFolder;
using test_models::put;

// One model looked up by its id is the model the listing shows under that id, or none when the listing
// has none.
TEST(FaceModelsInstalled, OneInstalledModelIsTheListedOne) {
    FaceFolder dir;
    const auto models = dir.path / "models";
    const auto folder = [&](const std::string& name, const std::string& id, bool model_file) {
        vm::faces::ModelManifest m = vm::faces::known::yunet();
        m.id = id;
        put(models / name / "face-model.json", vm::faces::manifest::write(m));
        if (model_file) put(models / name / "model.onnx", "x");
    };
    folder("good", "good", true);
    folder("no-model", "no-model", false);
    folder("other-id", "another", true);
    folder("Upper", "Upper", true);
    put(models / "plain-file", "x");
    const auto listed = installed_models(models);
    ASSERT_EQ(listed.size(), 1U);
    for (const std::string id :
         {"good", "no-model", "other-id", "another", "Upper", "plain-file", "..", "", "good/", "missing"}) {
        SCOPED_TRACE(id);
        const auto one = installed_manifest(models, id);
        const auto it = std::find_if(listed.begin(), listed.end(),
                                     [&](const InstalledModel& m) { return m.manifest.id == id; });
        ASSERT_EQ(one.has_value(), it != listed.end());
        if (one) {
            EXPECT_EQ(vm::faces::manifest::write(*one), vm::faces::manifest::write(it->manifest));
        }
    }
    EXPECT_TRUE(installed_models(dir.path / "missing").empty());
}

}  // namespace
}  // namespace vm::models::faces
