/*
 * Describes how the denoiser manifest, its licence and gain parts, and the product header map to
 * JSON, and converts them to and from text. The constexpr functions hold the key names and say
 * which keys must be present; the functions after them hand the work to the json library, which
 * picks the description by type. Reading returns a parse error as a value, while writing returns
 * the text or JSON value directly.
 */
#include <denoise_core/records_json.hpp>
#include <json/schema.hpp>

namespace vm::denoise_core {

namespace licence {
// Lives in the enum's own namespace so that argument-dependent lookup reaches it through
// std::type_identity<Commercial>.
constexpr auto json_enum(std::type_identity<Commercial>) {
    return json::enum_names<Commercial>({"yes", "no", "unknown"});
}
// No field is marked required here, unlike the manifest and the product header.
constexpr auto json_schema(std::type_identity<Licence>) {
    using namespace json;
    return record<Licence>("Licence", field<&Licence::name>("name"),
                           field<&Licence::commercial>("commercial"), field<&Licence::url>("url"),
                           field<&Licence::notice>("notice"));
}
}  // namespace licence

constexpr auto json_enum(std::type_identity<Domain>) {
    return json::enum_names<Domain>({"bayerToRgb"});
}

namespace gain {
constexpr auto json_schema(std::type_identity<None>) {
    return json::record<None>("Gain::None");
}
constexpr auto json_schema(std::type_identity<MatchMean>) {
    using namespace json;
    return record<MatchMean>("Gain::MatchMean", field<&MatchMean::nominal>("nominal").required(),
                             field<&MatchMean::max_deviation>("max_deviation").required());
}
// Found by argument-dependent lookup through the alternatives' namespace.
constexpr auto json_tagged(std::type_identity<Gain>) {
    // The two lists run in parallel: "none" belongs to Gain::None and "matchMean" to
    // Gain::MatchMean. The second list repeats the record names given above, so a rename must be
    // made in both places.
    return json::tagged<Gain>("Gain", "kind", {"none", "matchMean"}, {"Gain::None", "Gain::MatchMean"});
}
}  // namespace gain

constexpr auto json_schema(std::type_identity<DenoiserManifest>) {
    using namespace json;
    using M = DenoiserManifest;
    // The keys follow the member names except size_bytes, which is "sizeBytes" in the text.
    // Licence, source, sha256, size and provenance are not marked required.
    return record<M>("DenoiserManifest", field<&M::id>("id").required(), field<&M::name>("name").required(),
                     field<&M::version>("version").required(), field<&M::licence>("licence"),
                     field<&M::source>("source"), field<&M::sha256>("sha256"),
                     field<&M::size_bytes>("sizeBytes"), field<&M::provenance>("provenance"),
                     field<&M::domain>("domain").required(), field<&M::tile>("tile").required(),
                     field<&M::overlap>("overlap").required(), field<&M::gain>("gain").required());
}

namespace product {
constexpr auto json_schema(std::type_identity<Header>) {
    using namespace json;
    return record<Header>("Header", field<&Header::width>("width").required(),
                          field<&Header::height>("height").required(),
                          field<&Header::strip>("strip").required(), field<&Header::key>("key").required());
}
}  // namespace product

vm::expected<DenoiserManifest, json::Error> read_manifest(std::string_view text) {
    auto m = json::from_text<DenoiserManifest>(text);
    if (!m) return vm::unexpected(std::move(m).error());
    return std::move(*m);
}

std::string manifest_text(const DenoiserManifest& manifest) {
    return json::to_indented(manifest);
}

json::Value manifest_value(const DenoiserManifest& manifest) {
    return json::to_value(manifest);
}

json::Value licence_value(const licence::Licence& licence) {
    return json::to_value(licence);
}

json::Value commercial_value(licence::Commercial commercial) {
    return json::to_value(commercial);
}

namespace product {

vm::expected<Header, json::Error> read_header(std::string_view text) {
    auto h = json::from_text<Header>(text);
    if (!h) return vm::unexpected(std::move(h).error());
    return std::move(*h);
}

std::string header_text(std::uint64_t width, std::uint64_t height, std::uint64_t strip,
                        std::string_view key) {
    // The values are matched to Header's members by position. Width, height and strip have the
    // same type, so swapping two of them would still compile.
    return json::to_compact(Header{width, height, strip, std::string(key)});
}

}  // namespace product

}  // namespace vm::denoise_core
