// Importing N distinct real JPEGs (IMG_5910.jpg, each with its own trailer after the end marker) through
// the import dialog, as the interface does it: the folder scanned on its worker, the dialog opened and
// confirmed, the run prepared on "vm-import" and committed a few batches per frame while frames are drawn
// in a GUI context without a window, one each 1/60 s. Against "library.import" of the same files run as
// one command. Each way gets a fresh library; the two alternate, in add mode and in copy mode. Goal: the
// dialog's whole time (scan, run) within 1.2× of the command, frames during the run at most 16.7 ms
// (median). The run's frames are also summed: the interface thread's share of the run (its commits and
// drawing) against the run's whole time, the rest being the wait for the worker and the frame pacing.
// Each save (the journal's append: the records written and synced, on the session's journal writer) is
// timed by the journal; seen between frames, the saves of frames after which one save ended are summed,
// beside the number of saves (one save may carry several batches); and the time until the
// worker had prepared every file (seen once per frame) shows whether the worker or the commits set the pace.
// The pictures the renderer made during the run are counted: the view behind the progress window asks
// for the thumbnails of the photos it shows, and as every batch puts its photos first (newest first),
// most of them leave the screen before their picture is done; those renders share the processors with
// the run. The view is the interface's default (the photo view with its filmstrip), the photo grid, or
// the people view, which shows no photo.
// Where each phase waits for frames: the frames of the scan and of the run, the moment (seen once per
// frame) the scan's worker had probed every file and the run had committed every file, and the least
// number of steps the run's commits take at their quantum (four batches a step of the frame loop).
// Then the dialog alone on 10,000 candidates, its grid scrolled by the wheel: frame times.
// Frames here are the processor's part (logic, layout, draw lists); the GPU's part is not included.
// Frames come one each 1/60 s ("60hz", as with a display's refresh), or as the program's window loop
// runs them ("waker": the window swaps without waiting for the display, and a frame follows as soon as
// the application's repaint request is due, else after the window's idle tick).
//
// Each round's library (with the copies it holds) is removed once the round is measured.
//
//   bench_import_dialog [N] [rounds] [add|copy|both] [samples folder] [60hz|waker] [detail|grid|people]
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/journal.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/state.hpp>
#include <utility>
#include <vector>

#include "frame_driver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vm;
using Clock = std::chrono::steady_clock;

constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
constexpr std::size_t kDefaultPhotos = 1000;
constexpr int kRounds = 2;
constexpr std::size_t kCandidates = 10'000;
constexpr int kScrollFrames = 600;
constexpr float kWheelStep = -3.0f;  // rows of the wheel per frame, downwards
const ImVec2 kDisplay{1600, 1000};
const ImVec2 kOverGrid{800, 330};  // a point over the dialog's grid on that display
constexpr auto kFrameGap = std::chrono::microseconds(16'667);
constexpr std::chrono::milliseconds kIdleTick{100};  // the window loop's longest wait
constexpr double kFrameGoalMs = 1000.0 / 60.0;
constexpr double kPercentile95 = 0.95;
constexpr auto kGiveUp = std::chrono::minutes(30);

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double at(std::vector<double> v, double fraction) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(fraction * static_cast<double>(v.size() - 1))];
}

// An application on a fresh library folder, showing `view` (the state's default when none).
std::unique_ptr<ui::shell::VelmoraApp> fresh_app(const fs::path& library,
                                                 std::optional<ui::shell::ViewMode> view = {}) {
    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(library)) return nullptr;
    session->with_fs(preview::files::fs_hooks());
    ui::shell::UiState state = ui::shell::UiState::make_default();
    if (view) state.view = *view;
    return std::make_unique<ui::shell::VelmoraApp>(std::move(session), std::move(state),
                                                   std::make_shared<ui::shell::FrameWaker>());
}

std::optional<ui::shell::ViewMode> view_named(std::string_view name) {
    if (name == "grid") return ui::shell::ViewMode::photoGrid;
    if (name == "people") return ui::shell::ViewMode::people;
    return std::nullopt;
}

std::size_t photos_of(ui::shell::VelmoraApp& app) {
    return app.session().catalog().photos.size();
}

struct Timed {
    double total_ms = 0.0;
    double scan_ms = 0.0;        // the dialog way only: from the scan's start until the dialog opened
    double run_frames_ms = 0.0;  // the dialog way only: the frames drawn during the run, summed
    std::size_t photos = 0;
    std::uint64_t saves = 0;        // the dialog way only: the journal's appends during the run
    std::uint64_t saves_timed = 0;  // those of frames that saved once, whose time the journal gives
    double saves_timed_ms = 0.0;    // their time summed
    double prepared_ms = 0.0;       // from the confirmation until the worker had prepared every file
    std::uint64_t renders = 0;      // the renderer's pictures made from the confirmation to the end
    // Where each phase waits for frames (each seen once per frame): the frames of the scan and of the run,
    // when the scan's worker had probed every file (from the scan's start), and when the run had committed
    // every file (from the confirmation).
    std::size_t scan_frames = 0;
    std::size_t run_frames = 0;
    double probed_ms = 0.0;
    double committed_ms = 0.0;
};

