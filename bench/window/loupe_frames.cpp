// The loupe in the real window on 24-megapixel photos (the colour-chart sample's sensor data tiled to
// 6000 × 4000 and written as DNGs): the time from "library.next" to the first picture of the next photo
// and to its full render, cold (the step is taken before any neighbour was prefetched, so its source is
// read from its file) and warm (back and forth once it was shown); a slider step to its new Main texture; the
// region window at 100 % after a pan; then the frame times of a survey of 48 photos, of the filmstrip
// over 10,000 photos, and of the main and the second window drawn together against the main window
// alone, in alternating rounds. Each frame runs the logic step (which polls the renderer), draws and ends
// with glFinish; the frames drawn while a render runs are reported too (their median and longest).
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench_loupe_frames [rounds]

#include <GL/gl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <preview/fs_hooks.hpp>
#include <string>
#include <timing.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/views/detail/loupe.hpp>
#include <vector>

#include "app.hpp"
#include "chart_dng.hpp"
#include "probed_photo.hpp"
#include "window.hpp"

namespace {

using namespace vm;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kDefaultRounds = 3;
constexpr auto kRenderLimit = std::chrono::minutes(3);
constexpr int kTimedFrames = 120;
constexpr std::size_t kSurveyPhotos = 48;
constexpr std::size_t kStripPhotos = 10'000;
constexpr float kRegionPercent = 100.0f;
constexpr double kStepEv = 0.5;
constexpr const char* kSmall = "jpeg/IMG_5910.jpg";

struct Loupe {
    app::Window& window;
    app::App& app;
    ui::shell::VelmoraApp& velmora;
    ui::shell::FrameWaker& waker;
    std::vector<double> frames;  // the frame times since the last take

