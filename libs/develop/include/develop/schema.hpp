// The JSON form of every develop-settings record: one schema per record, run by the JSON core on
// every road (compact text, value tree, reading JSON text, buffered content and value trees).
// Keys are the field names in declaration order; missing keys take the record's default.
#pragma once

#include <develop/settings.hpp>
#include <geom/json.hpp>
#include <json/schema.hpp>

namespace vm::develop {

// ---- enumerations ----

constexpr auto json_enum(std::type_identity<Treatment>) {
    // The list has no keys of its own: position 0 is Treatment::Color and position 1 is
    // Treatment::Bw. Reordering the enumerators without the names would make stored "bw" read as
    // colour.
    return json::enum_names<Treatment>({"color", "bw"});
}
// Nine names for nine enumerators, from AsShot at 0 to Custom at 8. A new mode needs its name at
// the same position as its enumerator.
constexpr auto json_enum(std::type_identity<WbMode>) {
    return json::enum_names<WbMode>(
        {"asShot", "auto", "daylight", "cloudy", "shade", "tungsten", "fluorescent", "flash", "custom"});
}
// Enumerators are matched by place, so PaintOverlay, value 2, is written as the third name,
// "paintOverlay".
constexpr auto json_enum(std::type_identity<VignetteStyle>) {
    return json::enum_names<VignetteStyle>({"highlightPriority", "colorPriority", "paintOverlay"});
}
// "off" is also what Geometry::upright holds by default, so a geometry object without the key and
// one with "off" read the same.
constexpr auto json_enum(std::type_identity<Upright>) {
    return json::enum_names<Upright>({"off", "auto", "guided", "level", "vertical", "full"});
}
// A spot with no "mode" key reads as "remove", the first name, since Spot starts with
// SpotMode::Remove.
constexpr auto json_enum(std::type_identity<SpotMode>) {
    return json::enum_names<SpotMode>({"remove", "heal", "clone"});
}
// Each name is tied to a MaskOp enumerator by its place in the list, so a new operation has to be
// added at the same place in both.
constexpr auto json_enum(std::type_identity<MaskOp>) {
    return json::enum_names<MaskOp>({"add", "subtract", "intersect"});
}
// These names are not the keys of DevelopSettings: the section "bwMix" sits under the key
// "bw_mix", "pointColor" under "point_colors" and "redEye" under "red_eye". They also differ from
// the preset group names, where the curve is "toneCurve" and not "curve". Code that maps one set
// to another needs a table, not a string comparison.
constexpr auto json_enum(std::type_identity<Section>) {
    return json::enum_names<Section>({"light", "curve", "color", "mixer", "bwMix", "grading", "effects",
                                      "vignette", "grain", "detail", "optics", "geometry", "profile",
                                      "calibration", "pointColor", "redEye"});
}

// ---- sections ----

constexpr auto json_schema(std::type_identity<Profile>) {
    using namespace json;
    // Neither field is required: {"amount": 40} reads as the profile "vm.color" at 40, and an
    // empty object as the same profile at 100.
    return record<Profile>("Profile", field<&Profile::id>("id"), field<&Profile::amount>("amount"));
}
constexpr auto json_schema(std::type_identity<WhiteBalance>) {
    using namespace json;
    // The schema does not tie temp and tint to the mode. Both keep their own values whatever the
    // mode is, so {"mode": "cloudy"} still gives temp 6500 and tint 0 in the record.
    return record<WhiteBalance>("WhiteBalance", field<&WhiteBalance::mode>("mode"),
                                field<&WhiteBalance::temp>("temp"), field<&WhiteBalance::tint>("tint"));
}
constexpr auto json_schema(std::type_identity<Light>) {
    using namespace json;
    // No range is set on these numbers; a value outside a control's range is kept as read, because
    // the records themselves clamp nothing.
    return record<Light>("Light", field<&Light::exposure>("exposure"), field<&Light::contrast>("contrast"),
                         field<&Light::highlights>("highlights"), field<&Light::shadows>("shadows"),
                         field<&Light::whites>("whites"), field<&Light::blacks>("blacks"));
}
constexpr auto json_schema(std::type_identity<ToneCurve>) {
    using namespace json;
    using C = ToneCurve;
    // The four point lists are empty by default, and an empty list counts as the identity in
    // point_curve_is_identity, so leaving out "red" means an unchanged red curve. The split
    // positions default to 25, 50 and 75, not to zero.
    return record<C>("ToneCurve", field<&C::highlights>("highlights"), field<&C::lights>("lights"),
                     field<&C::darks>("darks"), field<&C::shadows>("shadows"),
                     field<&C::split_shadows>("split_shadows"), field<&C::split_mid>("split_mid"),
                     field<&C::split_highlights>("split_highlights"), field<&C::master>("master"),
                     field<&C::red>("red"), field<&C::green>("green"), field<&C::blue>("blue"),
                     field<&C::refine_saturation>("refine_saturation"));
}
constexpr auto json_schema(std::type_identity<ColorAdj>) {
    using namespace json;
    return record<ColorAdj>("ColorAdj", field<&ColorAdj::vibrance>("vibrance"),
                            field<&ColorAdj::saturation>("saturation"));
}
constexpr auto json_schema(std::type_identity<Hsl>) {
    using namespace json;
    // One band of Mixer. Inside a mixer object, {"red": {"hue": 10}} sets red.hue to 10 and leaves
    // red.sat, red.lum and the seven other bands at 0.
    return record<Hsl>("Hsl", field<&Hsl::hue>("hue"), field<&Hsl::sat>("sat"), field<&Hsl::lum>("lum"));
}
constexpr auto json_schema(std::type_identity<Wheel>) {
    using namespace json;
    // Has the same three keys as Hsl but is a type of its own, so a key added to one does not
    // appear in the other. If the two JSON forms are to stay alike, change both.
    return record<Wheel>("Wheel", field<&Wheel::hue>("hue"), field<&Wheel::sat>("sat"),
                         field<&Wheel::lum>("lum"));
}
constexpr auto json_schema(std::type_identity<Mixer>) {
    using namespace json;
    using M = Mixer;
    // Each key holds an Hsl object, read through that record's schema, and not a plain number as
    // in BwMix.
    return record<M>("Mixer", field<&M::red>("red"), field<&M::orange>("orange"), field<&M::yellow>("yellow"),
                     field<&M::green>("green"), field<&M::aqua>("aqua"), field<&M::blue>("blue"),
                     field<&M::purple>("purple"), field<&M::magenta>("magenta"));
}
constexpr auto json_schema(std::type_identity<PointColor>) {
    using namespace json;
    using P = PointColor;
    // The four range fields start at 50, and lum and chroma at 0.5 and 0.1, so an empty object is
    // not an all-zero point. The shifts and the variance start at 0.
    return record<P>("PointColor", field<&P::lum>("lum"), field<&P::chroma>("chroma"), field<&P::hue>("hue"),
                     field<&P::hue_shift>("hue_shift"), field<&P::sat_shift>("sat_shift"),
                     field<&P::lum_shift>("lum_shift"), field<&P::variance>("variance"),
                     field<&P::range>("range"), field<&P::hue_range>("hue_range"),
                     field<&P::sat_range>("sat_range"), field<&P::lum_range>("lum_range"));
}
constexpr auto json_schema(std::type_identity<BwMix>) {
    using namespace json;
    using B = BwMix;
    // The same eight band names as Mixer, but each holds one number: {"red": 20} belongs here,
    // {"red": {"lum": 20}} in a mixer.
    return record<B>("BwMix", field<&B::red>("red"), field<&B::orange>("orange"), field<&B::yellow>("yellow"),
                     field<&B::green>("green"), field<&B::aqua>("aqua"), field<&B::blue>("blue"),
                     field<&B::purple>("purple"), field<&B::magenta>("magenta"));
}
constexpr auto json_schema(std::type_identity<ColorGrading>) {
    using namespace json;
    using G = ColorGrading;
    // The four wheels are nested Wheel objects, while blending and balance are plain numbers
    // beside them. With no keys given, blending is 50 and every wheel is zero, which
    // ColorGrading::is_neutral reports as neutral.
    return record<G>("ColorGrading", field<&G::shadows>("shadows"), field<&G::midtones>("midtones"),
                     field<&G::highlights>("highlights"), field<&G::global>("global"),
                     field<&G::blending>("blending"), field<&G::balance>("balance"));
}
constexpr auto json_schema(std::type_identity<Calibration>) {
    using namespace json;
    using C = Calibration;
    // Shadows have a tint and nothing else; the three primaries each have a hue and a sat.
    return record<C>("Calibration", field<&C::shadows_tint>("shadows_tint"), field<&C::red_hue>("red_hue"),
                     field<&C::red_sat>("red_sat"), field<&C::green_hue>("green_hue"),
                     field<&C::green_sat>("green_sat"), field<&C::blue_hue>("blue_hue"),
                     field<&C::blue_sat>("blue_sat"));
}
constexpr auto json_schema(std::type_identity<Effects>) {
    using namespace json;
    return record<Effects>("Effects", field<&Effects::texture>("texture"),
                           field<&Effects::clarity>("clarity"), field<&Effects::dehaze>("dehaze"));
}
constexpr auto json_schema(std::type_identity<Vignette>) {
    using namespace json;
    using V = Vignette;
    // The style goes through the VignetteStyle names above, the other fields are numbers. An empty
    // object has amount 0 but keeps midpoint and feather at 50.
    return record<V>("Vignette", field<&V::amount>("amount"), field<&V::midpoint>("midpoint"),
                     field<&V::roundness>("roundness"), field<&V::feather>("feather"),
                     field<&V::highlights>("highlights"), field<&V::style>("style"));
}
constexpr auto json_schema(std::type_identity<Grain>) {
    using namespace json;
    // The seed is an unsigned 32-bit integer, unlike the three floating-point fields beside it. It
    // is stored with the settings, so a copy made through JSON carries the same seed.
    return record<Grain>("Grain", field<&Grain::amount>("amount"), field<&Grain::size>("size"),
                         field<&Grain::roughness>("roughness"), field<&Grain::seed>("seed"));
}
constexpr auto json_schema(std::type_identity<Detail>) {
    using namespace json;
    using D = Detail;
    // The amounts default to 0 while the values that shape them do not: {"sharpen_amount": 40}
    // also gets radius 1, detail 25 and masking 0.
    return record<D>("Detail", field<&D::sharpen_amount>("sharpen_amount"),
                     field<&D::sharpen_radius>("sharpen_radius"), field<&D::sharpen_detail>("sharpen_detail"),
                     field<&D::sharpen_masking>("sharpen_masking"), field<&D::nr_luminance>("nr_luminance"),
                     field<&D::nr_detail>("nr_detail"), field<&D::nr_contrast>("nr_contrast"),
                     field<&D::nr_color>("nr_color"), field<&D::nr_color_detail>("nr_color_detail"),
                     field<&D::nr_color_smoothness>("nr_color_smoothness"));
}
constexpr auto json_schema(std::type_identity<Enhance>) {
    using namespace json;
    using E = Enhance;
    // An unset denoise_on has its own meaning, on whenever denoise is above 0, so it is left out
    // when writing. {"denoise": 30} therefore stays unset and counts as on, while {"denoise": 30,
    // "denoise_on": false} is off. Writing false for an unset value would switch the denoising off
    // after a round trip.
    return record<E>("Enhance", field<&E::denoise>("denoise"),
                     field<&E::denoise_on>("denoise_on").omit_if_none(),
                     field<&E::raw_details>("raw_details"), field<&E::super_resolution>("super_resolution"));
}
constexpr auto json_schema(std::type_identity<LensBlur>) {
    using namespace json;
    using L = LensBlur;
    // The switch is stored apart from the amount, so a blur of 60 that is turned off keeps its 60
    // through a write and a read.
    return record<L>("LensBlur", field<&L::enabled>("enabled"), field<&L::amount>("amount"),
                     field<&L::focal_distance>("focal_distance"), field<&L::focal_range>("focal_range"));
}
constexpr auto json_schema(std::type_identity<Optics>) {
    using namespace json;
    using O = Optics;
    // The ends of each defringe hue band are separate keys with their own defaults: giving just
    // "defringe_purple_hue_lo" as 20 makes the purple band 20 to 70. The two profile strengths
    // default to 100, but lens_profile itself defaults to false.
    return record<O>("Optics", field<&O::remove_ca>("remove_ca"), field<&O::lens_profile>("lens_profile"),
                     field<&O::profile_distortion>("profile_distortion"),
                     field<&O::profile_vignetting>("profile_vignetting"),
                     field<&O::defringe_purple_amount>("defringe_purple_amount"),
                     field<&O::defringe_purple_hue_lo>("defringe_purple_hue_lo"),
                     field<&O::defringe_purple_hue_hi>("defringe_purple_hue_hi"),
                     field<&O::defringe_green_amount>("defringe_green_amount"),
                     field<&O::defringe_green_hue_lo>("defringe_green_hue_lo"),
                     field<&O::defringe_green_hue_hi>("defringe_green_hue_hi"),
                     field<&O::distortion>("distortion"), field<&O::vignetting>("vignetting"),
                     field<&O::vignetting_midpoint>("vignetting_midpoint"), field<&O::ca_red>("ca_red"),
                     field<&O::ca_blue>("ca_blue"));
}
constexpr auto json_schema(std::type_identity<EmbeddedWarp>) {
    using namespace json;
    using W = EmbeddedWarp;
    // Everything is required because the struct's defaults are all zero: a warp with its radius
    // left out is refused and does not turn into one with radius 0. The planes are three rows of
    // six numbers.
    return record<W>("EmbeddedWarp", field<&W::planes>("planes").required(),
                     field<&W::center>("center").required(), field<&W::radius>("radius").required());
}
constexpr auto json_schema(std::type_identity<EmbeddedVignette>) {
    using namespace json;
    using V = EmbeddedVignette;
    // Required for the same reason as in EmbeddedWarp. The fixed array k holds five coefficients.
    return record<V>("EmbeddedVignette", field<&V::k>("k").required(), field<&V::center>("center").required(),
                     field<&V::radius>("radius").required());
}
constexpr auto json_schema(std::type_identity<EmbeddedLens>) {
    using namespace json;
    // Either half may be absent and then reads as unset, but a half that is present must be
    // complete, since its own fields are required.
    return record<EmbeddedLens>("EmbeddedLens", field<&EmbeddedLens::warp>("warp"),
                                field<&EmbeddedLens::vignette>("vignette"));
}
constexpr auto json_schema(std::type_identity<Geometry>) {
    using namespace json;
    using G = Geometry;
    // The scale defaults to 100 and the other numbers to 0. A missing upright_transform reads as
    // unset, which is distinct from a stored transform, even an identity one.
    return record<G>("Geometry", field<&G::upright>("upright"), field<&G::guides>("guides"),
                     field<&G::upright_transform>("upright_transform"), field<&G::vertical>("vertical"),
                     field<&G::horizontal>("horizontal"), field<&G::rotate>("rotate"),
                     field<&G::aspect>("aspect"), field<&G::scale>("scale"), field<&G::offset_x>("offset_x"),
                     field<&G::offset_y>("offset_y"), field<&G::constrain_crop>("constrain_crop"));
}
constexpr auto json_schema(std::type_identity<Crop>) {
    using namespace json;
    // Without keys the crop is the unit rectangle with 0.0 as the second value, so the whole frame
    // is kept. The aspect is an optional pair in the order width, height: 3 and 2 stand for a 3:2
    // crop, not 2:3.
    return record<Crop>("Crop", field<&Crop::geometry>("geometry"), field<&Crop::aspect>("aspect"),
                        field<&Crop::flip_h>("flip_h"), field<&Crop::flip_v>("flip_v"));
}

// ---- retouching ----

constexpr auto json_schema(std::type_identity<Spot>) {
    using namespace json;
    // A spot with just its points reads as Remove with size 0.02, feather 50 and opacity 100. A
    // missing source_offset stays unset, which leaves the source to be chosen at render time; an
    // offset of zero would not mean the same.
    return record<Spot>("Spot", field<&Spot::mode>("mode"), field<&Spot::points>("points"),
                        field<&Spot::size>("size"), field<&Spot::feather>("feather"),
                        field<&Spot::opacity>("opacity"), field<&Spot::source_offset>("source_offset"));
}
constexpr auto json_schema(std::type_identity<RedEye>) {
    using namespace json;
    using R = RedEye;
    // Required asks for the key, not for a non-zero value: pet has to be written even when it is
    // false.
    return record<R>("RedEye", field<&R::center>("center").required(), field<&R::rx>("rx").required(),
                     field<&R::ry>("ry").required(), field<&R::pupil_size>("pupil_size").required(),
                     field<&R::darken>("darken").required(), field<&R::pet>("pet").required(),
                     field<&R::catchlight>("catchlight"));
}

// ---- masks ----

constexpr auto json_schema(std::type_identity<BrushStroke>) {
    using namespace json;
    using B = BrushStroke;
    // All fields may be left out of a stroke, unlike the shape that holds it, whose "strokes" key
    // is required.
    return record<B>("BrushStroke", field<&B::points>("points"), field<&B::size>("size"),
                     field<&B::feather>("feather"), field<&B::flow>("flow"), field<&B::density>("density"),
                     field<&B::erase>("erase"), field<&B::auto_mask>("auto_mask"));
}
constexpr auto json_schema(std::type_identity<SegMask>) {
    using namespace json;
    // An unset rect is left out, so such a mask is written with two keys. Its absence stays
    // distinguishable from a rectangle of zeros.
    return record<SegMask>("SegMask", field<&SegMask::side>("side").required(),
                           field<&SegMask::data>("data").required(),
                           field<&SegMask::rect>("rect").omit_if_none());
}

// The "detail" list of a shape: the first few segmentations are read, the rest passed over unread.
inline constexpr auto detail_segmentations_codec = [] {
    // Each element is read through the SegMask schema, so a kept entry still needs its side and
    // data. The lambda runs at compile time and leaves one constant codec, which the Object and
    // Prompt shapes share.
    json::List<json::Record<SegMask>> c{};
    // Entries beyond the cap do not reach the vector, so reading a list of cap + 2 entries and
    // writing it again gives cap entries.
    c.cap = max_detail_segmentations;
    c.expecting = "a list of segmentations";
    return c;
}();

// A stroke list is an array of strokes, written and read as a vector of them; the readers are
// compiled once, in the develop library.
struct StrokeListCodec {
    void write(json::TokenWriter& w, const StrokeList& v) const;
    json::Value to_value(const StrokeList& v) const;
    // Takes its input straight from the lexer, without a value tree in between. The outcome is in
    // the returned status, which the caller has to look at before using the list.
    json::Status read(json::Lexer& lex, StrokeList& out) const;
    // The tree is taken by non-const reference, so a caller should not count on it being unchanged
    // afterwards. The road tells buffered content from a plain value tree, as some rules differ
    // between them.
    json::Status read(json::Value& v, json::Road road, StrokeList& out) const;
    bool equal(const StrokeList& a, const StrokeList& b) const { return a == b; }
};
// Supplies a complete codec where the records supply a json_schema. The codec object has no data,
// so returning it by value costs nothing.
constexpr auto json_codec(std::type_identity<StrokeList>) {
    return StrokeListCodec{};
}

namespace shape {
constexpr auto json_schema(std::type_identity<Brush>) {
    using namespace json;
    // The overloads for shapes sit inside namespace shape because argument-dependent lookup on
    // std::type_identity<Brush> searches the namespace of Brush. Moved out to vm::develop, they
    // would no longer be found that way.
    return record<Brush>("MaskShape::Brush", field<&Brush::strokes>("strokes").required());
}
constexpr auto json_schema(std::type_identity<Linear>) {
    using namespace json;
    // Both ends are required: a gradient with one end missing is an error and not one that starts
    // or stops at a default point.
    return record<Linear>("MaskShape::Linear", field<&Linear::start>("start").required(),
                          field<&Linear::end>("end").required());
}
constexpr auto json_schema(std::type_identity<Radial>) {
    using namespace json;
    using R = Radial;
    // This invert belongs to the shape and is required; MaskComponent has a separate, optional
    // invert one level up. The two keys do not replace each other.
    return record<R>("MaskShape::Radial", field<&R::center>("center").required(),
                     field<&R::rx>("rx").required(), field<&R::ry>("ry").required(),
                     field<&R::angle>("angle").required(), field<&R::feather>("feather").required(),
                     field<&R::invert>("invert").required());
}
constexpr auto json_schema(std::type_identity<ColorRange>) {
    using namespace json;
    // An empty samples list still satisfies the required rule, which asks for the key to be there.
    return record<ColorRange>("MaskShape::ColorRange", field<&ColorRange::samples>("samples").required(),
                              field<&ColorRange::refine>("refine").required());
}
constexpr auto json_schema(std::type_identity<LuminanceRange>) {
    using namespace json;
    using L = LuminanceRange;
    // The field order is part of the format, since a shape may also be an array: the kind followed
    // by 0.2, 0.8, 0.1, 0.05 gives lo 0.2, hi 0.8, lo_feather 0.1 and hi_feather 0.05. Swapping
    // two fields here would swap their numbers without an error, as all four are plain numbers.
    return record<L>("MaskShape::LuminanceRange", field<&L::lo>("lo").required(),
                     field<&L::hi>("hi").required(), field<&L::lo_feather>("lo_feather").required(),
                     field<&L::hi_feather>("hi_feather").required());
}
constexpr auto json_schema(std::type_identity<DepthRange>) {
    using namespace json;
    using D = DepthRange;
    // One feather serves both ends, so the array form has three numbers after the kind, against
    // four for LuminanceRange.
    return record<D>("MaskShape::DepthRange", field<&D::lo>("lo").required(), field<&D::hi>("hi").required(),
                     field<&D::feather>("feather").required());
}
constexpr auto json_schema(std::type_identity<Object>) {
    using namespace json;
    using O = Object;
    // An object with nothing but a hint is written as its kind and hint. The omit rules rely on
    // the member defaults being empty, unset and zero: if edge were given a default of 5, a stored
    // 0 would be left out and come back as 5.
    return record<O>("MaskShape::Object", field<&O::hint>("hint").required(),
                     field<&O::exclude>("exclude").omit_if_empty(), field<&O::seg>("seg").omit_if_none(),
                     field<&O::detail>("detail", detail_segmentations_codec).omit_if_empty(),
                     field<&O::edge>("edge").omit_if_zero());
}
constexpr auto json_schema(std::type_identity<Prompt>) {
    using namespace json;
    using P = Prompt;
    // Ends with the same three fields as Object, under the same omit rules. Having no exclude, it
    // has edge as its fourth field and not its fifth, which matters in the array form.
    return record<P>("MaskShape::Prompt", field<&P::text>("text").required(),
                     field<&P::seg>("seg").omit_if_none(),
                     field<&P::detail>("detail", detail_segmentations_codec).omit_if_empty(),
                     field<&P::edge>("edge").omit_if_zero());
}
constexpr auto json_schema(std::type_identity<People>) {
    using namespace json;
    // The parts key is required even when the list is empty.
    return record<People>("MaskShape::People", field<&People::person>("person").required(),
                          field<&People::parts>("parts").required());
}
constexpr auto json_schema(std::type_identity<Landscape>) {
    using namespace json;
    // The key is "class", a reserved word in C++, so the member has another name. This is the one
    // field here whose key differs from its member; renaming the member must not change the key.
    return record<Landscape>("MaskShape::Landscape", field<&Landscape::class_name>("class").required());
}
constexpr auto json_schema(std::type_identity<Subject>) {
    // No fields: the object form holds the kind alone. Sky and Background below work the same way.
    return json::record<Subject>("MaskShape::Subject");
}
constexpr auto json_schema(std::type_identity<Sky>) {
    return json::record<Sky>("MaskShape::Sky");
}
constexpr auto json_schema(std::type_identity<Background>) {
    return json::record<Background>("MaskShape::Background");
}
// A shape is an object holding "kind" first and then the kind's fields, or an array of the kind
// followed by the fields in order. The whole value is collected before its fields are read, so
// the fields follow the rules of buffered content on every road; only the tag differs by road (a
// variant index is accepted in buffered content alone).
constexpr auto json_tagged(std::type_identity<MaskShape>) {
    // The kinds in mask_shape_kinds, the record names here and the variant's alternatives must all
    // be in the same order, from Brush at 0 to Landscape at 12. As buffered content may give the
    // index as the tag, a new kind belongs at the end: inserted before Subject, it would take
    // index 6 and turn a stored 6 into another shape. The order in which the schemas are declared
    // above does not matter.
    return json::tagged<MaskShape>(
        "MaskShape", "kind", mask_shape_kinds,
        {"MaskShape::Brush", "MaskShape::Linear", "MaskShape::Radial", "MaskShape::ColorRange",
         "MaskShape::LuminanceRange", "MaskShape::DepthRange", "MaskShape::Subject", "MaskShape::Sky",
         "MaskShape::Background", "MaskShape::Object", "MaskShape::Prompt", "MaskShape::People",
         "MaskShape::Landscape"});
}

}  // namespace shape

// A component's shape: the tagged variant's codec, but that on the text road a brush shape is read
// through the thread's StrokeReuse when one is in use (develop/stroke_reuse.hpp), which gives the
// same shapes and errors. The text reader is compiled once, in the develop library.
struct ShapeCodec {
    // Like to_value, equal and the tree reader, this passes straight to the generic tagged codec,
    // so the output does not depend on whether a StrokeReuse is in use.
    void write(json::TokenWriter& w, const MaskShape& v) const { json::Tagged<MaskShape>{}.write(w, v); }
    json::Value to_value(const MaskShape& v) const { return json::Tagged<MaskShape>{}.to_value(v); }
    // The one operation that does not simply forward. A change to the rules of the tagged form has
    // to hold here too, or the same shape would read differently from text and from a tree.
    json::Status read(json::Lexer& lex, MaskShape& out) const;
    // Buffered content and value trees have no stroke reuse; the road is handed on because the tag
    // rules depend on it.
    json::Status read(json::Value& v, json::Road road, MaskShape& out) const {
        return json::Tagged<MaskShape>{}.read(v, road, out);
    }
    bool equal(const MaskShape& a, const MaskShape& b) const { return json::Tagged<MaskShape>{}.equal(a, b); }
};

constexpr auto json_schema(std::type_identity<MaskComponent>) {
    using namespace json;
    using C = MaskComponent;
    // ShapeCodec is named explicitly so that reading text can reuse strokes; with the default
    // codec for MaskShape the shapes would be the same but the reuse would be bypassed. A
    // component needs just its shape, and an unset name is left out.
    return record<C>("MaskComponent", field<&C::name>("name").omit_if_none(), field<&C::op>("op"),
                     field<&C::invert>("invert"), field<&C::shape>("shape", ShapeCodec{}).required());
}
constexpr auto json_schema(std::type_identity<LocalAdjustments>) {
    using namespace json;
    using A = LocalAdjustments;
    // The adjustments are flat, where the global settings nest them by section: exposure is
    // {"exposure": 0.5} here but {"light": {"exposure": 0.5}} in DevelopSettings. A section's JSON
    // object can therefore not be moved across as it stands.
    return record<A>(
        "LocalAdjustments", field<&A::temp>("temp"), field<&A::tint>("tint"), field<&A::exposure>("exposure"),
        field<&A::contrast>("contrast"), field<&A::highlights>("highlights"), field<&A::shadows>("shadows"),
        field<&A::whites>("whites"), field<&A::blacks>("blacks"), field<&A::texture>("texture"),
        field<&A::clarity>("clarity"), field<&A::dehaze>("dehaze"), field<&A::hue>("hue"),
        field<&A::saturation>("saturation"), field<&A::sharpness>("sharpness"), field<&A::noise>("noise"),
        field<&A::moire>("moire"), field<&A::defringe>("defringe"), field<&A::color_hue>("color_hue"),
        field<&A::color_sat>("color_sat"), field<&A::amount>("amount"));
}
constexpr auto json_schema(std::type_identity<Mask>) {
    using namespace json;
    // Components are read through MaskComponent and from there through ShapeCodec to the record of
    // their kind. Leaving out a zero refine depends on its default being zero, as with edge in
    // Object.
    return record<Mask>("Mask", field<&Mask::id>("id"), field<&Mask::name>("name"),
                        field<&Mask::visible>("visible"), field<&Mask::invert>("invert"),
                        field<&Mask::components>("components"), field<&Mask::adjust>("adjust"),
                        field<&Mask::refine>("refine").omit_if_zero());
}

// ---- the whole record ----

constexpr auto json_schema(std::type_identity<DevelopSettings>) {
    using namespace json;
    using S = DevelopSettings;
    // No section is required, so JSON written before a section was added still reads and gets that
    // section's defaults. A new section needs its member and its field here; a section left out
    // here would be lost on writing without an error. EmbeddedLens has no key, since it is kept
    // with the photo and not in the settings.
    return record<S>(
        "DevelopSettings", field<&S::version>("version"), field<&S::profile>("profile"),
        field<&S::treatment>("treatment"), field<&S::wb>("wb"), field<&S::light>("light"),
        field<&S::curve>("curve"), field<&S::color>("color"), field<&S::mixer>("mixer"),
        field<&S::point_colors>("point_colors"), field<&S::bw_mix>("bw_mix"), field<&S::grading>("grading"),
        field<&S::effects>("effects"), field<&S::vignette>("vignette"), field<&S::grain>("grain"),
        field<&S::detail>("detail"), field<&S::optics>("optics"), field<&S::geometry>("geometry"),
        field<&S::crop>("crop"), field<&S::orientation>("orientation"), field<&S::masks>("masks"),
        field<&S::spots>("spots"), field<&S::red_eye>("red_eye"), field<&S::lens_blur>("lens_blur"),
        field<&S::enhance>("enhance"), field<&S::calibration>("calibration"),
        field<&S::disabled_sections>("disabled_sections"));
}

// The whole record's codec is compiled once (in the develop library) rather than in every file
// that reads or writes settings: callers get the same bytes, trees and errors.
struct SettingsCodec {
    void write(json::TokenWriter& w, const DevelopSettings& v) const;
    // Builds a tree from the settings and leaves them untouched, as v is const.
    json::Value to_value(const DevelopSettings& v) const;
    // Reads from text, with the same split between lexer and tree as in StrokeListCodec.
    json::Status read(json::Lexer& lex, DevelopSettings& out) const;
    // The tree may be changed while it is read, as v is not const; a caller that still needs it
    // should keep a copy.
    json::Status read(json::Value& v, json::Road road, DevelopSettings& out) const;
    // Compares the records themselves, so no JSON is built to find out whether two settings match.
    bool equal(const DevelopSettings& a, const DevelopSettings& b) const { return a == b; }
};
// DevelopSettings has both this codec and a schema. It is missing from the list of compiled
// records below because its code is shared through SettingsCodec instead; a new plain record, by
// contrast, needs a line in that list.
constexpr auto json_codec(std::type_identity<DevelopSettings>) {
    return SettingsCodec{};
}

}  // namespace vm::develop

