#pragma once
// Face detection: "faces.detect", the process-wide detector shared with face indexing, the JSON of one
// face and the RGB bytes of a finished render.

#include <base/expected.hpp>
#include <cstdint>
#include <engine/commands/command.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vm::faces::yunet {
class Detector;
struct Face;
}  // namespace vm::faces::yunet

namespace vm::preview {
struct RenderJob;
}

namespace vm::engine::cmd::face_detect {

inline constexpr std::string_view kDetectorId = "yunet-2023mar";
inline constexpr std::string_view kDisplayName = "YuNet 2023mar";
inline constexpr std::string_view kDescription = "Detected by YuNet 2023mar";
inline constexpr std::string_view kMarker = "Detected by ";
inline constexpr std::uint64_t kMaxModelBytes = 8'388'608;
inline constexpr std::uint64_t kRenderBound = 1'280;
inline constexpr double kKeptOverlap = 0.3;

// The loaded detector of the session's face-model folder, or why there is none.
base::expected<std::shared_ptr<const vm::faces::yunet::Detector>, std::string> detector(Session& session);

// {"landmarks": [[x, y] × 5], "rect": {"x0", "y0", "x1", "y1"}, "score"}.
json::Value face_json(const vm::faces::yunet::Face& face);

struct RgbPicture {
    std::vector<std::uint8_t> rgb;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// Runs the job; the picture as packed RGB, or the render's error text.
base::expected<RgbPicture, std::string> render_rgb(preview::RenderJob&& job);

// How many times a detector file was read by this process (for tests of the shared slot).
std::uint64_t detector_loads();

std::vector<CommandSpec> specs();

}  // namespace vm::engine::cmd::face_detect
