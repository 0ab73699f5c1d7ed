// The byte form of DNG profile gain table maps (ProfileGainTableMap and ProfileGainTableMap2).
#pragma once

#include <cstdint>
#include <optional>
#include <raw/records.hpp>
#include <span>
#include <utility>
#include <vector>

namespace vm::raw::gaintable {

// Reads a map in the given byte order, and as big-endian when a little-endian reading fails.
std::optional<GainTableMap> parse(std::span<const std::uint8_t> bytes, bool big_endian, bool extended);
std::optional<GainTableMap> parse_in(std::span<const std::uint8_t> bytes, bool big_endian, bool extended);
// The serialised value and whether it is the extended form (ProfileGainTableMap2).
std::pair<std::vector<std::uint8_t>, bool> to_bytes(const GainTableMap& map, bool big_endian);

}  // namespace vm::raw::gaintable