// Every record's table is compiled once, in the develop library (codec_read.cpp); files that read
// or write these records use it.
VM_JSON_COMPILED_RECORD(vm::develop::Profile)
VM_JSON_COMPILED_RECORD(vm::develop::WhiteBalance)
VM_JSON_COMPILED_RECORD(vm::develop::Light)
VM_JSON_COMPILED_RECORD(vm::develop::ToneCurve)
VM_JSON_COMPILED_RECORD(vm::develop::ColorAdj)
VM_JSON_COMPILED_RECORD(vm::develop::Hsl)
VM_JSON_COMPILED_RECORD(vm::develop::Wheel)
VM_JSON_COMPILED_RECORD(vm::develop::Mixer)
VM_JSON_COMPILED_RECORD(vm::develop::PointColor)
VM_JSON_COMPILED_RECORD(vm::develop::BwMix)
VM_JSON_COMPILED_RECORD(vm::develop::ColorGrading)
VM_JSON_COMPILED_RECORD(vm::develop::Calibration)
VM_JSON_COMPILED_RECORD(vm::develop::Effects)
VM_JSON_COMPILED_RECORD(vm::develop::Vignette)
VM_JSON_COMPILED_RECORD(vm::develop::Grain)
VM_JSON_COMPILED_RECORD(vm::develop::Detail)
VM_JSON_COMPILED_RECORD(vm::develop::Enhance)
VM_JSON_COMPILED_RECORD(vm::develop::LensBlur)
VM_JSON_COMPILED_RECORD(vm::develop::Optics)
VM_JSON_COMPILED_RECORD(vm::develop::EmbeddedWarp)
VM_JSON_COMPILED_RECORD(vm::develop::EmbeddedVignette)
VM_JSON_COMPILED_RECORD(vm::develop::EmbeddedLens)
VM_JSON_COMPILED_RECORD(vm::develop::Geometry)
VM_JSON_COMPILED_RECORD(vm::develop::Crop)
VM_JSON_COMPILED_RECORD(vm::develop::Spot)
VM_JSON_COMPILED_RECORD(vm::develop::RedEye)
VM_JSON_COMPILED_RECORD(vm::develop::BrushStroke)
VM_JSON_COMPILED_RECORD(vm::develop::SegMask)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Brush)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Linear)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Radial)
VM_JSON_COMPILED_RECORD(vm::develop::shape::ColorRange)
VM_JSON_COMPILED_RECORD(vm::develop::shape::LuminanceRange)
VM_JSON_COMPILED_RECORD(vm::develop::shape::DepthRange)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Object)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Prompt)
VM_JSON_COMPILED_RECORD(vm::develop::shape::People)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Landscape)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Subject)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Sky)
VM_JSON_COMPILED_RECORD(vm::develop::shape::Background)
VM_JSON_COMPILED_RECORD(vm::develop::MaskComponent)
VM_JSON_COMPILED_RECORD(vm::develop::LocalAdjustments)
VM_JSON_COMPILED_RECORD(vm::develop::Mask)
VM_JSON_COMPILED(::vm::json::Tagged<vm::develop::MaskShape>, vm::develop::MaskShape)
