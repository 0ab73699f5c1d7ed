#pragma once
// The metadata-preset area: named sets of descriptive metadata saved with the library and stamped onto
// photos, by command or at import.

#include <catalog/model.hpp>
#include <engine/commands/command.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine::cmd::metadata {

std::vector<CommandSpec> specs();

// The Meta text field a text-field preset key names, or null.
catalog::SparseText* text_field(catalog::Meta& meta, std::string_view key);

// Applies a preset's fields to a photo's metadata: text fields replace, keywords are added once each
// (ASCII case ignored), a known copyright status is set; anything else is ignored.
void apply_to(catalog::Meta& meta, const json::Value& fields);

}  // namespace vm::engine::cmd::metadata
