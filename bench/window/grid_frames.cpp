// The photo grid in the real window (run it under xvfb-run -a -s "-screen 0 1600x1000x24"; llvmpipe
// draws there). Each frame runs the logic step, draws, renders and ends with glFinish; the wall time of
// that and the interface's own "perf.frameMs" (the drawing of the layout, without the logic step and
// the rendering) are reported as median and 90th percentile, with the processor time of the frame (the
// rasteriser's threads included) and of the UI thread. Input goes through the control channel's
// methods ("ui.move", "ui.scroll", "ui.key", "ui.text", "command"), sent in the process.
//   bench_grid_frames open <dir> [cold|cached]   a library of 10,000 distinct real JPEGs under <dir>
//                                                (made on first use): time to the first screen of
//                                                thumbnails and to the full renders of the band, with
//                                                the thumbnail disk cache emptied first (cold) or kept
//   bench_grid_frames scroll <dir> [seconds]      that library scrolled at 2,000 points a second for the
//                                                seconds given (30: more photos than the grid keeps
//                                                textures for), after one slow pass over the same range
//                                                has put its thumbnails in the disk cache; before it,
//                                                the grid at rest in turn with the same window whose
//                                                search matches nothing
//   bench_grid_frames search                      ten characters typed into the search field, one every
//                                                six frames, on a synthetic library of 100,000 photos
// The photos are samples/jpeg/IMG_5910.jpg, each copy with its own trailer after the end marker, so
// that every file has its own content, as the copies an import takes in.

#include <GL/gl.h>
#include <fmt/format.h>
#include <imgui.h>
#include <sched.h>

#include <algorithm>
#include <base/channel.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <engine/import/probe.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <string_view>
#include <timing.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/control.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <vector>

#include "app.hpp"
#include "probed_photo.hpp"
#include "synthetic_library.hpp"
#include "window.hpp"

namespace {

using namespace vm;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr std::int64_t kPhotos = 10'000;
constexpr std::int64_t kFilesPerFolder = 1'000;
constexpr std::int64_t kSearchPhotos = 100'000;
constexpr const char* kSample = "jpeg/IMG_5910.jpg";
constexpr double kScrollSpeed = 2'000.0;  // points a second
constexpr double kDefaultSeconds = 30.0;
constexpr std::size_t kThumbLimit = 600;  // the grid's texture limit
constexpr int kWarmUp = 10;
constexpr double kSlowDrawMs = 2.0;
constexpr int kRestFrames = 30;
constexpr std::string_view kNoMatch = "no photo has this name";
constexpr int kQuietFrames = 10;  // frames without a render that count as settled
constexpr auto kSettleLimit = std::chrono::minutes(3);
constexpr std::string_view kTyped = "img_012345";  // the synthetic photos are named IMG_000000.jpg …
constexpr int kFramesPerKey = 6;
constexpr int kFramesAfterTyping = 60;
constexpr float kPointerX = 800.0f;  // over the grid
constexpr float kPointerY = 600.0f;
constexpr std::string_view kThumbPrefix = "thumb:";

unsigned affinity_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof(set), &set);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

fs::path samples_dir() {
    const char* env = std::getenv("VM_SAMPLES_DIR");
    return env != nullptr ? env : VM_SAMPLES_DIR;
}

fs::path library_path(const fs::path& dir) {
    return dir / "lib" / "lib.vmlx";
}

// Writes the distinct copies and a library holding them, once: <dir>/ready marks a finished library.
bool make_library(const fs::path& dir) {
    if (fs::exists(dir / "ready")) return true;
    const auto start = Clock::now();
    std::ifstream in(samples_dir() / kSample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) {
        std::fprintf(stderr, "no sample %s\n", (samples_dir() / kSample).c_str());
        return false;
    }
    std::vector<fs::path> files;
    for (std::int64_t i = 0; i < kPhotos; ++i) {
        files.push_back(dir / "photos" / fmt::format("d{:02}", i / kFilesPerFolder) /
                        fmt::format("IMG_{:05}.jpg", i));
        fs::create_directories(files.back().parent_path());
        std::ofstream(files.back(), std::ios::binary) << jpeg << fmt::format("unique trailer {}", i);
    }
    const engine::import::Prober prober = preview::files::fs_hooks().prober;
    engine::import::ScanProgress progress;
    const auto probed = engine::import::probe_all(&prober, files, progress, affinity_cores());
    engine::Session session;
    session.with_fs(preview::files::fs_hooks());
    if (auto opened = session.open_library(library_path(dir)); !opened) {
        std::fprintf(stderr, "can't open the library: %s\n", opened.error().to_string().c_str());
        return false;
    }
    catalog::Op::Batch batch;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!probed[i]) {
            std::fprintf(stderr, "can't probe %s: %s\n", files[i].c_str(), probed[i].error().c_str());
            return false;
        }
        catalog::Photo p = engine::test_files::probed_photo(catalog::PhotoId{}, files[i].string(), *probed[i],
                                                            session.now());
        p.id = session.new_photo_id();
        batch.ops.emplace_back(catalog::Op::AddPhoto{std::move(p)});
    }
    if (!session.commit("Import", catalog::Op{std::move(batch)}) || !session.close_library()) {
        std::fprintf(stderr, "can't save the library\n");
        return false;
    }
    std::ofstream(dir / "ready") << kPhotos << "\n";
    std::printf("made %lld files and their library in %.1f s\n", static_cast<long long>(kPhotos),
                std::chrono::duration<double>(Clock::now() - start).count());
    return true;
}

