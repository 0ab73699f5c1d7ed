/*
 * Runs the segmentation model in stages and loads its networks as they are needed. load opens the
 * checkpoint and builds only the image backbone; encode runs a picture through it and returns an
 * Encoded, to which the click and text paths later add their own features. One Encoded can
 * therefore serve many prompts at the cost of one backbone pass. text_logits builds on
 * segment_text to answer a list of phrases with one combined grid. The late loading and the
 * feature cache are written without a lock, so calls sharing a model or an Encoded must not
 * overlap.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <cmath>
#include <models/installed.hpp>
#include <segment/preprocess.hpp>
#include <segment/sam3.hpp>

#include "try.hpp"

namespace vm::segment {

namespace {
constexpr const char* kBackbonePrefix = "detector_model.vision_encoder.backbone";
constexpr const char* kDetectorPrefix = "detector_model";
constexpr const char* kTrackerNeckPrefix = "tracker_neck";
constexpr const char* kTrackerPrefix = "tracker_model";
constexpr std::size_t kPictureColours = 3;
constexpr std::size_t kClickLevels = 3;
constexpr float kPhraseThreshold = 0.5f;

// The published head widths of the networks.
constexpr std::size_t kBackboneHeadWidth = 64;
constexpr std::size_t kTextHeadWidth = 64;
constexpr std::size_t kNeckHeadWidth = 32;

// Dimension 0 of a tensor of the checkpoint, or the fallback when it is absent.
std::size_t rows_of(const Weights& w, std::string_view name, std::size_t fallback) {
    const Entry* e = w.find(name);
    // A tensor without dimensions or with a first dimension of 0 takes the fallback too, so a size
    // of 0 is never read from the checkpoint.
    return e && !e->shape.empty() && e->shape[0] > 0 ? e->shape[0] : fallback;
}
}  // namespace

bool is_model_dir(const std::filesystem::path& folder) {
    return models::holds_files(models::kSegment, folder);
}

// Reads the sizes off the weights: dimension 0 of a linear layer's weight is its output width.
// Sizes not found keep the defaults of Sam3Config. Head counts are not stored as a shape, so they
// follow from the widths.
Sam3Config checkpoint_config(const Weights& w) {
    Sam3Config c;
    const std::string backbone = kBackbonePrefix;
    c.width = rows_of(w, backbone + ".embeddings.patch_embeddings.projection.weight", c.width);
    c.mlp = rows_of(w, backbone + ".layers.0.mlp.fc1.weight", c.mlp);
    // A width of 1024 gives 16 heads; the lower bound of 1 covers widths below one head.
    c.heads = std::max<std::size_t>(c.width / kBackboneHeadWidth, 1);
    // The tracker's neck is asked first, then the detector's, then the default. This must come
    // before detector_heads, which is derived from it: 256 / 32 = 8.
    c.neck_width =
        rows_of(w, "tracker_neck.fpn_layers.2.proj1.weight",
                rows_of(w, "detector_model.vision_encoder.neck.fpn_layers.2.proj1.weight", c.neck_width));
    const std::string text = "detector_model.text_encoder.text_model";
    c.text_width = rows_of(w, text + ".final_layer_norm.weight", c.text_width);
    c.text_mlp = rows_of(w, text + ".encoder.layers.0.mlp.fc1.weight", c.text_mlp);
    c.text_heads = std::max<std::size_t>(c.text_width / kTextHeadWidth, 1);
    c.detector_mlp = rows_of(w, "detector_model.detr_encoder.layers.0.mlp.fc1.weight", c.detector_mlp);
    c.detector_heads = std::max<std::size_t>(c.neck_width / kNeckHeadWidth, 1);
    c.tracker_mlp =
        rows_of(w, "tracker_model.mask_decoder.transformer.layers.0.mlp.proj_in.weight", c.tracker_mlp);
    c.tracker_heads = c.detector_heads;
    c.queries = rows_of(w, "detector_model.detr_decoder.query_embed.weight", c.queries);
    return c;
}

Result<Sam3> Sam3::load(const std::filesystem::path& folder, const std::optional<Sam3Config>& config) {
    if (!is_model_dir(folder)) return fail(Error::not_found(folder.string()));
    VM_SEGMENT_TRY(weights, Weights::open(folder / "model.safetensors"));
    Sam3 model;
    // A config passed in is used whole, not mixed with sizes from the checkpoint. The checkpoint
    // is read here, before the weights are moved into the model below.
    model.config_ = config ? *config : checkpoint_config(**weights);
    model.dir_ = folder;
    model.weights_ = std::move(*weights);
    VM_SEGMENT_TRY(vit, Vit::load(model.vb(kBackbonePrefix), model.config_));
    model.vit_ = std::make_shared<const Vit>(std::move(*vit));
    return model;
}

Result<Encoded> Sam3::encode(std::span<const std::uint8_t> rgb, std::size_t width, std::size_t height) const {
    // The planes come out one colour after another, which is the order the shape {1, 3, image,
    // image} needs.
    VM_SEGMENT_TRY(planes, mask::preprocess(rgb, width, height, config_.image));
    VM_SEGMENT_TRY(
        input, Tensor::from_values({1, kPictureColours, config_.image, config_.image}, std::move(*planes)));
    return encode_pixels(*input);
}

Result<Encoded> Sam3::encode_pixels(const Tensor& input) const {
    VM_SEGMENT_TRY(features, vit_->forward(input));
    // The features of both prompt paths start out empty; prepare_clicks and segment_text fill them
    // on first use.
    return Encoded{std::move(*features), std::nullopt, std::nullopt};
}

// Loads what is still missing. If the tracker fails after the neck was loaded, the neck stays and
// a later call tries only the tracker again.
Result<void> Sam3::tracker_parts() {
    if (!tracker_neck_) {
        VM_SEGMENT_TRY(neck, Neck::load(vb(kTrackerNeckPrefix), config_));
        tracker_neck_ = std::make_shared<const Neck>(std::move(*neck));
    }
    if (!tracker_) {
        VM_SEGMENT_TRY(tracker, tracker::Tracker::load(vb(kTrackerPrefix), config_));
        tracker_ = std::make_shared<const tracker::Tracker>(std::move(*tracker));
    }
    return {};
}

Result<void> Sam3::detector_parts() {
    if (!detector_) {
        VM_SEGMENT_TRY(detector, detector::Detector::load(vb(kDetectorPrefix), config_));
        detector_ = std::make_shared<const detector::Detector>(std::move(*detector));
    }
    if (!tokenizer_) {
        VM_SEGMENT_TRY(tokenizer, Tokenizer::load(dir_));
        tokenizer_ = std::make_shared<const Tokenizer>(std::move(*tokenizer));
    }
    return {};
}

Result<void> Sam3::prepare_clicks(Encoded& encoded) {
    // Comes before the test for cached features, because segment_clicks uses tracker_ even when
    // the Encoded already has them.
    VM_SEGMENT_TRY(parts, tracker_parts());
    if (encoded.tracker) return {};
    VM_SEGMENT_TRY(levels, tracker_neck_->forward(encoded.backbone, kClickLevels));
    VM_SEGMENT_TRY(features, tracker_->features(*levels));
    encoded.tracker = std::move(*features);
    return {};
}

Result<Scored> Sam3::segment_clicks(Encoded& encoded, std::span<const tracker::Click> clicks) {
    // Refused before anything is loaded or computed.
    if (clicks.empty()) return fail(Error::model("no clicks"));
    VM_SEGMENT_TRY(prepared, prepare_clicks(encoded));
    VM_SEGMENT_TRY(p, tracker_->predict(*encoded.tracker, clicks, clicks.size() == 1));
    // The sigmoid turns the object score into a factor between 0 and 1 that scales the iou: 0.9
    // with an object score of 0 gives 0.45.
    const float score = p->iou * (1.0f / (1.0f + std::exp(-p->object_score)));
    return Scored{std::move(p->logits), score};
}

Result<std::optional<Scored>> Sam3::segment_text(Encoded& encoded, std::string_view text, float threshold) {
    VM_SEGMENT_TRY(parts, detector_parts());
    // Computed for the first phrase and reused for later ones on the same picture, since these
    // features do not depend on the text.
    if (!encoded.detector) {
        VM_SEGMENT_TRY(features, detector_->features(encoded.backbone));
        encoded.detector = std::move(*features);
    }
    const Tokens tokens = tokenizer_->encode(text);
    VM_SEGMENT_TRY(out, detector_->predict(*encoded.detector, tokens.ids, tokens.valid));
    auto merged = detector::merge(*out, threshold);
    // Nothing found is a success with an empty optional, so callers can tell it from a failure.
    if (!merged) return std::optional<Scored>();
    return std::optional<Scored>(Scored{std::move(merged->first), merged->second});
}

namespace remote {

// Splits the text at semicolons and commas, segments the phrases one by one and joins their grids
// cell by cell. The result is empty if no phrase finds anything or all pieces are blank; the first
// failing phrase ends the whole call.
base::expected<std::optional<std::vector<float>>, std::string> text_logits(Sam3& model, Encoded& encoded,
                                                                           std::string_view text) {
    std::optional<std::vector<float>> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";,", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view phrase = base::trim_ascii(text.substr(start, end - start));
        // Moved on before the continue statements, so skipped phrases also advance. After the last
        // piece start is one past the size, which ends the loop.
        start = end + 1;
        if (phrase.empty()) continue;
        auto found = model.segment_text(encoded, phrase, kPhraseThreshold);
        if (!found) return base::unexpected(found.error().text());
        if (!*found) continue;
        std::vector<float>& grid = (*found)->first;
        if (!result) {
            result = std::move(grid);
            continue;
        }
        const std::size_t n = std::min(result->size(), grid.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Keeps the larger value, so a cell belongs to the union of the phrases: {1.5, -2} and
            // {-1, 3} give {1.5, 3}. Comparisons with NaN are false, so a NaN already in the
            // result needs its own test to be replaced, while one in grid never displaces a
            // number.
            if (std::isnan((*result)[i]) || grid[i] > (*result)[i]) (*result)[i] = grid[i];
        }
    }
    return result;
}

}  // namespace remote

}  // namespace vm::segment
