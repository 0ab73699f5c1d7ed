// The merge dialog's live preview on three 24-megapixel frames (6000 × 4000 JPEG files made from a
// sample photo at −2, 0 and +2 EV): the time from a settings change to the new preview arriving in
// the poll, next to the same preview merge run directly by the engine's command on this thread; and
// the peak resident size after twenty settings changes within one second (each cancelling the one
// before). No frames are drawn: the poll runs without a GUI context, as the logic step does.

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <codecs/codecs.hpp>
#include <codecs/encode.hpp>
#include <cstdio>
#include <engine/session/session.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <preview/fs_hooks.hpp>
#include <raster/par_for.hpp>
#include <raster/resample.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/dialogs/merge/merge_dialog.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/state.hpp>
#include <vector>

namespace {

using namespace vm;
namespace fs = std::filesystem;
using raster::RgbF;
using Rgb = raster::Image<RgbF>;

constexpr const char* kPhoto = "jpeg/IMG_5910.jpg";
// Every frame is cut from a scene 100 pixels larger on each side, so an offset plus these sizes
// must stay within 6100 × 4100.
constexpr std::uint64_t kWidth = 6000, kHeight = 4000;
// Exposure of each frame in stops, indexed by the frame number: exp2 turns 0, −2 and 2 into gains
// of 1, 0.25 and 4.
constexpr double kEvs[] = {0.0, -2.0, 2.0};
// Must stay above zero, as median() reads an element without checking for an empty list; being
// odd, it makes the median a measured run.
constexpr int kChanges = 5;
constexpr int kBurst = 20;
constexpr auto kBurstGap = std::chrono::milliseconds(50);
constexpr auto kPollGap = std::chrono::milliseconds(1);
constexpr std::uint8_t kQuality = 92;
// Compared with the whole kernel name, so it has to fit in 15 bytes; this one takes 11.
constexpr std::string_view kMergeThread = "photo-merge";
constexpr std::size_t kPoolWarmUp = 256;
// Each warm-up item sleeps so that the first threads cannot finish all 256 items before the others
// have started.
constexpr auto kPoolWarmUpItem = std::chrono::milliseconds(2);

// User plus system time of the whole process, so work on pool and merge threads counts too and the
// result can exceed the wall time. For example, 1 s and 250,000 µs give 1250 ms.
double cpu_ms() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// "VmHWM" or "VmRSS" of this process, in MB.
long status_mb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size() + 1)) / 1024;
    return -1;
}

bool write_frame(const Rgb& scene, std::size_t k, const fs::path& path) {
    const float gain = static_cast<float>(std::exp2(kEvs[k]));
    // Shifts the frames against each other by a few pixels, so they do not line up exactly: the
    // corners are (20, 26), (25, 23) and (30, 20) for k = 0, 1, 2.
    const std::uint64_t x0 = 20 + 5 * k, y0 = 20 + 3 * (2 - k);
    std::vector<std::uint8_t> s(kWidth * kHeight * 3);
    for (std::uint64_t y = 0; y < kHeight; ++y)
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const RgbF p = scene.get(x0 + x, y0 + y);
            const float c[3] = {p.r, p.g, p.b};
            for (int i = 0; i < 3; ++i) {
                // Clipping after the gain loses highlights as a real exposure would: a linear 0.3
                // becomes 1.2 and is cut to 1 at +2 EV, but stays 0.075 at −2 EV.
                const float v = std::clamp(c[i] * gain, 0.0f, 1.0f);
                // The sRGB transfer curve, linear near black and a power above it. A linear 0.075
                // encodes to about 0.30 and is stored as 77; 1 is stored as 255.
                const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
                s[(y * kWidth + x) * 3 + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(std::lround(e * 255.0f));
            }
        }
    auto jpeg = codecs::encode_jpeg(codecs::EncodeImage{std::span<const std::uint8_t>(s), kWidth, kHeight, 3},
                                    kQuality, codecs::Subsampling::S420, codecs::EncodeMeta{});
    if (!jpeg) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
    return true;
}

