#pragma once
// The AI-mask worker: one long-lived thread ("sam3") that loads the segmentation model on first use,
// unloads it after a time without work, encodes each picture once per picture key, and answers click,
// description and detail requests with a SegMask. The handle lives on the UI thread; the two sides
// share the job channel, the reply channels and a record of atomic counters.

#include <atomic>
#include <base/channel.hpp>
#include <catalog/ids.hpp>
#include <chrono>
#include <cstdint>
#include <develop/masks.hpp>
#include <engine/segment/model.hpp>
#include <filesystem>
#include <functional>
#include <geom/types.hpp>
#include <memory>
#include <optional>
#include <preview/job.hpp>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vm::engine::segment {

// A point in normalised photo coordinates and whether it is on the object.
struct Click {
    geom::Point at;
    bool include = true;
};

// Every hint point as a positive click, then every exclude point as a negative one.
std::vector<Click> clicks_of(const std::vector<geom::Point>& hint, const std::vector<geom::Point>& exclude);

// The prompt of a detail pass.
using Prompt = std::variant<std::vector<Click>, std::string>;

namespace kind {
struct Prepare {};
struct Clicks {
    std::vector<ModelClick> clicks;
};
struct Text {
    std::string text;
};
struct Detail {
    Prompt prompt;
    geom::Rect region;
};
}  // namespace kind
using Kind = std::variant<kind::Prepare, kind::Clicks, kind::Text, kind::Detail>;

// What an answer is for; handed back unchanged in its outcome.
namespace tag {
struct Wait {};
struct Prepare {};
struct ClicksLater {
    std::vector<geom::Point> hint;
    std::vector<geom::Point> exclude;
    catalog::PhotoId photo;
    std::size_t component = 0;
    std::uint32_t mask = 0;
    std::uint64_t selection = 0;  // the facade's number of this queued selection
};
struct TextLater {
    std::string op;
    std::string text;
    std::optional<std::string> name;
    std::optional<std::uint32_t> target;
    catalog::PhotoId photo;
};
struct Detail {
    develop::MaskShape shape;
    catalog::PhotoId photo;
    std::size_t component = 0;
    std::uint32_t mask = 0;
};
}  // namespace tag
using Tag = std::variant<tag::Wait, tag::Prepare, tag::ClicksLater, tag::TextLater, tag::Detail>;

// A queued object selection whose answer has not been applied.
using PendingClicks = tag::ClicksLater;
// Whether two selections are of the same Object component of the same mask of the same photo.
bool same_component(const tag::ClicksLater& a, const tag::ClicksLater& b);

// The answer: a mask, no mask, or an error text.
struct NoMask {};
using Answer = std::variant<develop::SegMask, NoMask, std::string>;

struct Outcome {
    Answer result;
    Tag tag;
    bool superseded = false;
};

struct Job {
    std::optional<preview::RenderJob> render;  // the picture to analyse
    base::Sender<Outcome> reply;
    Kind kind;
    Tag tag;
    std::filesystem::path folder;        // the model folder (empty with a remote service)
    std::optional<std::string> missing;  // the photo file's path when it could not be found
    std::uint64_t key = 0;               // the picture key; 0 for detail jobs
};

// The counters and flags the facade reads.
struct WorkerShared {
    std::atomic<std::uint64_t> pending{0};  // queued or running jobs other than detail passes
    std::atomic<std::uint64_t> details{0};  // queued or running detail passes
    std::atomic<bool> loaded{false};        // a model or a connection is held
    std::atomic<bool> analyzing{false};     // loading, encoding or a remote request
};

// How long the model stays loaded without work.
inline constexpr std::chrono::seconds kIdleUnload{600};

// The clock that measures the time without work. Without `now` the idle time is waited out on the steady
// clock in one wait; with it, the clock is read again after each wait of at most `poll`, so that a clock
// moved by hand is seen to pass the idle time.
struct IdleClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::chrono::milliseconds poll{1};
};

class Worker {
  public:
    Worker(Loader loader, std::chrono::milliseconds idle, IdleClock clock = {});
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Drops the job sender and waits for the thread, which answers what it holds first.
    ~Worker();

    // Queues a job, starting the thread when none runs (or the last one was found ended).
    base::expected<void, std::string> submit(Job job);

    // Whether the thread was started and has finished.
    bool ended() const;
    const WorkerShared& shared() const { return *shared_; }

  private:
    Loader loader_;
    std::chrono::milliseconds idle_;
    IdleClock clock_;
    std::optional<base::Sender<Job>> jobs_;
    std::shared_ptr<WorkerShared> shared_ = std::make_shared<WorkerShared>();
    std::shared_ptr<std::atomic<bool>> done_;  // set by the thread as it ends
    std::thread thread_;
};

// The thread body: serves the jobs of `jobs` until every sender is gone.
void run(base::Receiver<Job> jobs, std::shared_ptr<WorkerShared> shared, Loader loader,
         std::chrono::milliseconds idle, IdleClock clock = {});

}  // namespace vm::engine::segment
