#pragma once
// The segmentation model as the AI-mask worker uses it: a loader that opens the model folder, and the
// loaded model's three operations (encode a picture, select from clicks, select from a description).
// The worker holds a loaded model on its own thread only.

#include <base/expected.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::segment {

// The model answers with a square grid of logits of this side.
inline constexpr std::uint32_t kGridSide = 288;
inline constexpr std::size_t kGridCells = std::size_t{kGridSide} * kGridSide;

// A click as the model takes it: normalised to the encoded picture, true for a point on the object.
struct ModelClick {
    float x = 0.0f;
    float y = 0.0f;
    bool positive = true;
    bool operator==(const ModelClick&) const = default;
};

// A picture's features as the model computed them (click-prompt features included); opaque here.
struct Encoding {
    virtual ~Encoding() = default;
};

using Logits = std::vector<float>;

class Model {
  public:
    virtual ~Model() = default;
    // The features of a picture of RGB bytes (3 per pixel, rows top to bottom).
    virtual base::expected<std::unique_ptr<Encoding>, std::string> encode(std::span<const std::uint8_t> rgb,
                                                                          std::uint32_t width,
                                                                          std::uint32_t height) = 0;
    // kGridCells logits of the object the clicks select.
    virtual base::expected<Logits, std::string> clicks(const Encoding& encoded,
                                                       std::span<const ModelClick> clicks) = 0;
    // kGridCells logits of what the text names; nothing when nothing matches.
    virtual base::expected<std::optional<Logits>, std::string> text(const Encoding& encoded,
                                                                    std::string_view text) = 0;
};

// Opens the model in a folder.
using Loader =
    std::function<base::expected<std::unique_ptr<Model>, std::string>(const std::filesystem::path& folder)>;

// The loader of this build: the segmentation model on the processor.
Loader builtin_loader();

}  // namespace vm::engine::segment
