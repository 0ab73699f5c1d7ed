#pragma once
// The front of the segmentation model: the model folder, the checkpoint shared by its networks, the
// vision backbone built at load, and the encoding of a picture into the backbone's feature map.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <segment/config.hpp>
#include <segment/detector.hpp>
#include <segment/neck.hpp>
#include <segment/tokenizer.hpp>
#include <segment/tracker.hpp>
#include <segment/vit.hpp>
#include <segment/weights.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::segment {

// "model.safetensors", "vocab.json" and "merges.txt" all present as regular files.
bool is_model_dir(const std::filesystem::path& folder);

// The published sizes with the widths the checkpoint's tensors have (backbone, perceptrons, neck, text,
// queries) and head counts that keep the published head widths; a width whose tensor is absent stays.
Sam3Config checkpoint_config(const Weights& weights);

// One picture's features: the backbone's map, and the detector's and the click decoder's features once
// a prompt has needed them.
struct Encoded {
    Tensor backbone;  // (1, width, grid, grid)
    std::optional<detector::Features> detector;
    std::optional<tracker::Features> tracker;
};

// The mask logits of a prompt (mask side², row by row) and its score.
using Scored = std::pair<std::vector<float>, float>;

class Sam3 {
  public:
    // Opens the checkpoint of a model folder and builds the backbone, with the sizes given or, without
    // them, those of `checkpoint_config`.
    static Result<Sam3> load(const std::filesystem::path& folder,
                             const std::optional<Sam3Config>& config = {});

    // 8-bit RGB pixels (3 a pixel, rows top to bottom) resampled to the model input and encoded.
    Result<Encoded> encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height) const;
    // A prepared model input (1, 3, image, image).
    Result<Encoded> encode_pixels(const Tensor& input) const;

    // The click features of the picture, unless it has them (the click parts are built on first use).
    Result<void> prepare_clicks(Encoded& encoded);
    // The logits of the clicks' object and the score quality × sigmoid(object score); one click asks for
    // the best of the decoder's alternative masks.
    Result<Scored> segment_clicks(Encoded& encoded, std::span<const tracker::Click> clicks);
    // The merged logits of the queries that match the text above the threshold, and the best score;
    // nothing when none does. The text parts are built on first use.
    Result<std::optional<Scored>> segment_text(Encoded& encoded, std::string_view text, float threshold);

    const Sam3Config& config() const noexcept { return config_; }
    // A root weight scope over the shared checkpoint.
    nn::Scope vb(std::string prefix) const { return nn::Scope(Backend(weights_), std::move(prefix)); }

  private:
    // Each part is built when first needed; a failed build leaves it absent for the next prompt to retry.
    Result<void> tracker_parts();
    Result<void> detector_parts();

    Sam3Config config_;
    std::filesystem::path dir_;
    std::shared_ptr<const Weights> weights_;
    std::shared_ptr<const Vit> vit_;
    std::shared_ptr<const Neck> tracker_neck_;
    std::shared_ptr<const tracker::Tracker> tracker_;
    std::shared_ptr<const detector::Detector> detector_;
    std::shared_ptr<const Tokenizer> tokenizer_;
};

namespace remote {
// The text cut at ";" and "," into trimmed phrases, each segmented with the threshold 0.5, the grids merged
// cell by cell by the larger value (a NaN loses to a number); nothing when no phrase found anything.
// A failure comes back as its text.
base::expected<std::optional<std::vector<float>>, std::string> text_logits(Sam3& model, Encoded& encoded,
                                                                           std::string_view text);
}  // namespace remote

}  // namespace vm::segment