// Returns a copy of the open dialog's settings, which callers can edit or compare against while
// polling goes on. The merge dialog must be the one open.
ui::dialogs::merge::MergeDialog shown(ui::shell::VelmoraApp& app) {
    return ui::dialogs::open_dialog_of(app.state())->get<ui::dialogs::merge::MergeDialog>();
}

// Polls until the preview on show was made with `want`; the wall milliseconds.
double until_preview(ui::shell::VelmoraApp& app, const ui::dialogs::merge::MergeDialog& want) {
    const auto t0 = std::chrono::steady_clock::now();
    auto& m = ui::dialogs::long_ops(app).merge;
    // Compares settings rather than waiting for any preview, so a result made for earlier settings
    // does not end the wait. If the preview on show already matches, the loop is skipped and the
    // time is close to zero; callers therefore change a setting first.
    while (!(m.preview && m.preview->settings == want)) {
        ui::dialogs::merge::poll(app);
        if (m.preview_error) {
            std::fprintf(stderr, "preview failed: %s\n", m.preview_error->c_str());
            std::exit(1);
        }
        // The pause keeps the loop from using a full core, which would add to the processor time
        // measured around it; in return the wall time is only exact to about a millisecond.
        std::this_thread::sleep_for(kPollGap);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Edits a copy of the shown settings and hands it back through open_dialog, so the fields that
// `edit` leaves alone keep their values.
void change(ui::shell::VelmoraApp& app, const std::function<void(ui::dialogs::merge::MergeDialog&)>& edit) {
    ui::dialogs::merge::MergeDialog d = shown(app);
    edit(d);
    ui::dialogs::open_dialog(app.state(), ui::dialogs::Dialog{d});
}

// The threads of this process named `name` (the kernel's 15-byte names).
int threads_named(std::string_view name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that ends between the listing and this read gives no line and is not counted.
        if (std::getline(comm, line) && line == name) ++n;
    }
    return n;
}

// Takes the list by value, so sorting leaves the caller's runs in measured order.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Pool threads take the name of the thread that starts them: start them all from this one, so
    // that only merge workers carry the merge thread's name.
    raster::par_for(kPoolWarmUp, [](std::size_t) { std::this_thread::sleep_for(kPoolWarmUpItem); });
    const fs::path samples = argc > 1 ? fs::path(argv[1]) : fs::path(VM_SAMPLES_DIR);
    std::ifstream in(samples / kPhoto, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = codecs::decode(bytes, codecs::DecodeOptions{});
    if (!decoded) {
        std::fprintf(stderr, "cannot decode %s\n", (samples / kPhoto).c_str());
        return 1;
    }
    // Both this image and the scene live until main returns, so they are part of every resident
    // size printed below.
    const Rgb photo = codecs::Decoded::to_working(*decoded);
    const Rgb scene = raster::resample::resize(photo, kWidth + 100, kHeight + 100,
                                               raster::resample::ResampleFilter::Triangle);
    // The process id keeps the folders of runs going on at the same time apart.
    const fs::path tmp = fs::temp_directory_path() / fmt::format("vm-merge-preview-bench-{}", ::getpid());
    fs::create_directories(tmp / "shots");
    json::Value paths = json::Value::array();
    for (std::size_t k = 0; k < 3; ++k) {
        const fs::path p = tmp / "shots" / fmt::format("IMG_{}.jpg", k);
        if (!write_frame(scene, k, p)) return 1;
        paths.push_back(p.string());
    }

    auto session = std::make_unique<engine::Session>();
    if (!session->open_library(tmp / "lib" / "lib.vmlx")) return 1;
    session->with_fs(preview::files::fs_hooks());
    ui::shell::VelmoraApp app(std::move(session), ui::shell::UiState::make_default(),
                              std::make_shared<ui::shell::FrameWaker>());
    json::Value import = json::Value::object();
    import.set("paths", std::move(paths));
    // The merge is given no paths or ids later on, so the imported frames have to be selected
    // here.
    if (!app.run("library.import", std::move(import)) || !app.run("library.selectAll", json::Value::object()))
        return 1;
    // The high-water mark never falls, so this value, which includes making the frames, is the
    // floor for the later peaks.
    std::printf("frames: 3 x %llu x %llu JPEG; peak resident before: %ld MB\n",
                static_cast<unsigned long long>(kWidth), static_cast<unsigned long long>(kHeight),
                status_mb("VmHWM"));

    // The engine's preview command on this thread, for comparison (best of kChanges).
    json::Value direct = json::Value::object();
    direct.set("preview", true);
    std::vector<double> engine_ms, engine_cpu;
    for (int i = 0; i < kChanges; ++i) {
        const double c0 = cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        if (!app.run("merge.hdr", direct)) return 1;
        engine_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        engine_cpu.push_back(cpu_ms() - c0);
    }

    if (!ui::dialogs::merge::open(app, "merge.hdr")) return 1;
    const double first = until_preview(app, shown(app));
    std::vector<double> task_ms, task_cpu;
    for (int i = 0; i < kChanges; ++i) {
        // Flipping the flag makes the settings differ from the preview on show each time, so every
        // run waits for a new merge.
        change(app, [](ui::dialogs::merge::MergeDialog& d) { d.stack = !d.stack; });
        const double c0 = cpu_ms();
        task_ms.push_back(until_preview(app, shown(app)));
        task_cpu.push_back(cpu_ms() - c0);
    }
    change(app, [](ui::dialogs::merge::MergeDialog& d) { d.deghost = "medium"; });
    const double deghost = until_preview(app, shown(app));
    // Read before the burst, so that any growth in the final peak comes from the twenty changes.
    const long settled_hwm = status_mb("VmHWM");

    // Twenty changes within one second, polled in between as frames would, then the last one's preview.
    const auto b0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
        // Neighbouring changes always differ: even steps set "low", odd ones "high", and the last
        // step, 19, leaves "high".
        change(app, [i](ui::dialogs::merge::MergeDialog& d) { d.deghost = i % 2 == 0 ? "low" : "high"; });
        // Deadlines count from the start of the burst, so delays do not add up: step 0 ends at 50
        // ms and step 19 at 1000 ms. After an overrun the next change follows at once.
        const auto next = b0 + kBurstGap * (i + 1);
        while (std::chrono::steady_clock::now() < next) {
            ui::dialogs::merge::poll(app);
            std::this_thread::sleep_for(kPollGap);
        }
    }
    // Both counts are taken before waiting for the last preview, while cancelled workers may still
    // be winding down.
    const int alive = threads_named(kMergeThread);
    const auto& merges = ui::dialogs::long_ops(app).merge;
    const std::size_t workers = merges.stopping.size() + (merges.preview_task ? 1 : 0);
    const double last = until_preview(app, shown(app));
    // Covers the burst as well as the final wait, so it is at least one second.
    const double burst_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();

    std::printf("%-58s %9.1f ms\n", "first preview after opening", first);
    std::printf("%-58s %9.1f ms wall %9.1f ms cpu (median of %d)\n", "engine preview command, this thread",
                median(engine_ms), median(engine_cpu), kChanges);
    std::printf("%-58s %9.1f ms wall %9.1f ms cpu (median of %d)\n", "settings change -> new preview (poll)",
                median(task_ms), median(task_cpu), kChanges);
    // Above 1, the dialog's route takes longer than the direct command.
    std::printf("%-58s %9.2f\n", "ratio task / engine command (wall)", median(task_ms) / median(engine_ms));
    std::printf("%-58s %9.1f ms\n", "deghost none -> medium -> new preview", deghost);
    std::printf("%-58s %9ld MB\n", "peak resident after the changes above", settled_hwm);
    std::printf("%-58s %9d\n", "merge threads alive at the last change", alive);
    std::printf("%-58s %9zu\n", "preview workers (running + stopped) at the last change", workers);
    std::printf("%-58s %9.1f ms (first change -> last preview %.2f s)\n",
                "20 changes in 1 s: last change -> its preview", last, burst_s);
    std::printf("%-58s %9ld MB (resident now %ld MB)\n", "peak resident after the 20 changes",
                status_mb("VmHWM"), status_mb("VmRSS"));
    std::error_code ec;
    // With an error code, a failed removal does not throw and the run still ends normally.
    fs::remove_all(tmp, ec);
    return 0;
}
