/*
 * Converts a camera tone to JSON text and back through a plain struct of knots and optional chroma
 * values. Writing copies the values out of the tone; reading has the tone's own factories rebuild
 * it, so text that parses can still be refused.
 */
#include "preview/camera_tone_json.hpp"

#include <array>
#include <json/schema.hpp>
#include <json/value.hpp>
#include <optional>
#include <utility>

namespace vm::preview {
namespace {

struct ToneForm {
    std::array<std::pair<float, float>, 32> knots{};
    std::optional<std::array<float, 8>> chroma;
};

constexpr auto json_schema(std::type_identity<ToneForm>) {
    using namespace vm::json;
    return record<ToneForm>("CameraTone", field<&ToneForm::knots>("knots").required(),
                            field<&ToneForm::chroma>("chroma"));
}

}  // namespace

std::string camera_tone_to_json(const pipeline::CameraTone& tone) {
    ToneForm f;
    f.knots = tone.knots();
    f.chroma = tone.chroma();
    // Written from a value tree, so the keys come out in byte order: "chroma", then "knots".
    return json::to_string(json::to_value(f));
}

base::expected<pipeline::CameraTone, std::string> camera_tone_from_json(std::string_view text) {
    auto f = json::from_text<ToneForm>(text);
    if (!f) return base::unexpected<std::string>(f.error().to_string());
    auto tone = pipeline::CameraTone::make(f->knots);
    if (!tone) return base::unexpected<std::string>("invalid camera tone curve");
    // Without chroma the tone built from the knots is already the result. Otherwise a second
    // factory adds the chroma to that tone, and its refusal has its own message.
    if (!f->chroma) return *tone;
    auto with = pipeline::CameraTone::with_chroma(*tone, *f->chroma);
    if (!with) return base::unexpected<std::string>("invalid camera chroma curve");
    return *with;
}

}  // namespace vm::preview
