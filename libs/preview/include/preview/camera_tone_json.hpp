#pragma once
// The JSON form of a camera tone (kept in smart previews): {"chroma":[8 gains],"knots":[[x,y] × 32]}.
// Reading: "knots" is required, "chroma" absent or null means gains of 1, unknown keys are skipped, a
// repeated key is refused, and the array form [knots, chroma] is accepted. Knots that do not make a valid
// tone give "invalid camera tone curve"; gains out of 0..4 give "invalid camera chroma curve".
#include <base/expected.hpp>
#include <pipeline/tone.hpp>
#include <string>
#include <string_view>

namespace vm::preview {

std::string camera_tone_to_json(const pipeline::CameraTone& tone);
base::expected<pipeline::CameraTone, std::string> camera_tone_from_json(std::string_view text);

}  // namespace vm::preview
