#pragma once
// The session's AI-mask requests: they build the worker's jobs (which picture, which picture key),
// either wait for the answer or queue the job, and write queued answers that still apply into the
// photo's masks as one undo step each.

#include <catalog/ids.hpp>
#include <cstdint>
#include <develop/masks.hpp>
#include <engine/segment/worker.hpp>
#include <geom/types.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::segment {

class Segmenter;

// The waiting limit of a request that waits for its answer.
inline constexpr std::chrono::seconds kWaitLimit{900};
// The rendered picture fits this square.
inline constexpr std::uint64_t kPictureSide = 1008;
// An object selection holds at most this many clicks.
inline constexpr std::size_t kMaxClicks = 64;

inline constexpr std::string_view kTimeout = "the AI model took too long; try again";
inline constexpr std::string_view kDescribe = "describe what to select";
inline constexpr std::string_view kIncludeFirst = "click the object to include it first";
inline constexpr std::string_view kNothingSelected = "nothing was selected";

// The session's facade, made on first use unless the program gave one, to read.
const Segmenter& facade(Session& s);
// Gives the session the facade the program made (its model folder and loader), in place of any made
// before; without one the first AI request makes the default.
void use_segmenter(Session& s, std::unique_ptr<Segmenter> segmenter);
// Stops the model's download; whether one was running.
bool cancel_download(Session& s);

// What one poll collected.
struct Polled {
    std::vector<std::string> errors;
    std::optional<std::uint32_t> select;
    bool changed = false;
};

// The picture key of a photo's picture under settings (masks already removed) and a source identity.
std::uint64_t picture_key(std::uint64_t settings_hash, catalog::PhotoId photo, std::string_view identity);

base::expected<Job, std::string> make_job(Session& s, catalog::PhotoId photo, Kind kind, Tag tag,
                                          base::Sender<Outcome> reply, std::optional<geom::Rect> region);
base::expected<Answer, std::string> wait(Session& s, catalog::PhotoId photo, Kind kind,
                                         std::optional<geom::Rect> region);
base::expected<void, std::string> queue(Session& s, catalog::PhotoId photo, Kind kind, Tag tag,
                                        std::optional<geom::Rect> region);

// A mask, nothing found, or the failure text.
base::expected<std::optional<develop::SegMask>, std::string> text(Session& s, catalog::PhotoId photo,
                                                                  std::string_view text);
base::expected<develop::SegMask, std::string> clicks(Session& s, catalog::PhotoId photo,
                                                     const std::vector<Click>& clicks);
base::expected<void, std::string> prepare(Session& s, catalog::PhotoId photo);
base::expected<void, std::string> text_later(Session& s, catalog::PhotoId photo,
                                             std::optional<std::uint32_t> target, std::string op,
                                             std::optional<std::string> name, std::string_view text);
base::expected<void, std::string> clicks_later(Session& s, catalog::PhotoId photo, std::uint32_t mask,
                                               std::size_t component, std::vector<geom::Point> hint,
                                               std::vector<geom::Point> exclude);
base::expected<bool, std::string> detail(Session& s, catalog::PhotoId photo, std::uint32_t mask,
                                         std::size_t component);
// Applies the answers that arrived; the mask the last of them changed becomes the active mask.
Polled poll(Session& s);
void apply_outcome(Session& s, Outcome outcome, Polled& polled);

// The region of a detail pass around the selected object, in photo fractions; none when the object
// fills much of the photo already.
std::optional<geom::Rect> detail_region(const develop::SegMask& seg, double aspect);
// The shape without its detail segmentations and with edge 0 (AI shapes only).
develop::MaskShape strip_detail(develop::MaskShape shape);

}  // namespace vm::engine::segment
