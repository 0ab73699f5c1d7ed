#include <segment/preprocess.hpp>
#include <segment/sam3.hpp>

#include "try.hpp"

namespace vm::segment {

namespace {
constexpr const char* kModelFiles[] = {"model.safetensors", "vocab.json", "merges.txt"};
constexpr const char* kBackbonePrefix = "detector_model.vision_encoder.backbone";
constexpr std::size_t kColours = 3;
}  // namespace

bool is_model_dir(const std::filesystem::path& folder) {
    for (const char* name : kModelFiles) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / name, ec)) return false;
    }
    return true;
}

Result<Sam3> Sam3::load(const std::filesystem::path& folder, const Sam3Config& config) {
    if (!is_model_dir(folder)) return fail(Error::not_found(folder.string()));
    VM_SEGMENT_TRY(weights, Weights::open(folder / "model.safetensors"));
    Sam3 model;
    model.config_ = config;
    model.dir_ = folder;
    model.weights_ = std::move(*weights);
    VM_SEGMENT_TRY(vit, Vit::load(model.vb(kBackbonePrefix), config));
    model.vit_ = std::make_shared<const Vit>(std::move(*vit));
    return model;
}

Result<Encoded> Sam3::encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height) const {
    VM_SEGMENT_TRY(planes, mask::preprocess(rgb, width, height, config_.image));
    VM_SEGMENT_TRY(input,
                   Tensor::from_values({1, kColours, config_.image, config_.image}, std::move(*planes)));
    return encode_pixels(*input);
}

Result<Encoded> Sam3::encode_pixels(const Tensor& input) const {
    VM_SEGMENT_TRY(features, vit_->forward(input));
    return Encoded{std::move(*features)};
}

}  // namespace vm::segment
