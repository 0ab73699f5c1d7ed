/*
 * Maps the manifest types to JSON: enumerators to names, struct fields to keys, and two small
 * codecs where the stock handling does not fit. The JSON library picks a function by its
 * `std::type_identity` argument, so the functions belong in the namespace of the types they
 * describe. The manifest's schema sits on top and reaches the others through the types of its
 * fields. Renaming a key here changes the file format, and the field names in `validate`'s
 * messages must follow.
 */
#pragma once
// The JSON schema of the manifest records, kept to the sources that read and write them.
#include <faces/manifest.hpp>
#include <json/schema.hpp>

namespace vm::faces {

// A single-precision number that takes any JSON number: one beyond the single-precision range
// becomes an infinity (which `validate` then refuses) instead of failing the read.
struct WideF32 {
    void write(json::TokenWriter& w, float v) const { w.f32(v); }
    // Widening keeps the exact single-precision value, so 0.1F appears as about 0.10000000149 and
    // not as 0.1.
    json::Value to_value(float v) const { return json::Value(static_cast<double>(v)); }
    json::Status read(json::Lexer& lex, float& out) const;
    // An already parsed value goes to the stock codec. The step from out-of-range to infinity
    // belongs to the lexer overload.
    json::Status read(json::Value& v, json::Road road, float& out) const {
        return json::F32{}.read(v, road, out);
    }
    // Exact comparison: NaN differs from itself, and -0 equals 0.
    bool equal(float a, float b) const { return a == b; }
};
using WideF32s = json::Fixed<WideF32, 3>;
using OptWideF32 = json::Opt<WideF32>;

// ---- JSON schema ------------------------------------------------------------------------------

constexpr auto json_enum(std::type_identity<Role>) {
    // The names carry no enumerators, so they pair up by position. They must follow the order in
    // which `Role` is declared, and a new enumerator needs a name here. The same holds for the
    // three enums below.
    return json::enum_names<Role>({"detector", "embedder"});
}
constexpr auto json_enum(std::type_identity<Commercial>) {
    return json::enum_names<Commercial>({"yes", "no", "unknown"});
}
constexpr auto json_enum(std::type_identity<Colour>) {
    return json::enum_names<Colour>({"rgb", "bgr"});
}
constexpr auto json_enum(std::type_identity<Resize>) {
    return json::enum_names<Resize>({"stretch", "letterbox"});
}

constexpr auto json_schema(std::type_identity<Licence>) {
    using namespace json;
    // No field is marked required, so a licence may be given in part.
    return record<Licence>("Licence", field<&Licence::name>("name"),
                           field<&Licence::commercial>("commercial"), field<&Licence::url>("url"),
                           field<&Licence::notice>("notice"));
}
constexpr auto json_schema(std::type_identity<InputSpec>) {
    using namespace json;
    // Mean and deviation name the wide codec so that an out-of-range number gets as far as
    // `validate`. The other fields use what their type gives by default.
    return record<InputSpec>("InputSpec", field<&InputSpec::width>("width"),
                             field<&InputSpec::height>("height"), field<&InputSpec::colour>("colour"),
                             field<&InputSpec::mean>("mean", WideF32s{}),
                             field<&InputSpec::std>("std", WideF32s{}), field<&InputSpec::resize>("resize"));
}
constexpr auto json_schema(std::type_identity<OutputSpec::Embedding>) {
    using namespace json;
    // An embedding without its length cannot be used, so a missing `dim` fails the read instead of
    // falling back to a default.
    return record<OutputSpec::Embedding>("OutputSpec::Embedding",
                                         field<&OutputSpec::Embedding::dim>("dim").required());
}
constexpr auto json_schema(std::type_identity<OutputSpec::Detector>) {
    using namespace json;
    return record<OutputSpec::Detector>("OutputSpec::Detector",
                                        field<&OutputSpec::Detector::decoder>("decoder").required());
}
constexpr auto json_tagged(std::type_identity<decltype(OutputSpec::value)>) {
    // The "kind" key tells the alternatives apart. Both lists run in the order of the variant's
    // alternatives: the first name goes with the first record. Reordering the variant means
    // reordering both.
    return json::tagged<decltype(OutputSpec::value)>("OutputSpec", "kind", {"embedding", "detector"},
                                                     {"OutputSpec::Embedding", "OutputSpec::Detector"});
}
// The output is its tagged variant, without a wrapping object.
struct OutputSpecCodec {
    // Does the real work. The methods below pass it the `value` member, so the JSON has no "value"
    // key.
    json::Tagged<decltype(OutputSpec::value)> tagged{};

    void write(json::TokenWriter& w, const OutputSpec& v) const { tagged.write(w, v.value); }
    json::Value to_value(const OutputSpec& v) const { return tagged.to_value(v.value); }
    json::Status read(json::Lexer& lex, OutputSpec& out) const { return tagged.read(lex, out.value); }
    json::Status read(json::Value& v, json::Road road, OutputSpec& out) const {
        return tagged.read(v, road, out.value);
    }
    // Uses the struct's own equality and not the tagged codec's.
    bool equal(const OutputSpec& a, const OutputSpec& b) const { return a == b; }
};
// Ties the codec to the type, which lets the manifest list `output` below without naming one.
constexpr OutputSpecCodec json_codec(std::type_identity<OutputSpec>) {
    return {};
}
constexpr auto json_schema(std::type_identity<Thresholds>) {
    using namespace json;
    // The wide codec is wrapped as optional, so a threshold can be absent, which `ratio` accepts.
    return record<Thresholds>("Thresholds", field<&Thresholds::match_cosine>("matchCosine", OptWideF32{}),
                              field<&Thresholds::score>("score", OptWideF32{}),
                              field<&Thresholds::nms_iou>("nmsIou", OptWideF32{}));
}
constexpr auto json_schema(std::type_identity<ModelManifest>) {
    using namespace json;
    using M = ModelManifest;
    // Five keys must be present: id, name, version, role and output. An absent speed is left out
    // when writing, so a manifest without one does not gain an empty "speed" key.
    return record<M>("ModelManifest", field<&M::id>("id").required(), field<&M::name>("name").required(),
                     field<&M::version>("version").required(), field<&M::role>("role").required(),
                     field<&M::licence>("licence"), field<&M::source>("source"), field<&M::sha256>("sha256"),
                     field<&M::size_bytes>("sizeBytes"), field<&M::provenance>("provenance"),
                     field<&M::input>("input"), field<&M::output>("output").required(),
                     field<&M::thresholds>("thresholds"),
                     field<&M::speed>("speed", OptWideF32{}).omit_if_none());
}

}  // namespace vm::faces
