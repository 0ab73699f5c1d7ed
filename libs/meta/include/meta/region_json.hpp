// The JSON form of a region, declared as a schema of the JSON layer (include it where a record that
// holds regions declares its schema):
//
//   {"rect":{"x0":..,"y0":..,"x1":..,"y1":..},"kind":"Face","name":null,"description":null}
//
// "kind" is one of the words "Face", "Pet", "Focus", "BarCode" (or the word as the only key of an
// object with null), or {"Other":"text"}. "rect" and "kind" are required; "name" and "description"
// may be missing from an object but not from the array form [rect, kind, name, description].
#pragma once

#include <geom/json.hpp>
#include <json/schema.hpp>
#include <meta/region.hpp>

namespace vm::meta {

constexpr auto json_enum(std::type_identity<RegionKind::Tag>) {
    return json::EnumNames<RegionKind::Tag, kRegionKindWords.size()>{kRegionKindWords};
}

constexpr auto json_codec(std::type_identity<RegionKind>) {
    return json::enum_with_data<&RegionKind::tag, &RegionKind::other, RegionKind::Tag::Other>();
}

constexpr auto json_schema(std::type_identity<Region>) {
    using namespace json;
    return record<Region>("Region", field<&Region::rect>("rect").required(),
                          field<&Region::kind>("kind").required(),
                          field<&Region::name>("name").required_in_array(),
                          field<&Region::description>("description").required_in_array());
}

}  // namespace vm::meta