// Control requests sent in the process, as the control server hands them to the UI thread; every
// answer must be a success.
class Control {
  public:
    explicit Control(ui::shell::VelmoraApp& app) {
        auto [tx, rx] = base::channel<ui::shell::ControlRequest>();
        tx_.emplace(std::move(tx));
        app.with_control(std::move(rx));
    }
    void send(std::string method, std::string_view params) {
        auto parsed = json::parse(params);
        if (!parsed) {
            std::fprintf(stderr, "bad parameters %.*s\n", static_cast<int>(params.size()), params.data());
            std::exit(1);
        }
        auto [request, reply] = ui::shell::ControlRequest::make(method, std::move(*parsed));
        (void)tx_->send(std::move(request));
        replies_.emplace_back(std::move(method), std::move(reply));
    }
    // Checks the answers that came; ends the program on a refusal.
    void check() {
        std::erase_if(replies_, [](auto& r) {
            auto answer = r.second.try_recv();
            if (!answer) return false;
            const json::Value* ok = answer->value.find("ok");
            if (ok == nullptr || *ok != json::Value(true)) {
                std::fprintf(stderr, "%s: %s\n", r.first.c_str(), json::to_string(answer->value).c_str());
                std::exit(1);
            }
            return true;
        });
    }

  private:
    std::optional<base::Sender<ui::shell::ControlRequest>> tx_;
    std::vector<std::pair<std::string, base::Receiver<ui::shell::ControlReply>>> replies_;
};

// The cells of the last frame: those in the band, those on screen, those on screen without a picture
// and those in the band without their full render.
struct Cells {
    std::size_t band = 0, on_screen = 0, blank = 0, unrendered = 0;
};

Cells cells_of(ui::shell::VelmoraApp& app) {
    Cells c;
    const ui::kit::Rect view = app.canvas_rect().value_or(ui::kit::Rect{});
    const ui::shell::render::Renderer& r = app.renderer();
    for (const auto& w : app.widgets()) {
        if (!w.name.starts_with(kThumbPrefix)) continue;
        const catalog::PhotoId id{std::stoull(w.name.substr(kThumbPrefix.size()))};
        ++c.band;
        const bool full = r.texture(ui::shell::render::Slot::thumb(id)) != nullptr;
        if (!full) ++c.unrendered;
        if (w.rect.max_y < view.min_y || w.rect.min_y > view.max_y) continue;
        ++c.on_screen;
        if (!full && r.texture(ui::shell::render::Slot::thumb_quick(id)) == nullptr) ++c.blank;
    }
    return c;
}

std::size_t thumb_textures(ui::shell::VelmoraApp& app) {
    return app.renderer().count_textures(ui::shell::render::Kind::Thumb) +
           app.renderer().count_textures(ui::shell::render::Kind::ThumbQuick);
}

// What the last frame gave the rasteriser: vertices, draw commands, and the pixels its triangles cover
// (overlaps counted each time, clipping not), apart for the font atlas and for the pictures.
struct Coverage {
    int vertices = 0, commands = 0;
    double atlas_px = 0.0, picture_px = 0.0;
};

Coverage coverage() {
    Coverage c;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return c;
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    c.vertices = data->TotalVtxCount;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue;
            ++c.commands;
            double area = 0.0;
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const auto at = [&](unsigned k) {
                    return list
                        .VtxBuffer[static_cast<int>(cmd.VtxOffset +
                                                    list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])]
                        .pos;
                };
                const ImVec2 a = at(0), b = at(1), d = at(2);
                area += std::abs((b.x - a.x) * (d.y - a.y) - (d.x - a.x) * (b.y - a.y)) / 2.0;
            }
            (cmd.TextureId == atlas ? c.atlas_px : c.picture_px) += area;
        }
    }
    return c;
}

