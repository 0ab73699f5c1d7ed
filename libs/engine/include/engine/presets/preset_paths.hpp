// The files a preset import reads for the paths it is given: folders walked for preset files.
#pragma once

#include <string>
#include <vector>

namespace vm::engine::presets {

// Each path in order: a folder gives the files below it (depth first in path order, hidden names
// left out, within the walk's level and entry limits) whose extension is one of xmp, zip, lmp,
// vmpreset, mplumpack or lrtemplate in any letter case, as text with invalid UTF-8 replaced;
// anything else (a file, a missing path) is kept as it is.
std::vector<std::string> expand_preset_paths(const std::vector<std::string>& paths);

}  // namespace vm::engine::presets