    // One frame, timed; false when the window closed.
    bool frame() {
        const auto t0 = Clock::now();
        const bool open = window.frame(app, waker);
        glFinish();
        frames.push_back(Ms(Clock::now() - t0).count());
        return open;
    }
    std::vector<double> take() { return std::exchange(frames, {}); }
    // Frames until `done` holds; the time it took, or none after the limit.
    std::optional<double> until(const std::function<bool()>& done) {
        const auto start = Clock::now();
        while (!done()) {
            if (Clock::now() - start > kRenderLimit || !frame()) return std::nullopt;
        }
        return Ms(Clock::now() - start).count();
    }
    std::string source(catalog::PhotoId id) {
        const json::Value v = ui::views::detail::inspect(velmora);
        const json::Value* photo = v.find("photo");
        const json::Value* word = v.find("source");
        if (photo == nullptr || *photo != json::Value(id.value) || word == nullptr || !word->is_string())
            return "none";
        return word->as_string();
    }
    bool idle() { return velmora.renderer().wanted().empty(); }
    bool run(const char* command, json::Value params = json::Value::object()) {
        return velmora.run(command, std::move(params)).has_value();
    }
};

double load() {
    double avg[1] = {0.0};
    return getloadavg(avg, 1) == 1 ? avg[0] : -1.0;
}

void print_frames(const char* what, std::vector<double> frames) {
    const bench::Spread s = bench::spread(std::move(frames));
    std::printf("  %s: median %.2f ms, p90 %.2f ms, longest %.2f ms\n", what, s.median, s.p90, s.longest);
}

// "library.next" from the photo before `to`: the time to its first picture and to its render.
bool next_to(Loupe& l, catalog::PhotoId to, const char* what) {
    l.take();
    const auto t0 = Clock::now();
    if (!l.run("library.next")) return false;
    const auto first = l.until([&] { return l.source(to) != "none"; });
    const std::string word = l.source(to);
    const auto render = l.until([&] { return l.source(to) == "render"; });
    if (!first || !render) return false;
    const double total = Ms(Clock::now() - t0).count();
    std::printf("%s: first picture (%s) %.0f ms, render %.0f ms (perf.lastRenderMs %.0f); load %.2f\n", what,
                word.c_str(), *first, total, l.velmora.renderer().last_render_ms(), load());
    print_frames("frames meanwhile", l.take());
    return true;
}

// The Main texture's key changes to that of a new request and the request is done.
bool main_renewed(Loupe& l, std::uint64_t old_key) {
    const auto main = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);
    const ui::shell::render::Tex* t = l.velmora.renderer().texture(main);
    return t != nullptr && t->key != old_key && !l.velmora.renderer().wanted().contains(main);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    const auto chart = bench::read_chart_sample();
    if (chart.empty()) return 1;
    char folder[] = "/tmp/vm-loupe-frames-XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::filesystem::path dir(folder);
    const auto bytes = bench::make_dng(chart);
    std::vector<std::string> paths;
    for (const char* name : {"b-chart.dng", "c-chart.dng", "d-chart.dng"}) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        paths.push_back((dir / name).string());
    }
    const char* samples = std::getenv("VM_SAMPLES_DIR");
    const std::filesystem::path small = std::filesystem::path(samples ? samples : VM_SAMPLES_DIR) / kSmall;
    std::filesystem::copy_file(small, dir / "a-small.jpg");
    paths.insert(paths.begin(), (dir / "a-small.jpg").string());

    auto session = std::make_unique<engine::Session>();
    session->with_fs(preview::files::fs_hooks());
    std::vector<catalog::PhotoId> ids;
    catalog::Op::Batch batch;
    std::optional<catalog::Photo> small_record;
    for (const auto& path : paths) {
        auto info = preview::files::fs_hooks().prober(path);
        if (!info) {
            std::fprintf(stderr, "can't probe %s: %s\n", path.c_str(), info.error().c_str());
            return 1;
        }
        catalog::Photo p = engine::test_files::probed_photo(catalog::PhotoId{}, path, *info, "");
        p.id = session->new_photo_id();
        ids.push_back(p.id);
        if (!small_record) small_record = p;
        batch.ops.emplace_back(catalog::Op::AddPhoto{std::move(p)});
    }
    if (!session->commit("Import", catalog::Op{std::move(batch)})) return 1;
    if (!session->execute("library.sort", [] {
            json::Value p = json::Value::object();
            p.set("key", "fileName");
            p.set("ascending", true);
            return p;
        }()))
        return 1;
    session->select(engine::Selection::single(ids[0]));

    auto window = app::Window::open();
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", window.error().c_str());
        return 1;
    }
    auto waker = std::make_shared<ui::shell::FrameWaker>();
    ui::shell::UiState state = ui::shell::UiState::make_default();
    state.view = ui::shell::ViewMode::detail;
    state.filmstrip = false;
    ui::shell::VelmoraApp velmora(std::move(session), state, waker);
    app::App a(velmora, app::PrefsWriter(std::nullopt, state, false));
    Loupe l{**window, a, velmora, *waker, {}};
    std::printf("load %.2f at the start\n", load());

    // Cold: the step is taken on the first frame, before the small photo's render (and so any prefetch).
    if (!l.frame()) return 1;
    if (!next_to(l, ids[1], "library.next cold")) return 1;
    for (int r = 0; r < rounds; ++r) {
        if (!l.until([&] { return l.idle(); })) return 1;
        if (!l.run("library.previous") || !l.until([&] { return l.source(ids[0]) == "render" && l.idle(); }))
            return 1;
        if (!next_to(l, ids[1], "library.next warm")) return 1;
    }

    // Slider steps with the source in memory.
    const auto main = ui::shell::render::Slot::of(ui::shell::render::Kind::Main);
    for (int r = 0; r < rounds; ++r) {
        if (!l.until([&] { return l.idle(); })) return 1;
        const std::uint64_t key = velmora.renderer().texture(main)->key;
        json::Value p = json::Value::object();
        p.set("control", "light.exposure");
        p.set("value", (r % 2 == 0) ? kStepEv : 0.0);
        l.take();
        if (!l.run("develop.set", std::move(p))) return 1;
        const auto ms = l.until([&] { return main_renewed(l, key); });
        if (!ms) return 1;
        std::printf("slider step to its Main texture: %.0f ms (perf.lastRenderMs %.0f); load %.2f\n", *ms,
                    velmora.renderer().last_render_ms(), load());
        print_frames("frames meanwhile", l.take());
    }

    // The region window at 100 % after a pan.
    const auto region = ui::shell::render::Slot::of(ui::shell::render::Kind::Region);
    velmora.state().zoom = ui::shell::Zoom{ui::shell::Zoom::Mode::percent, kRegionPercent};
    velmora.state().pan = {0.5f, 0.5f};
    if (!l.until([&] { return velmora.renderer().texture(region) != nullptr && l.idle(); })) return 1;
    for (int r = 0; r < rounds; ++r) {
        const std::uint64_t key = velmora.renderer().texture(region)->key;
        velmora.state().pan = {r % 2 == 0 ? 0.2f : 0.8f, r % 2 == 0 ? 0.3f : 0.7f};
        l.take();
        const auto ms = l.until([&] {
            const ui::shell::render::Tex* t = velmora.renderer().texture(region);
            return t != nullptr && t->key != key && !velmora.renderer().wanted().contains(region);
        });
        if (!ms) return 1;
        std::printf(
            "region window at 100 %% after a pan: %.0f ms (its job %.0f ms, %ux%u; perf.lastRenderMs %.0f); "
            "load "
            "%.2f\n",
            *ms, velmora.renderer().texture(region)->ms, velmora.renderer().texture(region)->width,
            velmora.renderer().texture(region)->height, velmora.renderer().last_render_ms(), load());
        print_frames("frames meanwhile", l.take());
    }
    velmora.state().zoom = ui::shell::Zoom{};

    // The main and the second window together, against the main window alone.
    for (int r = 0; r < rounds; ++r) {
        for (const bool second : {true, false}) {
            velmora.state().secondWindow = second;
            if (!l.until([&] { return l.idle(); })) return 1;
            l.take();
            for (int i = 0; i < kTimedFrames; ++i)
                if (!l.frame()) return 1;
            std::printf("round %d, %s; load %.2f\n", r + 1,
                        second ? "main and second window" : "main window alone", load());
            print_frames("frames", l.take());
        }
    }

    // A survey of 48 photos, then the filmstrip over 10,000 (records of the small photo).
    catalog::Op::Batch more;
    std::vector<catalog::PhotoId> survey;
    for (std::size_t i = 0; i < kStripPhotos; ++i) {
        catalog::Photo p = *small_record;
        p.id = velmora.session().new_photo_id();
        if (survey.size() < kSurveyPhotos) survey.push_back(p.id);
        more.ops.emplace_back(catalog::Op::AddPhoto{std::move(p)});
    }
    if (!velmora.session().commit("Import", catalog::Op{std::move(more)})) return 1;
    velmora.session().select(engine::Selection{survey, survey.front()});
    velmora.state().view = ui::shell::ViewMode::survey;
    for (int r = 0; r < rounds; ++r) {
        for (const bool strip : {false, true}) {
            velmora.state().view = strip ? ui::shell::ViewMode::detail : ui::shell::ViewMode::survey;
            velmora.state().filmstrip = strip;
            if (strip) velmora.session().select(engine::Selection::single(survey[r % kSurveyPhotos]));
            if (!l.until([&] { return l.idle(); })) return 1;
            l.take();
            for (int i = 0; i < kTimedFrames; ++i)
                if (!l.frame()) return 1;
            std::printf("round %d, %s; load %.2f\n", r + 1,
                        strip ? "filmstrip over 10,000 photos" : "survey of 48 photos", load());
            print_frames("frames", l.take());
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
