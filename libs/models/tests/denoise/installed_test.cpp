// The denoise models installed in a folder: only valid model folders whose manifest names the folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <models/denoise/installed.hpp>
#include <string>
#include <string_view>

namespace vm::models::denoise {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test temporary folder, removed at the end.
struct ListedFolder {
    fs::path path;
    ListedFolder() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-denoise-installed-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ListedFolder() { fs::remove_all(path); }
};

void put_listed(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A valid manifest text for `id` with tile 64.
std::string manifest_text(std::string_view id) {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","name":"N","version":"1","domain":"bayerToRgb","tile":64,"overlap":16,"gain":{"kind":"none"}})";
}

// A model folder `folder` in `dir` whose manifest names `id`.
void add_model(const fs::path& dir, std::string_view folder, std::string_view id) {
    put_listed(dir / folder / "model.onnx", "onnx");
    put_listed(dir / folder / "denoise-model.json", manifest_text(id));
}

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
    put_listed(dir.path / "ab" / "installed.json", std::string(8193, ' ') + "1");
    put_listed(dir.path / "a-1" / "installed.json", "not json");

    const auto list = installed_models(dir.path);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].manifest.id, "a-1");
    EXPECT_EQ(list[1].manifest.id, "ab");
    EXPECT_EQ(list[2].manifest.id, "b");
    EXPECT_EQ(list[2].model_file, dir.path / "b" / "model.onnx");
    EXPECT_TRUE(list[0].install_record.is_null());
    EXPECT_TRUE(list[1].install_record.is_null());
    ASSERT_TRUE(list[2].install_record.is_object());
    EXPECT_EQ(list[2].install_record.find("from")->as_string(), "file");

    EXPECT_EQ(find_installed(dir.path, "ab")->manifest.id, "ab");
    EXPECT_EQ(find_installed(dir.path, "other"), std::nullopt);
    EXPECT_TRUE(installed_models(dir.path / "missing").empty());
}

}  // namespace
}  // namespace vm::models::denoise
