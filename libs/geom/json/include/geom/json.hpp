// JSON forms of the plane geometry values, declared as schemas of the JSON layer.
//
//   Point         {"x":1.0,"y":2.0}                  also [x, y]
//   Rect          {"x0":..,"y0":..,"x1":..,"y1":..}  also [x0, y0, x1, y1]
//   CropGeometry  {"rect":{..},"angle":1.5}          also [rect, angle]; rect in either form
//   Orientation   "Rotate90"                         also {"Rotate90": null}
//   Homography    [h0, ..., h8]                      nothing else
//
// Every key is required (no defaults), unknown keys are skipped, a repeated key fails. Optional
// values, lists and pairs of these use the JSON layer's std::optional, std::vector and std::pair
// codecs. Include this header wherever a record holding geometry values declares its schema.
#pragma once

#include <geom/crop.hpp>
#include <geom/homography.hpp>
#include <geom/orientation.hpp>
#include <geom/types.hpp>
#include <json/schema.hpp>
#include <type_traits>

namespace vm::geom {

constexpr auto json_schema(std::type_identity<Point>) {
    return json::record<Point>("Point", json::field<&Point::x>("x").required(),
                               json::field<&Point::y>("y").required());
}

constexpr auto json_schema(std::type_identity<Rect>) {
    return json::record<Rect>(
        "Rect", json::field<&Rect::x0>("x0").required(), json::field<&Rect::y0>("y0").required(),
        json::field<&Rect::x1>("x1").required(), json::field<&Rect::y1>("y1").required());
}

constexpr auto json_schema(std::type_identity<CropGeometry>) {
    return json::record<CropGeometry>("CropGeometry", json::field<&CropGeometry::rect>("rect").required(),
                                      json::field<&CropGeometry::angle>("angle").required());
}

constexpr auto json_enum(std::type_identity<Orientation>) {
    return json::enum_names<Orientation>(
        {"Normal", "FlipH", "Rotate180", "FlipV", "Transpose", "Rotate90", "Transverse", "Rotate270"});
}

// A homography is the bare array of its nine numbers.
struct HomographyCodec {
    json::Fixed<json::F64, 9> nine{};

    void write(json::TokenWriter& w, const Homography& v) const { nine.write(w, v.h); }
    json::Value to_value(const Homography& v) const { return nine.to_value(v.h); }
    json::Status read(json::Lexer& lex, Homography& out) const { return nine.read(lex, out.h); }
    json::Status read(json::Value& v, json::Road road, Homography& out) const {
        return nine.read(v, road, out.h);
    }
    bool equal(const Homography& a, const Homography& b) const { return nine.equal(a.h, b.h); }
};

constexpr HomographyCodec json_codec(std::type_identity<Homography>) {
    return {};
}

}  // namespace vm::geom
