#pragma once
// A fresh face-model folder for the tests, removed at the end, and files put in it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vm::models::faces::test_models {

namespace fs = std::filesystem;

struct FaceFolder {
    fs::path path;
    FaceFolder() {
        std::string pattern = (fs::temp_directory_path() / "vm-models-faces-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~FaceFolder() { fs::remove_all(path); }
    FaceFolder(const FaceFolder&) = delete;
    FaceFolder& operator=(const FaceFolder&) = delete;
};

// Writes `bytes` to `path`, its folders made.
inline void put(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vm::models::faces::test_models
