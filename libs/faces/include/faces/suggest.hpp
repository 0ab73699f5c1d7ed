#pragma once
// What a model file the user brings in is: a model with a known manifest (built in or catalogued,
// by digest), a recognition model whose manifest can be drafted from its shapes (with the
// assumptions the draft makes), or something the runtime cannot use (with the reason).
#include <cstdint>
#include <faces/manifest.hpp>
#include <faces/onnx.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::faces::suggest {

struct Known {
    ModelManifest manifest;
};
struct Draft {
    ModelManifest manifest;
    std::vector<std::string> assumptions;  // exactly three texts
};
struct Unsupported {
    std::string reason;
};
using Inspection = std::variant<Known, Draft, Unsupported>;

Inspection suggest_with(const onnx::OnnxInfo& probe, std::string_view sha256, std::uint64_t size,
                        std::string_view file_name, std::span<const ModelManifest> catalogued);

// "custom-{slug}-{first 8 digest characters}" (either part may be missing).
std::string make_id(std::string_view file_name, std::string_view sha256);
// "{stem} (your model)", or "Custom face model" when nothing of the stem is left.
std::string display_name(std::string_view file_name);

}  // namespace vm::faces::suggest
