#pragma once
// A scripted segmentation model: it selects a disc around each include click (less the discs around the
// exclude clicks) and a disc in the middle of the picture for a description, after an optional delay,
// and counts what it is asked. It stands in for the segmentation runtime in tests and, through
// VELMORA_SAM3_SCRIPTED, in a program driven over its control channel.

#include <atomic>
#include <chrono>
#include <engine/segment/model.hpp>
#include <memory>

namespace vm::engine::segment {

struct ScriptedCounts {
    std::atomic<int> loads{0};
    std::atomic<int> encodes{0};
    std::atomic<int> releases{0};  // loaded models dropped
    std::atomic<int> clicks{0};
    std::atomic<int> texts{0};
};

struct Script {
    std::chrono::milliseconds delay{0};  // before every answer of clicks or text
    bool fail_load = false;              // every load fails with "SAM 3 model: scripted load failure"
    bool throw_in_clicks = false;        // clicks raise an internal fault
    bool fail_clicks = false;            // clicks fail with "SAM 3 model: scripted failure"
};

// Radii of the selected discs, as fractions of the picture's width and height.
inline constexpr double kScriptedClickRadius = 0.1;
inline constexpr double kScriptedTextRadius = 0.15;
// The description that the scripted model finds nothing for.
inline constexpr std::string_view kScriptedNothing = "nothing";

Loader scripted_loader(std::shared_ptr<ScriptedCounts> counts, Script script);

}  // namespace vm::engine::segment
