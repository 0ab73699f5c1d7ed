/*
 * Turns a camera tone into compact JSON and back through a plain stored struct. Reading parses the
 * text first and then rebuilds the tone through its checking constructors, so a bad curve comes
 * back as an error.
 */
#include <pipeline/json.hpp>

namespace vm::pipeline {
namespace {

// The stored form of a camera tone.
struct Wire {
    CameraTone::Knots knots{};
    std::optional<std::array<float, 8>> chroma;
};

constexpr auto json_schema(std::type_identity<Wire>) {
    using namespace json;
    return record<Wire>("Wire", field<&Wire::knots>("knots").required(),
                        field<&Wire::chroma>("chroma").required_in_array());
}

}  // namespace

std::string camera_tone_to_json(const CameraTone& tone) {
    return json::to_compact(Wire{tone.knots(), tone.chroma()});
}

json::Result<CameraTone> camera_tone_from_json(std::string_view text) {
    auto wire = json::from_text<Wire>(text);
    if (!wire) return json::fail(wire.error());
    // The knots must give a valid tone before the optional chroma curve is laid on it.
    auto tone = CameraTone::make(wire->knots);
    if (!tone) return json::fail("invalid camera tone curve");
    if (wire->chroma) {
        tone = CameraTone::with_chroma(*tone, *wire->chroma);
        if (!tone) return json::fail("invalid camera chroma curve");
    }
    return *tone;
}

}  // namespace vm::pipeline
