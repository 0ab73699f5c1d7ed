#pragma once
// Denoise model folders for the tests: a fresh folder, and model folders in it named by their manifests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vm::models::denoise::test_models {

namespace fs = std::filesystem;

// A fresh folder under the test temporary folder, removed at the end.
struct ListedFolder {
    fs::path path;
    ListedFolder() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-denoise-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ListedFolder() { fs::remove_all(path); }
};

inline void put_listed(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A valid manifest text for `id` with tile 64.
inline std::string manifest_text(std::string_view id) {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","name":"N","version":"1","domain":"bayerToRgb","tile":64,"overlap":16,"gain":{"kind":"none"}})";
}

// A model folder `folder` in `dir` whose manifest names `id`.
inline void add_model(const fs::path& dir, std::string_view folder, std::string_view id) {
    put_listed(dir / folder / "model.onnx", "onnx");
    put_listed(dir / folder / "denoise-model.json", manifest_text(id));
}

}  // namespace vm::models::denoise::test_models
