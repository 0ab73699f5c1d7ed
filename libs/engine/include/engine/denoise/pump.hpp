#pragma once
// The per-frame denoise pump: it collects the outcome of the running job, queues the photos on screen
// whose settings ask for AI denoise, and starts the next job on a thread of its own.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/denoise/state.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::denoise {

// How hard the pump works: no new job, a light job, the default, or everything the machine has.
enum class Pace : std::uint8_t { Pause = 0, Light = 1, Default = 2, Full = 3 };
// The pace a word names: "pause", "light" or "full"; any other word is the default.
Pace pace_named(std::string_view word);

inline constexpr std::size_t kWantedFromSelection = 64;
inline constexpr std::uint32_t kMostJobThreads = 16;
inline constexpr std::uint32_t kLightJobThreads = 2;
inline constexpr std::size_t kJobStackBytes = 16u << 20;
inline constexpr auto kRescanEvery = std::chrono::seconds(2);

// The threads of one job for `processors` processors and the "threads" setting.
std::uint32_t pump_threads(Pace pace, unsigned processors, std::optional<std::uint32_t> setting);
// The active photo and the first 64 selected photos that exist and ask for AI denoise.
std::vector<PhotoId> wanted(Session& session);
// Brings the photo's entry of the cache index in line with its picture under the active model.
void check_photo(Session& session, PhotoId id);
// The job thread's body: make_product under a fault guard, its outcome put into the slot.
void run_job(const JobSpec& job, JobProgress& progress, ResultSlot& result);
// One frame of the pump.
void pump(Session& session, Pace pace);

}  // namespace vm::engine::denoise
