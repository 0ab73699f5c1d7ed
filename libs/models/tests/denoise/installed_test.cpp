// The denoise models installed in a folder: only valid model folders whose manifest names the folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <models/denoise/installed.hpp>
#include <string>

#include "model_folders.hpp"

namespace vm::models::denoise {
namespace {

namespace fs = std::filesystem;
using test_models::add_model;
using test_models::ListedFolder;
using test_models::manifest_text;
using test_models::put_listed;

// Three folders count as models. The others fall out for their name, a manifest with another id, a
// missing network file, a manifest that is not JSON, or for being no folder at all.
TEST(DenoiseInstalled, InstalledModelsListing) {
    ListedFolder dir;
    add_model(dir.path, "b", "b");
    add_model(dir.path, "ab", "ab");
    add_model(dir.path, "a-1", "a-1");
    add_model(dir.path, "Upper", "upper");
    add_model(dir.path, "with blank", "with blank");
    add_model(dir.path, "other", "different");
    put_listed(dir.path / "nomodel" / "denoise-model.json", manifest_text("nomodel"));
    put_listed(dir.path / "badjson" / "model.onnx", "x");
    put_listed(dir.path / "badjson" / "denoise-model.json", "{");
    put_listed(dir.path / "plainfile", "x");
    put_listed(dir.path / "b" / "installed.json", R"({"from":"file"})");
    // Blanks followed by 1 are valid JSON, so the record can only be dropped for its length of
    // 8194 bytes.
    put_listed(dir.path / "ab" / "installed.json", std::string(8193, ' ') + "1");
    put_listed(dir.path / "a-1" / "installed.json", "not json");

    const auto list = installed_models(dir.path);
    // Stops the test on a wrong count, since the lines below index the list.
    ASSERT_EQ(list.size(), 3u);
    // Sorted by id and not by the order of creation: `-` comes before `b` in byte order, so a-1
    // precedes ab.
    EXPECT_EQ(list[0].manifest.id, "a-1");
    EXPECT_EQ(list[1].manifest.id, "ab");
    EXPECT_EQ(list[2].manifest.id, "b");
    EXPECT_EQ(list[2].model_file, dir.path / "b" / "model.onnx");
    // An unreadable or overlong record leaves a null value and does not cost the model its place
    // in the list.
    EXPECT_TRUE(list[0].install_record.is_null());
    EXPECT_TRUE(list[1].install_record.is_null());
    ASSERT_TRUE(list[2].install_record.is_object());
    EXPECT_EQ(list[2].install_record.find("from")->as_string(), "file");

    EXPECT_EQ(find_installed(dir.path, "ab")->manifest.id, "ab");
    // The folder exists, but its manifest names `different`, so a lookup by the folder's name
    // finds nothing.
    EXPECT_EQ(find_installed(dir.path, "other"), std::nullopt);
    EXPECT_TRUE(installed_models(dir.path / "missing").empty());
}

}  // namespace
}  // namespace vm::models::denoise
