// The settings readers (JSON text, buffered content, value trees), compiled once.
#include <develop/schema.hpp>
#include <develop/stroke_reuse.hpp>
#include <utility>
#include <vector>

namespace vm::develop {

json::Status SettingsCodec::read(json::Lexer& lex, DevelopSettings& out) const {
    return json::Record<DevelopSettings>{}.read(lex, out);
}

json::Status SettingsCodec::read(json::Value& v, json::Road road, DevelopSettings& out) const {
    return json::Record<DevelopSettings>{}.read(v, road, out);
}

// The strokes read as a vector's; the list takes what was read, also when the reading failed part way.
json::Status StrokeListCodec::read(json::Lexer& lex, StrokeList& out) const {
    std::vector<BrushStroke> strokes;
    auto st = json::List<json::Record<BrushStroke>>{}.read(lex, strokes);
    out = StrokeList(std::move(strokes));
    return st;
}

json::Status StrokeListCodec::read(json::Value& v, json::Road road, StrokeList& out) const {
    std::vector<BrushStroke> strokes;
    auto st = json::List<json::Record<BrushStroke>>{}.read(v, road, strokes);
    out = StrokeList(std::move(strokes));
    return st;
}

json::Status ShapeCodec::read(json::Lexer& lex, MaskShape& out) const {
    if (StrokeReuse* strokes = StrokeReuse::in_use(); strokes != nullptr && strokes->read(lex, out))
        return {};
    return json::Tagged<MaskShape>{}.read(lex, out);
}

}  // namespace vm::develop

// The tables of every develop record (declared in develop/schema.hpp).
VM_JSON_COMPILE_RECORD(vm::develop::Profile)
VM_JSON_COMPILE_RECORD(vm::develop::WhiteBalance)
VM_JSON_COMPILE_RECORD(vm::develop::Light)
VM_JSON_COMPILE_RECORD(vm::develop::ToneCurve)
VM_JSON_COMPILE_RECORD(vm::develop::ColorAdj)
VM_JSON_COMPILE_RECORD(vm::develop::Hsl)
VM_JSON_COMPILE_RECORD(vm::develop::Wheel)
VM_JSON_COMPILE_RECORD(vm::develop::Mixer)
VM_JSON_COMPILE_RECORD(vm::develop::PointColor)
VM_JSON_COMPILE_RECORD(vm::develop::BwMix)
VM_JSON_COMPILE_RECORD(vm::develop::ColorGrading)
VM_JSON_COMPILE_RECORD(vm::develop::Calibration)
VM_JSON_COMPILE_RECORD(vm::develop::Effects)
VM_JSON_COMPILE_RECORD(vm::develop::Vignette)
VM_JSON_COMPILE_RECORD(vm::develop::Grain)
VM_JSON_COMPILE_RECORD(vm::develop::Detail)
VM_JSON_COMPILE_RECORD(vm::develop::Enhance)
VM_JSON_COMPILE_RECORD(vm::develop::LensBlur)
VM_JSON_COMPILE_RECORD(vm::develop::Optics)
VM_JSON_COMPILE_RECORD(vm::develop::EmbeddedWarp)
VM_JSON_COMPILE_RECORD(vm::develop::EmbeddedVignette)
VM_JSON_COMPILE_RECORD(vm::develop::EmbeddedLens)
VM_JSON_COMPILE_RECORD(vm::develop::Geometry)
VM_JSON_COMPILE_RECORD(vm::develop::Crop)
VM_JSON_COMPILE_RECORD(vm::develop::Spot)
VM_JSON_COMPILE_RECORD(vm::develop::RedEye)
VM_JSON_COMPILE_RECORD(vm::develop::BrushStroke)
VM_JSON_COMPILE_RECORD(vm::develop::SegMask)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Brush)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Linear)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Radial)
VM_JSON_COMPILE_RECORD(vm::develop::shape::ColorRange)
VM_JSON_COMPILE_RECORD(vm::develop::shape::LuminanceRange)
VM_JSON_COMPILE_RECORD(vm::develop::shape::DepthRange)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Object)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Prompt)
VM_JSON_COMPILE_RECORD(vm::develop::shape::People)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Landscape)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Subject)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Sky)
VM_JSON_COMPILE_RECORD(vm::develop::shape::Background)
VM_JSON_COMPILE_RECORD(vm::develop::MaskComponent)
VM_JSON_COMPILE_RECORD(vm::develop::LocalAdjustments)
VM_JSON_COMPILE_RECORD(vm::develop::Mask)
VM_JSON_COMPILE(::vm::json::Tagged<vm::develop::MaskShape>, vm::develop::MaskShape)
