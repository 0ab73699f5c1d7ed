#pragma once
// Where a photo's pixels come from and at which size: a decoded source already in memory, a demo scene,
// a smart preview, or the original file with an optional smart preview to fall back on. A reference is a
// value: made by the media cache on the UI thread, moved into a render job, consumed by `load_source` on any
// thread.
#include <base/expected.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <preview/decode.hpp>
#include <preview/decoded_source.hpp>
#include <preview/denoised_picture.hpp>
#include <scenes/scene.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::preview {

// A function of (path, long-edge limit) giving a picture and its facts, or an error text.
using SourceLoader = std::function<files::LoadResult(std::string_view path, std::uint64_t limit)>;
// The same with the denoised picture a `DenoiseSpec` names beside the picture when it can be read.
using PairLoader =
    std::function<files::LoadResult(std::string_view path, std::uint64_t limit, const DenoiseSpec& spec)>;

// A function of (path, long-edge limits) giving the picture and facts at each limit, in order, from one
// read of the file.
using SizesLoader = std::function<std::vector<files::LoadResult>(std::string_view path,
                                                                 std::span<const std::uint64_t> limits)>;

// A function of (scene, long edge) giving the scene painted at that size (the engine installs one that
// shares painted scenes between callers).
using ScenePainter = std::function<SharedRgbF(const scenes::Scene& scene, std::uint64_t long_edge)>;

struct SourceRef {
    struct Memory {
        DecodedSource source;
    };
    struct Demo {
        std::shared_ptr<const scenes::Scene> scene;
        std::uint64_t size = 0;  // long edge
        std::shared_ptr<const ScenePainter> painter;
    };
    struct Smart {
        std::string path;
    };
    // The photo's denoised picture and the loader that reads it with the original.
    struct Denoise {
        DenoiseSpec spec;
        std::shared_ptr<const PairLoader> loader;
    };
    struct File {
        std::string path;
        std::optional<std::string> smart;  // smart preview to fall back on
        std::optional<Denoise> denoise;
        std::uint64_t limit = files::kNoLimit;
        std::shared_ptr<const SourceLoader> loader;
        // Loads the file at several limits at once for jobs that share one read (`share_decode`).
        std::shared_ptr<const SizesLoader> sizes_loader = nullptr;
    };
    std::variant<Memory, Demo, Smart, File> value;
};

// The decoded source, or an error text: "no decoder available for {path}" (a demo scene without a
// painter: "demo:{scene}"), the loader's, the readiness check's or the smart preview's own text, "the
// cached AI Denoise picture could not be read; clear the denoise cache and retry" when a checked denoised
// picture did not load, or "{original's text}; smart preview: {smart preview's text}". A file whose
// denoised picture has a readiness check never falls back to its smart preview.
base::expected<DecodedSource, std::string> load_source(const SourceRef& ref);

// The decoded source of a loader's picture and facts, as `load_source` makes it from a file.
DecodedSource decoded_source(files::Loaded loaded);

}  // namespace vm::preview
