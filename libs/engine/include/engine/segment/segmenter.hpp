#pragma once
// The session's front end of AI masks: where the segmentation model lives and whether its files are
// there, whether a remote segmentation service is configured instead, the state of the model download,
// the AI-mask worker handle, the channel on which queued answers come back and the queued object
// selections whose answers have not been applied.

#include <atomic>
#include <base/channel.hpp>
#include <cstdint>
#include <engine/segment/model.hpp>
#include <engine/segment/worker.hpp>
#include <filesystem>
#include <json/value.hpp>
#include <memory>
#include <models/kind.hpp>
#include <models/segment/download_set.hpp>
#include <models/segment/downloader.hpp>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm::engine::segment {

// The model as the commands describe it.
inline constexpr std::uint64_t kModelBytes = models::segment::kModelBytes;
inline constexpr std::string_view kLicense = "SAM License (Meta)";
inline constexpr std::string_view kLicenseUrl = "https://github.com/facebookresearch/sam3/blob/main/LICENSE";
inline constexpr std::span<const std::string_view> kModelFiles = models::kSegment.files;

// The model's download, kept by the models library.
using models::segment::Downloader;
using models::segment::DownloadStatus;

namespace remote {
// The value of VELMORA_SAM3_REMOTE when it is set and not only white space.
std::optional<std::string> configured();
// Nothing when the endpoint is a numeric loopback address with a port; otherwise the refusal:
// "SAM endpoint must be an IP:port: {}" or "SAM endpoint must be loopback; use an SSH tunnel for remote
// access".
std::optional<std::string> check_endpoint(std::string_view endpoint);
}  // namespace remote

class Segmenter {
  public:
    explicit Segmenter(Loader loader = builtin_loader(), std::chrono::milliseconds idle = kIdleUnload,
                       IdleClock clock = {});

    std::optional<std::filesystem::path> dir;           // the model folder
    std::optional<std::filesystem::path> mirrors_file;  // extra download base addresses

    bool installed() const;
    std::optional<std::string> remote_endpoint() const { return remote::configured(); }
    // The model folder (empty with a remote service), or the message that says why AI masks cannot run.
    base::expected<std::filesystem::path, std::string> model_dir() const;
    std::vector<std::string> mirrors() const;
    // Whether a download was started, or the message that says why none could be.
    base::expected<bool, std::string> start_download();
    bool cancel_download();
    DownloadStatus download_status() const;

    bool busy() const;
    bool detail_busy() const;
    bool analyzing() const;
    bool loaded() const;

    // The queued object selections not answered yet: for each Object component the latest one queued.
    const std::vector<PendingClicks>& pending_clicks() const { return pending_; }
    const PendingClicks* pending_for(catalog::PhotoId photo, std::uint32_t mask, std::size_t component) const;
    // Numbers a selection about to be queued, later than every one before it.
    std::uint64_t next_selection() { return ++selections_; }
    // Records a queued selection in place of the one before it for the same component.
    void note_pending(PendingClicks clicks);
    // Whether an answered selection is the latest queued for its component, which then has none pending.
    bool take_pending(const PendingClicks& answered);

    Worker& worker() { return worker_; }
    base::Sender<Outcome> outcome_sender() const { return outcomes_.first; }
    base::Receiver<Outcome>& outcome_receiver() { return outcomes_.second; }

  private:
    std::pair<base::Sender<Outcome>, base::Receiver<Outcome>> outcomes_;
    std::vector<PendingClicks> pending_;
    std::uint64_t selections_ = 0;
    Downloader downloader_;
    Worker worker_;
};

}  // namespace vm::engine::segment