// The journal's count of appends and the time of its last one; none while the journal writer appends,
// as the journal is its thread's then.
std::optional<std::pair<std::uint64_t, double>> append_stats(ui::shell::VelmoraApp& app) {
    const std::optional<catalog::PersistStats> stats = app.session().journal_stats();
    if (!stats) return std::nullopt;
    return std::pair{stats->appends, stats->last_append_ms};
}

// "library.import" of the folder as one command.
Timed by_command(const fs::path& shots, const fs::path& library, bool copy) {
    Timed t;
    auto app = fresh_app(library);
    if (!app) return t;
    json::Value params = json::Value::object();
    json::Value paths = json::Value::array();
    paths.push_back(shots.string());
    params.set("paths", std::move(paths));
    params.set("mode", copy ? "copy" : "add");
    const auto t0 = Clock::now();
    const auto done = app->run("library.import", std::move(params));
    t.total_ms = ms_since(t0);
    if (!done) std::fprintf(stderr, "library.import: %s\n", done.error().c_str());
    t.photos = photos_of(*app);
    return t;
}

// The same through the dialog with frames drawn; the frame times are appended to `frame_ms`.
Timed by_dialog(const fs::path& shots, std::uint64_t shots_n, const fs::path& library, bool copy,
                bool waker_paced, std::optional<ui::shell::ViewMode> view, std::vector<double>& frame_ms) {
    Timed t;
    auto app = fresh_app(library, view);
    if (!app) return t;
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(2);
    const auto t0 = Clock::now();
    const auto limit = t0 + kGiveUp;
    if (auto opened = ui::dialogs::import::open(*app, {shots.string()}); !opened) {
        std::fprintf(stderr, "scan refused: %s\n", opened.error().c_str());
        return t;
    }
    auto next = Clock::now();
    const auto paced = [&] {
        if (waker_paced) (void)app->waker()->wait(kIdleTick);
        const auto f0 = Clock::now();
        driver.frame();
        const double ms = ms_since(f0);
        if (!waker_paced) {
            next += kFrameGap;
            std::this_thread::sleep_until(next);
        }
        return ms;
    };
    while (ui::dialogs::long_ops(*app).scan && Clock::now() < limit) {
        (void)paced();
        ++t.scan_frames;
        const auto& scan = ui::dialogs::long_ops(*app).scan;
        if (t.probed_ms == 0.0 && (!scan || (scan->progress->total.load() > 0 &&
                                             scan->progress->done.load() >= scan->progress->total.load())))
            t.probed_ms = ms_since(t0);
    }
    t.scan_ms = ms_since(t0);
    if (!app->state().dialog) {
        std::fprintf(stderr, "the scan opened no dialog\n");
        return t;
    }
    if (copy) {
        auto* d = ui::dialogs::open_dialog_of(app->state())->get_if<ui::dialogs::import::Import>();
        if (d == nullptr) return t;
        ui::dialogs::import::ImportDialog edited = d->get();
        edited.transfer = true;
        ui::dialogs::open_dialog(app->state(),
                                 ui::dialogs::Dialog{ui::dialogs::import::Import{std::move(edited)}});
    }
    if (auto started = app->confirm_dialog(); !started) {
        std::fprintf(stderr, "import refused: %s\n", started.error().c_str());
        return t;
    }
    std::uint64_t appends = append_stats(*app).value_or(std::pair<std::uint64_t, double>{0, 0.0}).first;
    const auto confirmed = Clock::now();
    const std::uint64_t renders_before = app->renderer().renders_done();
    while (ui::dialogs::long_ops(*app).import && Clock::now() < limit) {
        frame_ms.push_back(paced());
        ++t.run_frames;
        const auto& task = ui::dialogs::long_ops(*app).import;
        if (t.committed_ms == 0.0 && (!task || task->committed >= shots_n))
            t.committed_ms = ms_since(confirmed);
        if (t.prepared_ms == 0.0 &&
            (!task || (app->jobs().job<engine::import::ImportRun>() &&
                       app->jobs().job<engine::import::ImportRun>()->done_counter()->load() >= shots_n)))
            t.prepared_ms = ms_since(confirmed);
        t.run_frames_ms += frame_ms.back();
        const auto seen = append_stats(*app);
        if (!seen) continue;
        const auto [now_appends, last_ms] = *seen;
        if (now_appends == appends + 1) {
            ++t.saves_timed;
            t.saves_timed_ms += last_ms;
        }
        t.saves += now_appends - appends;
        appends = now_appends;
    }
    t.total_ms = ms_since(t0);
    t.renders = app->renderer().renders_done() - renders_before;
    // The run ends once its last save is written; the saves written since the last frame are counted here.
    if (const auto seen = append_stats(*app)) t.saves += seen->first - appends;
    t.photos = photos_of(*app);
    return t;
}

