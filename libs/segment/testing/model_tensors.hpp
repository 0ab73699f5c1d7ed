#pragma once
// The checkpoint names and shapes of the segmentation model's networks, in the order the model reads
// them, written out from the published tables for tests (independently of the loaders).

#include <checkpoint_writer.hpp>
#include <segment/config.hpp>
#include <string>
#include <vector>

namespace vm::segment::testing {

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

}  // namespace vm::segment::testing
