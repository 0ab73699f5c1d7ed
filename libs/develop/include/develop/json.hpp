// JSON entry points of the develop settings (compiled once; the schemas are in develop/schema.hpp).
#pragma once

#include <develop/settings.hpp>
#include <json/error.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>

namespace vm::develop {

// The compact text: the canonical form that is stored and hashed.
std::string to_compact(const DevelopSettings& s);

// The settings as a value tree (an object; keys sorted at every level).
json::Value to_json(const DevelopSettings& s);

// Reads settings from a value tree (a copy of it is consumed).
json::Result<DevelopSettings> from_json(const json::Value& tree);

// Reads settings from JSON text (a whole document; errors carry line and column).
json::Result<DevelopSettings> from_text(std::string_view text);

// Reads settings from buffered content (parsed in document order, repeated keys kept).
json::Result<DevelopSettings> from_buffered(json::Value content);

// Merges a partial patch into a value tree: objects member by member, anything else replaces.
void deep_merge(json::Value& target, const json::Value& patch);

// The settings with `patch` merged into their value tree, read back; numbers are not clamped.
json::Result<DevelopSettings> merged(const DevelopSettings& s, const json::Value& patch);

}  // namespace vm::develop
