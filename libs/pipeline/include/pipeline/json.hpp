#pragma once
// The JSON forms of the output space (one of five names), the soft-proofing record and the camera tone
// curve. Kept apart from the pipeline's other headers so that only their readers and writers pay for the
// JSON schema templates.

#include <json/schema.hpp>
#include <pipeline/output.hpp>
#include <pipeline/tone.hpp>
#include <string>
#include <string_view>

namespace vm::pipeline {

constexpr auto json_enum(std::type_identity<OutputSpace>) {
    return json::enum_names<OutputSpace>({"srgb", "displayP3", "adobeRgb", "proPhoto", "rec2020"});
}

// {"space": …, "displayWarning": …, "destWarning": …}; missing keys take their defaults.
constexpr auto json_schema(std::type_identity<Proof>) {
    using namespace json;
    return record<Proof>("Proof", field<&Proof::space>("space"),
                         field<&Proof::display_warning>("displayWarning"),
                         field<&Proof::dest_warning>("destWarning"));
}

// {"knots": [[x, y] × 32], "chroma": [8 gains]}.
std::string camera_tone_to_json(const CameraTone& tone);
// Also accepts [knots, chroma]; "chroma" may be missing (all gains 1). Refuses curves that break the knot
// rules ("invalid camera tone curve") or the gain rules ("invalid camera chroma curve").
json::Result<CameraTone> camera_tone_from_json(std::string_view text);

}  // namespace vm::pipeline
