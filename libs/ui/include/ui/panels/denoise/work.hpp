#pragma once
// What the AI Denoise pump copies from the engine's answers for the panels to draw, and the AI Denoise
// tab's cached model list.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <utility>

namespace vm::ui::panels::denoise {

// A "denoise.models.list" result with the list generation and frame time it was read at.
struct ListCache {
    std::uint64_t generation = 0;
    double time = 0.0;
    json::Value list;
};

struct Ui {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> running;  // tiles done and total
    std::optional<ListCache> list_cache;
    double next_pump_at = 0.0;
    std::uint64_t generation = 0;
    std::uint64_t queued = 0;
    bool active = false;
};

}  // namespace vm::ui::panels::denoise