// One drawn frame and what it showed.
struct Sample {
    double wall = 0.0, perf = 0.0, cpu = 0.0, thread = 0.0;
    std::size_t textures = 0;
    Cells cells;
};

// The window, the application on it and its control channel.
class Bench {
  public:
    Bench(app::Window& window, std::unique_ptr<engine::Session> session)
        : window_(window),
          waker_(std::make_shared<ui::shell::FrameWaker>()),
          velmora_(std::move(session), grid_state(), waker_),
          app_(velmora_, app::PrefsWriter(std::nullopt, velmora_.state(), false)),
          control_(velmora_) {}

    ui::shell::VelmoraApp& velmora() { return velmora_; }
    void print_workers() { std::printf("%u render workers\n", velmora_.renderer().workers()); }
    Control& control() { return control_; }

    Sample frame() {
        velmora_.request_repaint();
        const auto t0 = Clock::now();
        const double c0 = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID);
        const double u0 = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID);
        if (!window_.frame(app_, *waker_)) {
            std::fprintf(stderr, "the window closed\n");
            std::exit(1);
        }
        glFinish();
        Sample s;
        s.wall = Ms(Clock::now() - t0).count();
        s.cpu = bench::clock_ms(CLOCK_PROCESS_CPUTIME_ID) - c0;
        s.thread = bench::clock_ms(CLOCK_THREAD_CPUTIME_ID) - u0;
        s.perf = velmora_.times().frame_ms;
        s.textures = thumb_textures(velmora_);
        s.cells = cells_of(velmora_);
        control_.check();
        return s;
    }

    // Frames until the cells of the band have their full renders and nothing has rendered for a while.
    bool settle() {
        const auto start = Clock::now();
        int quiet = 0;
        while (quiet < kQuietFrames && Clock::now() - start < kSettleLimit) {
            const std::uint64_t before = velmora_.renderer().renders_done();
            const Sample s = frame();
            const bool done = s.cells.band > 0 && s.cells.unrendered == 0 &&
                              velmora_.renderer().render_queue() == 0 &&
                              velmora_.renderer().renders_done() == before;
            quiet = done ? quiet + 1 : 0;
        }
        return quiet >= kQuietFrames;
    }

  private:
    static ui::shell::UiState grid_state() {
        ui::shell::UiState s = ui::shell::UiState::make_default();
        s.view = ui::shell::ViewMode::photoGrid;
        return s;
    }
    app::Window& window_;
    std::shared_ptr<ui::shell::FrameWaker> waker_;
    ui::shell::VelmoraApp velmora_;
    app::App app_;
    Control control_;
};

void report(const char* what, const std::vector<Sample>& samples) {
    std::vector<double> wall, perf, cpu, thread;
    for (const Sample& s : samples) {
        wall.push_back(s.wall);
        perf.push_back(s.perf);
        cpu.push_back(s.cpu);
        thread.push_back(s.thread);
    }
    const bench::Spread w = bench::spread(wall), p = bench::spread(perf), c = bench::spread(cpu),
                        u = bench::spread(thread);
    std::printf(
        "%-26s %5zu frames | frame median %6.2f p90 %6.2f longest %7.2f | perf.frameMs median %6.2f p90 "
        "%6.2f longest %7.2f (ms)\n",
        what, samples.size(), w.median, w.p90, w.longest, p.median, p.p90, p.longest);
    std::printf(
        "%-26s processor per frame median %6.2f p90 %6.2f, of it the UI thread median %6.2f p90 %6.2f (ms)\n",
        "", c.median, c.p90, u.median, u.p90);
}

std::unique_ptr<engine::Session> library_session(const fs::path& dir) {
    auto session = std::make_unique<engine::Session>();
    session->with_fs(preview::files::fs_hooks());
    if (auto opened = session->open_library(library_path(dir)); !opened) {
        std::fprintf(stderr, "can't open the library: %s\n", opened.error().to_string().c_str());
        return nullptr;
    }
    return session;
}

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

