#pragma once
// The self-test a face model passes before it is installed or when asked: a recognition model is loaded
// and checked by its runtime, a detector is built and run once on a black picture.

#include <base/expected.hpp>
#include <cstdint>
#include <faces/manifest.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <string>

namespace vm::faces::runtime {
class Embedder;
}

namespace vm::models::faces {

// The largest detector read whole, in bytes (8 MiB).
inline constexpr std::uint64_t kDetectorCap = 8'388'608;

// The self-test's JSON and, for a recognition model, the embedder it loaded.
struct Tested {
    json::Value report;
    std::shared_ptr<const vm::faces::runtime::Embedder> embedder;
};

// Loads the model file `model` as its manifest describes it and tests it; the error says why the model
// cannot be used.
base::expected<Tested, std::string> load_and_test(const std::filesystem::path& model,
                                                  const vm::faces::ModelManifest& manifest);
// The self-test's JSON alone.
base::expected<json::Value, std::string> self_test(const std::filesystem::path& model,
                                                   const vm::faces::ModelManifest& manifest);

}  // namespace vm::models::faces
