#pragma once
// The checkpoint names and shapes of the segmentation model's networks, in the order the model reads
// them, written out from the published tables for tests (independently of the loaders).

#include <checkpoint_writer.hpp>
#include <segment/config.hpp>
#include <string>
#include <vector>

namespace vm::segment::testing {

// The published geometry (1008 input, 72 × 72 grid, every layer, 288 × 288 masks) with narrow widths whose
// head counts follow from the published head widths, as `checkpoint_config` reads them: a model that gives
// the real mask grid in seconds.
Sam3Config narrow();

// The vision backbone under its prefix ("detector_model.vision_encoder.backbone" in the model).
std::vector<TensorSpec> backbone_tensors(const Sam3Config& c, const std::string& prefix);

// A feature neck under its prefix ("tracker_neck", or "detector_model.vision_encoder.neck").
std::vector<TensorSpec> neck_tensors(const Sam3Config& c, const std::string& prefix);

// The text encoder under its prefix ("detector_model.text_encoder.text_model" in the model).
std::vector<TensorSpec> text_encoder_tensors(const Sam3Config& c, const std::string& prefix);

// The detector with its neck, text encoder and heads under its prefix ("detector_model").
std::vector<TensorSpec> detector_tensors(const Sam3Config& c, const std::string& prefix);

// The click decoder under its prefix ("tracker_model").
std::vector<TensorSpec> tracker_tensors(const Sam3Config& c, const std::string& prefix);

// Every network of the model under its prefix: backbone, click neck, click decoder, detector.
std::vector<TensorSpec> model_tensors(const Sam3Config& c);

// Sets the detector's presence logit to its bound and every query's match logit to √(neck width) (zero
// query and text projections with biases of 1), so that every query passes a text prompt's threshold.
void confident_detector(std::vector<TensorSpec>& tensors, const Sam3Config& c);

// A model folder: "model.safetensors" of these tensors, and a "vocab.json" and "merges.txt" in which each
// of the letters a … z is a word of its own (ids 320 … 345).
void write_model_folder(const std::filesystem::path& dir, const std::vector<TensorSpec>& tensors,
                        std::uint64_t seed = 1);

}  // namespace vm::segment::testing
