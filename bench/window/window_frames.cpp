// Frame times of the themed window at 1600 × 1000 on a library of real samples: the photo grid full of
// thumbnails, and the detail view's loupe on a real raw (the samples' 2 MP colour-chart DNG). Each frame
// runs the logic step, draws the layout, renders it with OpenGL and swaps, and ends with glFinish so the
// time includes the rendering.
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_window_frames [frames] [view: grid|detail]
// The library holds every sample JPEG and raw that the photo sources can read (each file in place, read
// only), their records repeated until there are more photos than the grid shows. Each view is timed once
// its pictures are in: every thumbnail on screen has its full render (grid), the loupe shows the raw's
// render (detail), and the renderer has nothing left to do. Without a view both are timed, the grid
// first. Prints the time until the pictures were in, and the median and the 90th percentile of the
// frames after, in milliseconds, with the load average.

#include <GL/gl.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <string_view>
#include <timing.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/loupe.hpp>
#include <vector>

#include "app.hpp"
#include "probed_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultFrames = 400;
// More photos than the grid shows at 1600 × 1000 at its smallest cells.
constexpr std::size_t kPhotos = 300;
constexpr auto kSettleLimit = std::chrono::minutes(3);
constexpr int kQuietFrames = 10;  // frames without a render that count as settled
constexpr const char* kFolders[] = {"jpeg",    "jpeg/orientation", "raw/dng", "raw/nef",
                                    "raw/cr2", "raw/cr3",          "raw/rw2", "raw/raf"};
constexpr const char* kLoupeRaw = "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng";
constexpr std::string_view kThumbPrefix = "thumb:";

double load() {
    double avg[1] = {0.0};
    return getloadavg(avg, 1) == 1 ? avg[0] : -1.0;
}

fs::path samples_dir() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    return env != nullptr ? env : VM_SAMPLES_DIR;
}

// The library: the readable samples, then their records again under new ids up to kPhotos; the loupe's
// raw is selected. None (with a message) when the raw is not among them.
std::unique_ptr<engine::Session> library() {
    auto session = std::make_unique<engine::Session>();
    session->with_fs(preview::files::fs_hooks());
    std::vector<fs::path> files;
    for (const char* folder : kFolders) {
        const fs::path dir = samples_dir() / folder;
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<catalog::Photo> records;
    std::optional<catalog::PhotoId> raw;
    for (const fs::path& file : files) {
        const auto info = preview::files::fs_hooks().prober(file.string());
        if (!info) continue;
        catalog::Photo p =
            engine::test_files::probed_photo(session->new_photo_id(), file.string(), *info, "");
        if (file == samples_dir() / kLoupeRaw) raw = p.id;
        records.push_back(std::move(p));
    }
    if (!raw) {
        std::fprintf(stderr, "the raw %s could not be read\n", (samples_dir() / kLoupeRaw).c_str());
        return nullptr;
    }
    const std::size_t real = records.size();
    for (std::size_t i = 0; records.size() < kPhotos; ++i) {
        catalog::Photo p = records[i % real];
        p.id = session->new_photo_id();
        records.push_back(std::move(p));
    }
    catalog::Op::Batch batch;
    for (catalog::Photo& p : records) batch.ops.emplace_back(catalog::Op::AddPhoto{std::move(p)});
    if (!session->commit("Import", catalog::Op{std::move(batch)})) return nullptr;
    session->select(engine::Selection::single(*raw));
    std::printf("%zu sample files read, %zu photos; load %.2f\n", real, kPhotos, load());
    return session;
}

struct Frames {
    app::Window& window;
    app::App& app;
    ui::shell::VelmoraApp& velmora;
    ui::shell::FrameWaker& waker;

    // One frame, timed; none when the window closed.
    std::optional<double> frame() {
        velmora.request_repaint();
        const auto t0 = Clock::now();
        if (!window.frame(app, waker)) return std::nullopt;
        glFinish();
        return Ms(Clock::now() - t0).count();
    }
    // Frames until `in` has held, with the renderer idle, for kQuietFrames frames; the time it took.
    std::optional<double> settle(const std::function<bool()>& in) {
        const auto start = Clock::now();
        int quiet = 0;
        while (quiet < kQuietFrames) {
            if (Clock::now() - start > kSettleLimit) return std::nullopt;
            const std::uint64_t before = velmora.renderer().renders_done();
            if (!frame()) return std::nullopt;
            const bool idle = velmora.renderer().wanted().empty() && velmora.renderer().render_queue() == 0 &&
                              velmora.renderer().renders_done() == before;
            quiet = idle && in() ? quiet + 1 : 0;
        }
        return Ms(Clock::now() - start).count();
    }
};

// The thumbnail cells on screen, none unless every one of them has its full render.
std::size_t grid_in(ui::shell::VelmoraApp& app) {
    const ui::kit::Rect view = app.canvas_rect().value_or(ui::kit::Rect{});
    std::size_t shown = 0;
    for (const auto& w : app.widgets()) {
        if (!w.name.starts_with(kThumbPrefix)) continue;
        if (w.rect.max_y < view.min_y || w.rect.min_y > view.max_y) continue;
        const catalog::PhotoId id{std::stoull(w.name.substr(kThumbPrefix.size()))};
        if (app.renderer().texture(ui::shell::render::Slot::thumb(id)) == nullptr) return 0;
        ++shown;
    }
    return shown;
}

// The loupe shows the selected photo's render.
bool loupe_in(ui::shell::VelmoraApp& app) {
    const json::Value v = ui::views::detail::inspect(app);
    const json::Value* word = v.find("source");
    return word != nullptr && *word == json::Value("render");
}

bool time_view(Frames& f, ui::shell::ViewMode view, int frames) {
    const bool grid = view == ui::shell::ViewMode::photoGrid;
    f.velmora.state().view = view;
    const auto settled = f.settle([&] { return grid ? grid_in(f.velmora) > 0 : loupe_in(f.velmora); });
    if (!settled) {
        std::fprintf(stderr, "the %s view's pictures did not come in\n", grid ? "grid" : "detail");
        return false;
    }
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const auto t = f.frame();
        if (!t) return false;
        ms.push_back(*t);
    }
    const bench::Spread s = bench::spread(std::move(ms));
    const std::string what = grid ? fmt::format("grid ({} thumbnails on screen)", grid_in(f.velmora))
                                  : std::string("detail (loupe on the raw)");
    std::printf("%s view: pictures in after %.0f ms; %d frames: median %.2f ms, p90 %.2f ms; load %.2f\n",
                what.c_str(), *settled, frames, s.median, s.p90, load());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultFrames;
    const std::string_view only = argc > 2 ? std::string_view(argv[2]) : std::string_view();
    auto session = library();
    if (!session) return 1;
    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = only == "detail" ? ui::shell::ViewMode::detail : ui::shell::ViewMode::photoGrid;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    Frames f{**window, a, velmora, *waker};
    if (only != "detail" && !time_view(f, ui::shell::ViewMode::photoGrid, frames)) return 1;
    if (only != "grid" && !time_view(f, ui::shell::ViewMode::detail, frames)) return 1;
    return 0;
}
