#pragma once
// Test folders of denoise models: a fresh temporary folder and model folders written into it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace denoise_test {

// A fresh folder under the test temporary folder, removed at the end.
struct Folder {
    std::filesystem::path path;
    Folder() {
        static std::atomic<int> counter{0};
        path = std::filesystem::path(testing::TempDir()) /
               ("denoise_engine_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A valid manifest text for `id` with tile 64.
inline std::string manifest_text(std::string_view id) {
    return std::string(R"({"id":")") + std::string(id) +
           R"(","name":"N","version":"1","domain":"bayerToRgb","tile":64,"overlap":16,"gain":{"kind":"none"}})";
}

// A model folder `folder` in `dir` whose manifest names `id`.
inline void add_model(const std::filesystem::path& dir, std::string_view folder, std::string_view id,
                      std::string_view model_bytes = "onnx") {
    write_file(dir / folder / "model.onnx", model_bytes);
    write_file(dir / folder / "denoise-model.json", manifest_text(id));
}

}  // namespace denoise_test
