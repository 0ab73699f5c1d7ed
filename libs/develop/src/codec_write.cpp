// The settings writers (compact text, value tree), compiled once.
#include <develop/schema.hpp>
#include <utility>

namespace vm::develop {

void SettingsCodec::write(json::TokenWriter& w, const DevelopSettings& v) const {
    json::Record<DevelopSettings>{}.write(w, v);
}

json::Value SettingsCodec::to_value(const DevelopSettings& v) const {
    return json::Record<DevelopSettings>{}.to_value(v);
}

void StrokeListCodec::write(json::TokenWriter& w, const StrokeList& v) const {
    w.begin_array();
    for (const BrushStroke& s : v) json::Record<BrushStroke>{}.write(w, s);
    w.end_array();
}

json::Value StrokeListCodec::to_value(const StrokeList& v) const {
    json::Array a;
    a.reserve(v.size());
    for (const BrushStroke& s : v) a.push_back(json::Record<BrushStroke>{}.to_value(s));
    return json::Value(std::move(a));
}

}  // namespace vm::develop
