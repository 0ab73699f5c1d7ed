#pragma once
// What the AI Denoise pump copies from the engine's answers for the panels to draw, and the AI Denoise
// tab's cached model list.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <ui/panels/models/list_cache.hpp>
#include <utility>

namespace vm::ui::panels::denoise {

struct Ui {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> running;  // tiles done and total
    std::optional<models::ListCache> list_cache;  // the AI Denoise tab's "denoise.models.list"
    double next_pump_at = 0.0;
    std::uint64_t generation = 0;
    std::uint64_t queued = 0;
    bool active = false;
};

}  // namespace vm::ui::panels::denoise
