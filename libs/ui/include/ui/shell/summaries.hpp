#pragma once
// Status texts made from command results.

#include <json/value.hpp>
#include <string>

namespace vm::ui::shell {

// The summary of a "faces.detect" result (English only): "Found 3 faces in 1 photo", "Found 1 face",
// "No faces found", "No faces found in 2 photos".
std::string detection_summary(const json::Value& result);

}  // namespace vm::ui::shell