int open_case(app::Window& window, const fs::path& dir, bool cold) {
    if (cold) fs::remove_all(dir / "lib" / "thumbs");
    const auto t0 = Clock::now();
    auto session = library_session(dir);
    if (!session) return 1;
    const double opened = seconds_since(t0);
    Bench b(window, std::move(session));
    b.print_workers();
    std::vector<Sample> frames;
    std::optional<double> first_frame, first_screen, full;
    std::size_t quick_seen = 0;
    while (!full && Clock::now() - t0 < kSettleLimit) {
        const Sample s = b.frame();
        frames.push_back(s);
        quick_seen =
            std::max(quick_seen, b.velmora().renderer().count_textures(ui::shell::render::Kind::ThumbQuick));
        if (!first_frame && s.cells.band > 0) first_frame = seconds_since(t0);
        if (!first_screen && s.cells.on_screen > 0 && s.cells.blank == 0) first_screen = seconds_since(t0);
        if (s.cells.band > 0 && s.cells.unrendered == 0 && b.velmora().renderer().render_queue() == 0)
            full = seconds_since(t0);
    }
    if (!first_screen || !full) {
        std::fprintf(
            stderr, "the grid did not fill in %lld s\n",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSettleLimit).count()));
        return 1;
    }
    const Sample& last = frames.back();
    std::printf(
        "%s open: library open %.3f s, first frame with cells %.3f s, first screen of thumbnails %.3f s, "
        "full "
        "renders of the band %.3f s\n",
        cold ? "cold (no thumbnail cache)" : "cached (thumbnails on disk)", opened, first_frame.value_or(0.0),
        *first_screen, *full);
    std::printf("  %zu cells on screen, %zu in the band, %llu renders, most quick thumbnails held %zu\n",
                last.cells.on_screen, last.cells.band,
                static_cast<unsigned long long>(b.velmora().renderer().renders_done()), quick_seen);
    report("frames while loading", frames);
    return 0;
}

int scroll_case(app::Window& window, const fs::path& dir, double seconds) {
    auto session = library_session(dir);
    if (!session) return 1;
    Bench b(window, std::move(session));
    b.print_workers();
    ui::shell::VelmoraApp& v = b.velmora();
    b.control().send("ui.move", fmt::format(R"({{"x":{},"y":{}}})", kPointerX, kPointerY));
    if (!b.settle()) {
        std::fprintf(stderr, "the grid did not settle\n");
        return 1;
    }
    // One slow pass over the range: a screen at a time, each one settled, so that the thumbnails of the
    // range are in the disk cache; then back to the top, whose textures the pass has let go.
    const float screen = v.canvas_rect() ? v.canvas_rect()->height() : 0.0f;
    const double range = kScrollSpeed * seconds + 2.0 * screen;
    const auto fill_start = Clock::now();
    for (double y = 0.0; y < range; y += screen) {
        b.control().send("ui.scroll", fmt::format(R"({{"dy":{}}})", -screen));
        if (!b.settle()) std::fprintf(stderr, "the grid did not settle at %.0f\n", y);
    }
    std::printf("slow pass over %.0f points in %.1f s: %llu renders\n", range, seconds_since(fill_start),
                static_cast<unsigned long long>(v.renderer().renders_done()));
    b.control().send("ui.scroll", fmt::format(R"({{"dy":{}}})", range + screen));
    if (!b.settle() || v.grid_scroll().value_or(1.0f) != 0.0f) {
        std::fprintf(stderr, "the grid did not come back to the top\n");
        return 1;
    }

    // At rest, in turn with the same window whose search matches nothing (the grid's empty state: the
    // frame without the cells).
    const auto at_rest = [&] {
        std::vector<Sample> rest;
        for (int i = 0; i < kRestFrames; ++i) rest.push_back(b.frame());
        report("at rest", rest);
        const Coverage cover = coverage();
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        std::printf(
            "  last frame: %d vertices, %d draw commands; triangles cover %.2f windows with the font atlas, "
            "%.2f with pictures\n",
            cover.vertices, cover.commands, cover.atlas_px / (display.x * display.y),
            cover.picture_px / (display.x * display.y));
    };
    const auto search = [&](std::string_view text) {
        b.control().send("command",
                         fmt::format(R"({{"command":"library.filter","params":{{"text":"{}"}}}})", text));
        for (int i = 0; i < kWarmUp; ++i) b.frame();
    };
    at_rest();
    search(kNoMatch);
    std::vector<Sample> empty;
    for (int i = 0; i < kRestFrames; ++i) empty.push_back(b.frame());
    report("empty grid (no match)", empty);
    search("");
    if (!b.settle() || v.grid_scroll().value_or(1.0f) != 0.0f) {
        std::fprintf(stderr, "the grid did not come back\n");
        return 1;
    }
    at_rest();

    std::vector<Sample> frames;
    const std::uint64_t renders = v.renderer().renders_done();
    const float top = v.grid_scroll().value_or(0.0f);
    const auto start = Clock::now();
    auto last = start;
    while (seconds_since(start) < seconds) {
        const auto now = Clock::now();
        const double dt = std::chrono::duration<double>(now - last).count();
        last = now;
        if (dt > 0.0) b.control().send("ui.scroll", fmt::format(R"({{"dy":{:.3f}}})", -kScrollSpeed * dt));
        frames.push_back(b.frame());
    }
    const double elapsed = seconds_since(start);
    const double moved = v.grid_scroll().value_or(0.0f) - top;
    report("scrolling at 2,000 pt/s", frames);
    std::size_t most = 0, band = 0, over = 0, blank = 0, on_screen = 0, worst_blank = 0;
    for (const Sample& s : frames) {
        most = std::max(most, s.textures);
        band = std::max(band, s.cells.band);
        if (s.textures > kThumbLimit + s.cells.band) ++over;
        blank += s.cells.blank;
        on_screen += s.cells.on_screen;
        worst_blank = std::max(worst_blank, s.cells.blank);
    }
    std::printf(
        "  %.1f frames a second, scrolled %.0f points in %.2f s (%.0f pt/s), %llu renders during it\n"
        "  thumbTextures at most %zu, band at most %zu cells, frames above 600 + band: %zu\n"
        "  on-screen cells without a picture: %.1f %% of cell frames, at most %zu in one frame\n",
        static_cast<double>(frames.size()) / elapsed, moved, elapsed, moved / elapsed,
        static_cast<unsigned long long>(v.renderer().renders_done() - renders), most, band, over,
        on_screen > 0 ? 100.0 * static_cast<double>(blank) / static_cast<double>(on_screen) : 0.0,
        worst_blank);
    // Whether the slow interface frames spent their time on the processor: the UI thread's processor
    // time of the frames whose drawing took longer than kSlowDrawMs, against that of the others.
    std::vector<double> slow, others;
    for (const Sample& s : frames) (s.perf > kSlowDrawMs ? slow : others).push_back(s.thread);
    std::printf(
        "  %zu frames drew for more than %.0f ms: UI thread processor median %.2f ms in them, %.2f ms in the "
        "others\n",
        slow.size(), kSlowDrawMs, bench::spread(slow).median, bench::spread(others).median);
    return over == 0 ? 0 : 1;
}

