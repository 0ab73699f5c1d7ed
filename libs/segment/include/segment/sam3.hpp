#pragma once
// The front of the segmentation model: the model folder, the checkpoint shared by its networks, the
// vision backbone built at load, and the encoding of a picture into the backbone's feature map.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <segment/config.hpp>
#include <segment/vit.hpp>
#include <segment/weights.hpp>
#include <span>

namespace vm::segment {

// "model.safetensors", "vocab.json" and "merges.txt" all present as regular files.
bool is_model_dir(const std::filesystem::path& folder);

// One picture's features.
struct Encoded {
    Tensor backbone;  // (1, width, grid, grid)
};

class Sam3 {
  public:
    // Opens the checkpoint of a model folder and builds the backbone.
    static Result<Sam3> load(const std::filesystem::path& folder, const Sam3Config& config = {});

    // 8-bit RGB pixels (3 a pixel, rows top to bottom) resampled to the model input and encoded.
    Result<Encoded> encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height) const;
    // A prepared model input (1, 3, image, image).
    Result<Encoded> encode_pixels(const Tensor& input) const;

    const Sam3Config& config() const noexcept { return config_; }
    // A root weight scope over the shared checkpoint.
    nn::Scope vb(std::string prefix) const { return nn::Scope(Backend(weights_), std::move(prefix)); }

  private:
    Sam3Config config_;
    std::filesystem::path dir_;
    std::shared_ptr<const Weights> weights_;
    std::shared_ptr<const Vit> vit_;
};

}  // namespace vm::segment
