// The JSON form of HsvTable (the per-camera looks shipped with the program): an object with the keys
// "hue_divisions", "sat_divisions", "val_divisions", "data" (an array of three-number arrays) and
// "srgb_value", every key required. Kept apart from records.hpp so that only JSON users pay for the
// schema headers.
#pragma once

#include <json/schema.hpp>
#include <optional>
#include <raw/records.hpp>
#include <string_view>

namespace vm::raw {

constexpr auto json_schema(std::type_identity<HsvTable>) {
    using namespace vm::json;
    return record<HsvTable>("HsvTable", field<&HsvTable::hue_divisions>("hue_divisions").required(),
                            field<&HsvTable::sat_divisions>("sat_divisions").required(),
                            field<&HsvTable::val_divisions>("val_divisions").required(),
                            field<&HsvTable::data>("data").required(),
                            field<&HsvTable::srgb_value>("srgb_value").required());
}

// Reads a table from JSON text; a table without hue or saturation divisions is refused (its lookup
// would have no cell to read).
json::Result<HsvTable> hsv_from_json(std::string_view text);

}  // namespace vm::raw