int search_case(app::Window& window) {
    Bench b(window, bench::ui::synthetic_session(bench::ui::LibraryShape{.photos = kSearchPhotos}));
    ui::shell::VelmoraApp& v = b.velmora();
    for (int i = 0; i < kWarmUp; ++i) b.frame();
    b.control().send("ui.key", R"({"key":"F","cmd":true})");
    for (int i = 0; i < kWarmUp; ++i) b.frame();
    std::vector<Sample> frames;
    std::string per_key;
    for (const char c : kTyped) {
        b.control().send("ui.text", fmt::format(R"({{"text":"{}"}})", c));
        Sample worst;
        for (int i = 0; i < kFramesPerKey; ++i) {
            frames.push_back(b.frame());
            if (frames.back().wall > worst.wall) worst = frames.back();
        }
        per_key += fmt::format(" {}:{:.1f}/{:.1f}", c, worst.wall, worst.perf);
    }
    for (int i = 0; i < kFramesAfterTyping; ++i) frames.push_back(b.frame());
    const std::size_t visible = v.session().visible_shared().second->size();
    report("typing ten characters", frames);
    std::printf("  longest frame / its perf.frameMs after each key (ms):%s\n", per_key.c_str());
    std::printf("  search field \"%s\", %zu of %lld photos shown\n", v.state().search.c_str(), visible,
                static_cast<long long>(kSearchPhotos));
    return v.state().search == kTyped ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode != "open" && mode != "scroll" && mode != "search") {
        std::fprintf(stderr,
                     "usage: bench_grid_frames open <dir> [cold|cached] | scroll <dir> [seconds] | search\n");
        return 2;
    }
    if (mode != "search" && argc < 3) {
        std::fprintf(stderr, "%s needs a folder for the library\n", argv[1]);
        return 2;
    }
    const fs::path dir = mode != "search" ? fs::path(argv[2]) : fs::path();
    if (mode != "search" && !make_library(dir)) return 1;
    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    std::printf("renderer: %s, %u cores\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                affinity_cores());
    if (mode == "open") return open_case(**window, dir, !(argc > 3 && std::string_view(argv[3]) == "cached"));
    if (mode == "scroll") return scroll_case(**window, dir, argc > 3 ? std::atof(argv[3]) : kDefaultSeconds);
    return search_case(**window);
}