// The dialog on `n` candidates that need no files, its grid scrolled down by the wheel each frame.
std::vector<double> scrolled_dialog(const fs::path& library, std::size_t n) {
    std::vector<double> frame_ms;
    auto app = fresh_app(library);
    if (!app) return frame_ms;
    std::vector<ui::dialogs::import::ImportCandidate> list(n);
    for (std::size_t i = 0; i < n; ++i) {
        list[i].path = fmt::format("/card/DCIM/IMG_{:05}.jpg", i);
        list[i].name = fmt::format("IMG_{:05}.jpg", i);
        list[i].format = "JPEG";
        list[i].file_size = 712'419;
    }
    ui::dialogs::open_dialog(app->state(), ui::dialogs::Dialog{ui::dialogs::import::Import{
                                               ui::dialogs::import::ImportDialog::make(std::move(list))}});
    bench::ui::FrameDriver driver(*app, kDisplay);
    driver.frames(3);
    driver.feed().push(ui::kit::input::PointerMove{kOverGrid.x, kOverGrid.y});
    driver.frame();
    for (int i = 0; i < kScrollFrames; ++i) {
        driver.feed().push(ui::kit::input::Wheel{0.0f, kWheelStep, false});
        const auto f0 = Clock::now();
        driver.frame();
        frame_ms.push_back(ms_since(f0));
    }
    return frame_ms;
}

