#pragma once
// The JSON forms the inspection methods answer with: histograms and the memory report with the
// interface's own members. The inspection object itself is VelmoraApp::inspect.

#include <json/value.hpp>

namespace vm::raster {
struct Histogram;
}

namespace vm::ui::shell {
class VelmoraApp;
}

namespace vm::ui::shell::control {

// {"r", "g", "b", "luma": 256 counts each, "total"}.
json::Value histogram_json(const raster::Histogram& h);

// The engine's memory report with "stageCaches" and "textures" of the interface's renderer.
json::Value memory(VelmoraApp& app);

}  // namespace vm::ui::shell::control
