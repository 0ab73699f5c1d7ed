// Frame times of the window with the left sidebar on a synthetic library of 100,000 photos in 2,000
// library folders, with 5,000 keywords and 1,000 albums (100 album folders, all open, sharing 900 albums
// of which every tenth is smart); the photos' files lie on disk, one in ten removed. Each frame runs the
// logic step, draws, renders and ends with glFinish. Cases, the sidebar's in turn with and without it:
// - the photo grid at rest, the sidebar hidden and shown (twice, alternated);
// - a rating change of one photo before each frame, the sidebar hidden and shown;
// - the New Smart Album editor open over the sidebar (its live count);
// - frames each 1/60 s for 11 s of real time while the missing-photo counts, started every 5 s, run
//   beside them: the frames drawn while a count ran (goal: none above 16.7 ms).
// Wall and processor milliseconds per frame, median and 90th percentile, and the UI thread's own
// processor time (llvmpipe rasterises on threads of its own).
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_sidebar_frames [frames]

#include <GL/gl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/op.hpp>
#include <catalog/rules.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <timing.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/smart_album/smart_album.hpp>
#include <ui/kit/toolkit.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/views/left/missing_count.hpp>
#include <vector>

#include "app.hpp"
#include "synthetic_library.hpp"
#include "window.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 120;
constexpr int kWarmUp = 10;
constexpr int kChangeFrames = 10;
constexpr std::int64_t kMissingEvery = 10;
constexpr std::uint8_t kRatingsCycle = 5;
constexpr auto kWatch = std::chrono::seconds(11);
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr int kAlternations = 2;

bench::ui::LibraryShape big_shape() {
    return bench::ui::LibraryShape{.photos = 100'000,
                                   .folders = 2'000,
                                   .keywords = 5'000,
                                   .albums = 1'000,
                                   .album_folders = 100,
                                   .ratings = true};
}

// Empty photo files of the shape under a new temporary folder, one in ten removed again.
struct PhotoFiles {
    bench::ui::LibraryShape shape = big_shape();
    PhotoFiles() {
        std::string pattern = (fs::temp_directory_path() / "vm-bench-sidebar-XXXXXX").string();
        shape.root = ::mkdtemp(pattern.data());
        for (std::int64_t i = 0; i < shape.photos; ++i) {
            const fs::path path = bench::ui::photo_path(shape, i);
            if (i < shape.folders) fs::create_directories(path.parent_path());
            if (i % kMissingEvery == 0) continue;
            const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        }
    }
    ~PhotoFiles() {
        std::error_code ec;
        fs::remove_all(shape.root, ec);
    }
    PhotoFiles(const PhotoFiles&) = delete;
    PhotoFiles& operator=(const PhotoFiles&) = delete;
};

// Rating at least 3 and (keyword "Keyword 00042" or a file name holding "IMG_00").
catalog::RuleSet editor_rules() {
    catalog::RuleSet any;
    any.match = catalog::Match::Any;
    any.rules.push_back(catalog::Rule::field_test("keywords", "contains", json::Value("Keyword 00042")));
    any.rules.push_back(catalog::Rule::field_test("fileName", "contains", json::Value("IMG_00")));
    catalog::RuleSet rules;
    rules.rules.push_back(catalog::Rule::field_test("rating", "gte", json::Value(std::uint64_t{3})));
    rules.rules.push_back(catalog::Rule::group_of(std::move(any)));
    return rules;
}

struct Sample {
    std::vector<double> wall, cpu, thread;
};