void print_frames(const char* what, const std::vector<double>& frame_ms) {
    const auto over =
        std::count_if(frame_ms.begin(), frame_ms.end(), [](double m) { return m > kFrameGoalMs; });
    std::printf("  %-46s %8.2f / %.2f / %.2f ms (%zu frames, %ld over 16.7)\n", what, at(frame_ms, 0.5),
                at(frame_ms, kPercentile95), at(frame_ms, 1.0), frame_ms.size(), static_cast<long>(over));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n =
        argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : kDefaultPhotos;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRounds;
    const std::string modes = argc > 3 ? argv[3] : "both";
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = argc > 4 ? fs::path(argv[4]) : fs::path(env ? env : VM_SAMPLES_DIR);
    const bool waker_paced = argc > 5 && std::string_view(argv[5]) == "waker";
    const std::string view_name = argc > 6 ? argv[6] : "detail";
    const std::optional<ui::shell::ViewMode> view = view_named(view_name);
    std::ifstream in(samples / kPhoto, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) {
        std::fprintf(stderr, "sample missing: %s\n", (samples / kPhoto).c_str());
        return 1;
    }
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-import-dialog-bench-{}", ::getpid());
    const fs::path shots = tmp / "shots";
    fs::create_directories(shots);
    for (std::size_t i = 0; i < n; ++i)
        std::ofstream(shots / fmt::format("IMG_{:05}.jpg", i), std::ios::binary)
            << jpeg << fmt::format("import benchmark photo {}", i);
    // The photos are on the disk before any import, as on a card: otherwise their writing back goes on
    // during the first runs and every data sync of the library waits for it.
    ::sync();

    std::printf("%zu distinct JPEGs of %zu bytes, %d rounds, the two ways alternating, frames %s, view %s\n",
                n, jpeg.size(), rounds, waker_paced ? "when the app asks" : "1/60 s apart",
                view ? view_name.c_str() : "detail");
    // The files a step of the run commits at most: its batches a step, each of the batch size.
    const std::size_t per_step =
        static_cast<std::size_t>(ui::dialogs::import::kBatchesPerStep * engine::import::batch_size());
    // Frames 1/60 s apart take their count's time, whatever they do.
    const auto paced_time = [&](double frames) {
        return waker_paced ? std::string() : fmt::format(" (x 16.7 ms: {:.0f} ms)", frames * kFrameGoalMs);
    };
    int run = 0;
    bool complete = true;
    for (const bool copy : {false, true}) {
        if (modes != "both" && modes != (copy ? "copy" : "add")) continue;
        std::vector<double> command_ms, dialog_ms, scan_ms, run_ms, run_frames_ms, ratios, frame_ms, save_ms,
            prepared_ms, scan_frames, run_frames, probed_ms, committed_ms;
        std::uint64_t saves = 0, saves_timed = 0, renders = 0;
        for (int r = 0; r < rounds; ++r) {
            std::error_code gone;
            const fs::path command_library = tmp / fmt::format("lib-{}.vmlx", run++);
            const Timed c = by_command(shots, command_library, copy);
            fs::remove_all(command_library, gone);
            const fs::path dialog_library = tmp / fmt::format("lib-{}.vmlx", run++);
            const Timed d = by_dialog(shots, n, dialog_library, copy, waker_paced, view, frame_ms);
            fs::remove_all(dialog_library, gone);
            std::printf(
                "%s round %d: library.import %.0f ms (%zu photos), dialog %.0f ms (scan %.0f ms, %zu "
                "photos)\n",
                copy ? "copy" : "add", r, c.total_ms, c.photos, d.total_ms, d.scan_ms, d.photos);
            complete = complete && c.photos == n && d.photos == n;
            command_ms.push_back(c.total_ms);
            dialog_ms.push_back(d.total_ms);
            scan_ms.push_back(d.scan_ms);
            run_ms.push_back(d.total_ms - d.scan_ms);
            run_frames_ms.push_back(d.run_frames_ms);
            prepared_ms.push_back(d.prepared_ms);
            scan_frames.push_back(static_cast<double>(d.scan_frames));
            run_frames.push_back(static_cast<double>(d.run_frames));
            probed_ms.push_back(d.probed_ms);
            committed_ms.push_back(d.committed_ms);
            save_ms.push_back(d.saves_timed == 0 ? 0.0
                                                 : d.saves_timed_ms / static_cast<double>(d.saves_timed));
            saves += d.saves;
            saves_timed += d.saves_timed;
            renders += d.renders;
            ratios.push_back(d.total_ms / c.total_ms);
        }
        const double command = at(command_ms, 0.5), dialog = at(dialog_ms, 0.5);
        std::printf("%s mode, median of %d rounds\n", copy ? "copy" : "add", rounds);
        std::printf("  %-46s %8.0f ms (%.0f photos/s)\n", "library.import, one command", command,
                    n * 1e3 / command);
        std::printf("  %-46s %8.0f ms (%.0f photos/s)\n", "the dialog: scan, confirm, run with frames",
                    dialog, n * 1e3 / dialog);
        std::printf("  %-46s %8.0f ms\n", "  of which the scan until the dialog opened", at(scan_ms, 0.5));
        std::printf("  %-46s %8.0f ms\n", "    the scan's worker done probing (seen)", at(probed_ms, 0.5));
        std::printf("  %-46s %8.0f%s\n", "    frames drawn during the scan", at(scan_frames, 0.5),
                    paced_time(at(scan_frames, 0.5)).c_str());
        std::printf("  %-46s %8.0f ms (%.3f of the command)\n", "  and the run after the confirmation",
                    at(run_ms, 0.5), at(run_ms, 0.5) / command);
        const double floor_frames = std::ceil(static_cast<double>(n) / static_cast<double>(per_step));
        std::printf("  %-46s %8.0f%s; %zu files a step: %.0f steps at least%s\n",
                    "    frames drawn during the run", at(run_frames, 0.5),
                    paced_time(at(run_frames, 0.5)).c_str(), per_step, floor_frames,
                    paced_time(floor_frames).c_str());
        std::printf("  %-46s %8.0f ms\n", "    every file committed (seen)", at(committed_ms, 0.5));
        std::printf("  %-46s %8.0f ms (%.2f of the run)\n", "    the run's frames summed (commits, drawing)",
                    at(run_frames_ms, 0.5), at(run_frames_ms, 0.5) / at(run_ms, 0.5));
        std::printf("  %-46s %8.0f ms\n", "    the worker's preparation, until every file",
                    at(prepared_ms, 0.5));
        std::printf("  %-46s %8.2f ms (%llu of %llu saves timed)\n",
                    "    a save (journal append), mean of rounds' median", at(save_ms, 0.5),
                    static_cast<unsigned long long>(saves_timed), static_cast<unsigned long long>(saves));
        std::printf("  %-46s %8.1f per run\n", "    pictures the renderer made during the run",
                    static_cast<double>(renders) / rounds);
        std::printf("  %-46s %8.3f (goal <= 1.2)\n", "ratio of the medians, dialog / command",
                    dialog / command);
        std::printf("  %-46s %8.3f / %.3f\n", "ratio per round: lowest / highest", at(ratios, 0.0),
                    at(ratios, 1.0));
        print_frames("frames during the runs: median / p95 / max", frame_ms);
    }
    std::printf("the dialog on %zu candidates, scrolled by the wheel\n", kCandidates);
    print_frames("frames: median / p95 / max", scrolled_dialog(tmp / "lib-scroll.vmlx", kCandidates));
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return complete ? 0 : 1;
}
