#pragma once
// The recognition model runtime: a face-recognition network loaded against its manifest, turning an
// aligned face crop into a unit-length embedding, and the self-test that tells whether a model works.
// An embedder never changes once loaded; `embed` may run on several threads at once.
#include <base/expected.hpp>
#include <cstdint>
#include <faces/manifest.hpp>
#include <json/value.hpp>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vm::faces::net {
class Net;
}  // namespace vm::faces::net

namespace vm::faces::runtime {

struct RuntimeError {
    enum class Kind : std::uint8_t {
        Load,   // the model or its manifest cannot be used
        Run,    // running the model failed or gave an unusable result
        Input,  // the caller's face picture does not fit the model
    };
    Kind kind = Kind::Load;
    std::string message;

    // "the model could not be loaded: {}", "the model failed while running: {}", or the message alone.
    std::string text() const;
    bool operator==(const RuntimeError&) const = default;
};

template <class T>
using Result = vm::expected<T, RuntimeError>;

struct SelfTest {
    std::vector<std::pair<std::string, bool>> checks;  // each check's sentence and whether it passed
    double load_ms = 0.0;
    double embed_ms = 0.0;  // the median of the timed embeddings
    std::uint32_t dimension = 0;
    bool ok = true;

    // {"checks": [[text, passed], …], "dimension", "embedMs", "loadMs", "ok"}.
    json::Value to_json() const;
};

class Embedder {
  public:
    // Reads and checks the model file against the manifest (files over 512 MiB are refused before
    // anything is allocated).
    static Result<Embedder> load(const std::string& path, const ModelManifest& manifest);

    // The unit-length embedding of a W × H RGB crop.
    Result<std::vector<float>> embed(std::span<const std::uint8_t> crop) const;

    // Two noise pictures and a gradient: runs, repeats, and tells pictures apart.
    SelfTest self_test() const;

    const ModelManifest& manifest() const { return manifest_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t dim() const { return dim_; }
    double load_ms() const { return load_ms_; }

  private:
    Embedder() = default;
    ModelManifest manifest_;
    std::shared_ptr<const net::Net> net_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::uint32_t dim_ = 0;
    double load_ms_ = 0.0;
};

}  // namespace vm::faces::runtime