void report(const char* name, const Sample& s) {
    const bench::Spread w = bench::spread(s.wall), c = bench::spread(s.cpu), u = bench::spread(s.thread);
    std::printf(
        "%-40s %4zu frames | wall median %7.2f p90 %7.2f max %7.2f | processor median %7.2f | UI thread "
        "median %7.2f p90 %7.2f (ms)\n",
        name, s.wall.size(), w.median, w.p90, w.longest, c.median, u.median, u.p90);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const auto made = Clock::now();
    const PhotoFiles files;
    auto session = bench::ui::synthetic_session(files.shape);
    std::printf("library made in %.0f ms\n", Ms(Clock::now() - made).count());

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::photoGrid;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));

    // One timed frame; `before` runs first, outside the time.
    const auto timed = [&](Sample& s, const std::function<void()>& before) {
        if (before) before();
        velmora.request_repaint();
        const auto t0 = Clock::now();
        const double c0 = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID);
        const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
        if (!(*window)->frame(a, *waker)) return false;
        glFinish();
        s.wall.push_back(Ms(Clock::now() - t0).count());
        s.cpu.push_back(bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c0);
        s.thread.push_back(bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0);
        return true;
    };
    const auto measure = [&](const char* name, int n, const std::function<void()>& before) {
        Sample warm, s;
        for (int i = 0; i < kWarmUp; ++i)
            if (!timed(warm, {})) return false;
        for (int i = 0; i < n; ++i)
            if (!timed(s, before)) return false;
        report(name, s);
        return true;
    };

    bool drawn = false;
    for (int round = 0; round < kAlternations; ++round) {
        velmora.state().leftPanel = false;
        if (!measure("grid, sidebar hidden", frames, {})) return 1;
        velmora.state().leftPanel = true;
        if (!measure("grid, sidebar shown", frames, {})) return 1;
        drawn = ui::kit::widgets::find(velmora.widgets(), "source:all") != nullptr;
    }

    std::uint8_t rating = 0;
    const auto change = [&] {
        rating = static_cast<std::uint8_t>((rating + 1) % kRatingsCycle);
        (void)velmora.session().apply_system(
            catalog::Op{catalog::Op::SetRating{catalog::PhotoId(2), rating}});
    };
    for (const bool shown : {false, true}) {
        velmora.state().leftPanel = shown;
        if (!measure(
                shown ? "a rating change a frame, sidebar shown" : "a rating change a frame, sidebar hidden",
                kChangeFrames, change))
            return 1;
    }

    velmora.state().leftPanel = true;
    ui::dialogs::open_dialog(velmora.state(), ui::dialogs::Dialog{ui::dialogs::smart_album::SmartAlbum{
                                                  std::nullopt, std::nullopt, "Rated", editor_rules()}});
    if (!measure("smart-album editor open", frames, {})) return 1;
    const bool editor = ui::kit::widgets::find(velmora.widgets(), "field:smartName") != nullptr;
    velmora.state().dialog.reset();

    // Frames each 1/60 s while the missing counts run; the catalog is unchanged, so a count starts
    // every 5 s.
    const auto running = [] {
        const auto* job =
            ui::kit::toolkit::memory().find<ui::views::left::MissingJob>(ui::views::left::kMissingJobKey);
        return job != nullptr && job->running->load();
    };
    Sample during;
    int counts = 0;
    double longest_count_ms = 0.0;
    std::optional<Clock::time_point> started;
    const auto watch_end = Clock::now() + kWatch;
    auto next = Clock::now();
    while (Clock::now() < watch_end) {
        const bool was = running();
        const auto t0 = Clock::now();
        Sample one;
        if (!timed(one, {})) return 1;
        if (!was && running()) started = t0;
        if (started) {
            during.wall.push_back(one.wall.back());
            during.cpu.push_back(one.cpu.back());
            during.thread.push_back(one.thread.back());
        }
        if (started && !running()) {
            ++counts;
            longest_count_ms = std::max(longest_count_ms, Ms(Clock::now() - *started).count());
            started.reset();
        }
        next += std::chrono::microseconds(static_cast<std::int64_t>(kFrameGoalMs * 1000.0));
        std::this_thread::sleep_until(next);
        if (Clock::now() > next) next = Clock::now();
    }
    report("frames while the missing count runs", during);
    const auto* job =
        ui::kit::toolkit::memory().find<ui::views::left::MissingJob>(ui::views::left::kMissingJobKey);
    std::printf("%-40s %d counts, longest %.0f ms, %zu frames above 16.7 ms, %llu missing\n", "", counts,
                longest_count_ms,
                static_cast<std::size_t>(std::count_if(during.wall.begin(), during.wall.end(),
                                                       [](double ms) { return ms > kFrameGoalMs; })),
                static_cast<unsigned long long>(job ? job->count->load() : 0));
    std::printf("sidebar drawn: %s, editor drawn: %s\n", drawn ? "yes" : "NO", editor ? "yes" : "NO");
    return drawn && editor ? 0 : 1;
}
