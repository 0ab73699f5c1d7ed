// Removing a model: only a folder named by a valid id and holding the kind's manifest goes, whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <models/remove.hpp>
#include <string>

#include "plain_id.hpp"

namespace vm::models {
namespace {

namespace fs = std::filesystem;

using testing::plain_id;

// Makes a small non-empty file and its parent folders; the content does not matter, as removal
// goes by the files' presence.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(RemoveModel, RemovesOnlyAnInstalledModelOfItsKind) {
    std::string pattern = (fs::temp_directory_path() / "vm-models-remove-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path dir = root / "models";
    touch(dir / "face1" / kFaces.manifest_file);
    touch(dir / "face1" / kFaces.model_file);
    touch(dir / "face1" / kFaces.record_file);
    touch(dir / "denoise1" / kDenoise.manifest_file);            // another kind's model
    touch(dir / "bare" / kFaces.model_file);                     // no manifest
    fs::create_directories(dir / "odd" / kFaces.manifest_file);  // a folder where the manifest would be
    // This folder holds a proper face manifest, so "../outside" can be refused only for its id.
    touch(root / "outside" / kFaces.manifest_file);              // beside the models folder
    struct Case {
        const char* id;
        bool removed;
        const char* refusal;
    };
    // The rows run in order on the same folder, and the second needs the first to have removed
    // face1. An id that fails plain_id, as "../outside" does at its first dot, gets a different
    // refusal from a valid id with no model.
    const Case cases[] = {
        {"face1", true, ""},
        {"face1", false, "that model is not installed"},  // gone already
        {"denoise1", false, "that model is not installed"},
        {"bare", false, "that model is not installed"},
        {"odd", false, "that model is not installed"},
        {"missing", false, "that model is not installed"},
        {"../outside", false, "not a model id"},
        {"", false, "not a model id"},
        {"/", false, "not a model id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto removed = remove_model(kFaces, dir, c.id, &plain_id);
        // Stops on a mismatch, so the error is read only when the removal failed as expected.
        ASSERT_EQ(removed.has_value(), c.removed);
        if (!removed) {
            EXPECT_TRUE(removed.error().refused);
            EXPECT_EQ(removed.error().text, c.refusal);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "face1"));
    // A refused removal must leave the folder in place, even one that is no complete face model.
    for (const char* kept : {"denoise1", "bare", "odd"}) EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_TRUE(fs::exists(root / "outside" / kFaces.manifest_file));
    fs::remove_all(root);
}

}  // namespace
}  // namespace vm::models
