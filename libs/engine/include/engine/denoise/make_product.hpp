#pragma once
// Making one denoised picture: the photo's raw file decoded to its Bayer mosaic, the model run over it
// in tiles on a pool of its own, the result written as a denoised-picture file. A process-wide set of
// the pictures being made keeps two callers from making the same file at once.

#include <base/expected.hpp>
#include <cstdint>
#include <denoise_core/bayer.hpp>
#include <denoise_core/run_error.hpp>
#include <engine/denoise/state.hpp>
#include <memory>
#include <optional>
#include <string>

namespace vm::raw {
struct Cfa;
}

namespace vm::engine::denoise {

inline constexpr float kHighlightClip = 0.99f;
inline constexpr std::uint32_t kMostTilesAtOnce = 4;
// Working bytes per packed cell of a tile on top of the model's own, and per mosaic sample for the run.
inline constexpr std::uint64_t kTileBytesPerCell = 128;
inline constexpr std::uint64_t kRunBytesPerSample = 20;
// A raw file may take this many times its size while it is decoded.
inline constexpr std::uint64_t kDecodeBytesPerFileByte = 4;
inline constexpr std::size_t kPoolStackBytes = 16u << 20;

struct MakeError {
    enum class Kind { Unsupported, Failed, Cancelled };
    Kind kind = Kind::Failed;
    std::string text;

    static MakeError unsupported(std::string text) { return {Kind::Unsupported, std::move(text)}; }
    static MakeError failed(std::string text) { return {Kind::Failed, std::move(text)}; }
    static MakeError cancelled() { return {Kind::Cancelled, {}}; }
    // Cancelled for a cancelled run, else Failed with the run's text.
    static MakeError from(const denoise_core::run::Error& error);

    friend bool operator==(const MakeError&, const MakeError&) = default;
};

// True when the picture was written, false when a current one was there already. Blocks for the whole
// job; a second caller for the same picture waits for the first.
vm::expected<bool, MakeError> make_product(const JobSpec& job, JobProgress* progress);

// The job's loaded model, loading it into the job's slot when empty (no lock held while loading).
base::expected<std::shared_ptr<Model>, std::string> loaded(const JobSpec& job);

// The Bayer layout of the pattern's top-left 2×2 cell, or none.
std::optional<denoise_core::bayer::Layout> layout_of(const raw::Cfa& cfa);

// Tiles run at a time: 1 for no threads, else the smallest of 4, `threads` and limit / per-tile bytes
// (at least 1).
std::uint32_t tiles_at_once(std::uint32_t threads, std::uint64_t gate_limit, std::uint64_t tile_bytes);

// The pictures being made right now, for tests.
std::size_t pictures_being_made();

}  // namespace vm::engine::denoise
