#pragma once
// What the AI Denoise work keeps of its steps' reports for the panels to draw, the AI Denoise
// tab's cached model list, and the request parked while no model is installed.

#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/panels/denoise/model_setup.hpp>
#include <ui/panels/models/list_cache.hpp>
#include <utility>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::denoise {

struct Ui {
    std::optional<std::pair<std::uint64_t, std::uint64_t>> running;  // tiles done and total
    std::optional<models::ListCache> list_cache;  // the AI Denoise tab's "denoise.models.list"
    std::uint64_t seen_steps = 0;                 // the work's steps already taken
    std::uint64_t generation = 0;
    std::uint64_t queued = 0;
    bool active = false;
    // Raised after every change of the denoise models, so that the cached lists are read again.
    std::uint64_t models_generation = 0;
    // The denoise-model downloads and installations the interface started, whose outcome the pump
    // reports.
    std::vector<std::string> download_ids;
    // The AI Denoise request parked while no model is installed, and the frame time of its next look.
    std::optional<model_setup::Request> parked;
    double parked_check_at = 0.0;
};

// The application's AI Denoise work state, kept from frame to frame from its first use.
Ui& work(shell::VelmoraApp& app);
const Ui& work(const shell::VelmoraApp& app);

}  // namespace vm::ui::panels::denoise
