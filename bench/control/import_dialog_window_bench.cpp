// The import dialog in the program's real window against "library.import" of the same files, through the
// built program over its control channel. Run it on a display, on the cores to measure:
//
//   taskset -c 0-1 xvfb-run -a -s "-screen 0 1600x1000x24" bench_import_dialog_window [other program ...]
//
// The files are distinct real JPEGs (IMG_5910.jpg, each copy with its own trailer after the end marker),
// synced to disk before the first run, as on a card. Each side gets a fresh library in a fresh program
// with its window, and starts on a settled disk with the files in the page cache: once the program is up,
// every file is read and the disk is synced (the writes of the sides before and of the program's start
// are out), so that neither side pays for the other's copies. The command side sends "library.import"
// and times its reply; the dialog side sends "file.addFolder" (the scan, until the dialog is open and the
// scan is done), picks the mode with the real pointer (XTest) and clicks the dialog's Import button with
// it, then looks at the window until the run's progress is gone (the run timed from the button's release,
// the looks 10 ms apart; the pointer moved off the dialog after the release takes the first 40 ms). While
// the run goes on, its frame rate ("perf.fps"), the frames drawn ("perf.framesDrawn") and the renderer's
// pictures made ("perf.rendersDone") are read with each look, and the processor time the run took on the
// program's main thread, which builds and submits the frames, and on the software renderer's threads
// (Mesa's llvmpipe under Xvfb) is shared out over the frames drawn. Each side also reports the program's
// processor time and what the whole machine wrote to the run's disk meanwhile (the copies themselves among
// it), which tells a round slowed by others apart. The programs take turns, in the reverse order in odd
// rounds, and so do the two sides: the command goes first in even rounds, the dialog in odd ones. Every
// round is printed with its own dialog / command ratio; the summary gives the medians of the sides and of
// the rounds' ratios.
//
// The pacing floor of the dialog in add mode: the scan plus ceil(n / (4 × batch)) frames at the frame
// time measured during the run (four batches a frame; the batch is two photos per usable core, at least
// 8, at most 16). Goals: add mode within 1.2× of the floor plus the command's own time; copy mode within
// 1.3× of the command.
//
// VM_BENCH_PHOTOS (1,000), VM_BENCH_ROUNDS (5), VM_BENCH_MODES ("add,copy"), VM_BENCH_VIEW (a view for
// "ui.set", such as photoGrid; the program's default when unset) and VM_BENCH_SAMPLE (another JPEG under
// the samples folder, such as a smaller one for 10,000 files) choose the work.

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <base/thread.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <json/value.hpp>
#include <laps.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "disk_stat.hpp"
#include "proc_stat.hpp"
#include "program_client.hpp"
#include "temp_dir.hpp"
#include "windowed_program.hpp"
#include "x_input.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = vm::json;
using Clock = std::chrono::steady_clock;
using vm::bench::member;
using vm::bench::number_at;

constexpr const char* kSample = "jpeg/IMG_5910.jpg";
constexpr const char* kTitle = "Orvane Kestrane Ruzidav";  // the program's window
constexpr std::size_t kDefaultPhotos = 1000;
constexpr int kDefaultRounds = 5;
constexpr std::uint64_t kBatchesPerFrame = 4;
constexpr std::uint64_t kMinBatch = 8;
constexpr std::uint64_t kMaxBatch = 16;
// The gap between two looks at the window: what a phase's measure can exceed its end by (a look costs the
// program a frame or two after the scan, none while it scans).
constexpr auto kLookGap = std::chrono::milliseconds(10);
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kRunLimit = std::chrono::minutes(20);
constexpr int kPlacedLooks = 2;  // a widget counts as placed once seen at the same place this often
constexpr double kAddGoal = 1.2;
constexpr double kCopyGoal = 1.3;
constexpr const char* kRendererThreads = "llvmpipe";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    const long n = v != nullptr ? std::atol(v) : 0;
    return n > 0 ? static_cast<std::size_t>(n) : fallback;
}

std::string env_text(const char* name, std::string_view fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 == 1 ? v[mid] : (v[mid - 1] + v[mid]) / 2.0;
}

// The windowed program, with the looks this benchmark takes at it.
class DialogProgram : public vm::bench::WindowedProgram {
  public:
    using WindowedProgram::WindowedProgram;

    std::uint64_t photos() {
        const json::Value* n = member(command("catalog.stats", "{}"), {"result", "photos"});
        return n != nullptr && n->kind() == json::Kind::U64 ? n->as_u64() : 0;
    }
    // The rectangle (x, y, width, height in points) of the widget `id`, once it stays in place.
    std::optional<std::array<double, 4>> placed(std::string_view id, Clock::duration limit) {
        std::optional<std::array<double, 4>> last;
        int same = 0;
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < limit) {
            std::optional<std::array<double, 4>> now;
            const json::Value list = call("ui.widgets", fmt::format(R"({{"filter":"{}"}})", id));
            if (const json::Value* items = member(list, {"result"}); items != nullptr && items->is_array())
                for (const auto& w : items->as_array()) {
                    const json::Value* name = w.find("id");
                    const json::Value* rect = w.find("rect");
                    if (name == nullptr || *name != json::Value(id) || rect == nullptr || !rect->is_array() ||
                        rect->as_array().size() != 4)
                        continue;
                    const auto& r = rect->as_array();
                    now = std::array<double, 4>{r[0].number_as_f64(), r[1].number_as_f64(),
                                                r[2].number_as_f64(), r[3].number_as_f64()};
                }
            same = now && last && *now == *last ? same + 1 : 0;
            if (now) last = now;
            if (same + 1 >= kPlacedLooks) return last;
            std::this_thread::sleep_for(kLookGap);
        }
        return std::nullopt;
    }
};

struct Side {
    bool ok = false;
    double ms = 0.0;        // the command's reply, or the dialog's scan and run
    double scan_ms = 0.0;   // the dialog: from "file.addFolder" until the dialog is open and the scan done
    double run_ms = 0.0;    // the dialog: from the click on Import until the progress is gone
    double frame_ms = 0.0;  // the dialog: the median frame time seen during the run
    double renders = 0.0;   // the dialog: pictures the renderer made during the run
    double drawn = 0.0;     // the dialog: frames drawn during the run
    // The dialog: the processor time during the run of the program's main thread, which builds and
    // submits the frames, and of the software renderer's threads (Mesa's llvmpipe, under Xvfb).
    double ui_ms = 0.0;
    double renderer_ms = 0.0;
    // The program's processor time and what anything on the machine wrote to the run's disk: over the
    // command's reply, or from the dialog's scan to the end of its run (the picking of the mode between
    // them included).
    double cpu_ms = 0.0;
    double disk_mib = 0.0;
    std::uint64_t photos = 0;
    std::size_t copied = 0;  // files under the library's Originals folder
};

// Reads every file of `card` (into the page cache, where the first side found them too) and syncs the
// disk: the side that starts next begins with nothing of the sides before still to be written.
void settle(const fs::path& card) {
    std::vector<char> block(std::size_t{1} << 20);
    for (const auto& e : fs::directory_iterator(card)) {
        std::ifstream in(e.path(), std::ios::binary);
        while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    ::sync();
}

// The processor time and the disk's writes from the start of a side's timing.
class SideMeter {
  public:
    SideMeter(pid_t pid, fs::path disk)
        : pid_(pid),
          disk_(std::move(disk)),
          cpu_s_(vm::bench::process_cpu_s(pid)),
          written_(vm::bench::disk_written_mib(disk_).value_or(0.0)) {}
    void stop(Side& s) const {
        s.cpu_ms = (vm::bench::process_cpu_s(pid_) - cpu_s_) * 1000.0;
        s.disk_mib = vm::bench::disk_written_mib(disk_).value_or(0.0) - written_;
    }

  private:
    pid_t pid_;
    fs::path disk_;
    double cpu_s_;
    double written_;
};

std::size_t files_under(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file()) ++n;
    return n;
}

Side by_command(const std::string& binary, const fs::path& home, const fs::path& card,
                std::string_view mode) {
    Side s;
    {
        DialogProgram p(binary, home);
        if (!p.connected()) return s;
        (void)p.call("ui.inspect");  // the window is up and drawing
        settle(card);
        const SideMeter meter(p.pid(), home);
        const auto t0 = Clock::now();
        const json::Value r = p.command(
            "library.import", fmt::format(R"({{"paths":["{}"],"mode":"{}"}})", card.string(), mode));
        s.ms = ms_since(t0);
        meter.stop(s);
        s.ok = member(r, {"result"}) != nullptr && member(r, {"error"}) == nullptr;
        if (!s.ok) std::fprintf(stderr, "library.import: %s\n", json::to_string(r).substr(0, 300).c_str());
        s.photos = p.photos();
    }
    s.copied = files_under(home / "Bench.vmlx" / "Originals");
    return s;
}

Side by_dialog(const std::string& binary, const fs::path& home, const fs::path& card, std::size_t files,
               std::string_view mode, const std::string& view) {
    Side s;
    {
        DialogProgram p(binary, home);
        if (!p.connected()) return s;
        if (!view.empty()) (void)p.call("ui.set", fmt::format(R"({{"view":"{}"}})", view));
        vm::app::testing::XInput x(kTitle);
        if (!x.ok()) {
            std::fprintf(stderr, "no window titled \"%s\" on the display\n", kTitle);
            return s;
        }
        const double ppp = std::max(1.0, number_at(p.call("ui.inspect"), {"result", "pixelsPerPoint"}));
        const auto press = [&](const std::array<double, 4>& r) {
            x.click((r[0] + r[2] / 2) * ppp, (r[1] + r[3] / 2) * ppp);
            x.move(1, 1);  // nothing hovered behind the dialog
        };
        settle(card);
        const SideMeter meter(p.pid(), home);
        const auto t0 = Clock::now();
        (void)p.command("file.addFolder", fmt::format(R"({{"path":"{}"}})", card.string()));
        std::optional<std::array<double, 4>> confirm;
        while (Clock::now() - t0 < kStartWait) {
            const json::Value inspect = p.call("ui.inspect");
            const json::Value* scan = member(inspect, {"result", "scan"});
            if (scan != nullptr && scan->is_null() && (confirm = p.placed("button:dialogOk", kLookGap * 3)))
                break;
            std::this_thread::sleep_for(kLookGap);
        }
        s.scan_ms = ms_since(t0);
        if (!confirm) {
            std::fprintf(stderr, "the scan opened no dialog\n");
            return s;
        }
        if (mode != "add") {
            const auto button =
                p.placed(mode == "copy" ? "button:importCopy" : "button:importMove", kStartWait);
            if (!button) return s;
            press(*button);
            confirm = p.placed("button:dialogOk", kStartWait);
            if (!confirm) return s;
        }
        std::vector<double> frame_ms;
        const json::Value before = p.call("ui.inspect");
        const double renders_before = number_at(before, {"result", "perf", "rendersDone"});
        const double drawn_before = number_at(before, {"result", "perf", "framesDrawn"});
        double renders_last = renders_before;
        double drawn_last = drawn_before;
        const double ui_before = vm::bench::thread_cpu_s(p.pid(), p.pid());
        const double renderer_before = vm::bench::threads_cpu_s(p.pid(), kRendererThreads);
        // The run is timed from the release, which the button acts on: the pointer's move and press before it
        // and each step's gap in the X input (40 ms) are the benchmark's, not the program's.
        x.move((confirm->at(0) + confirm->at(2) / 2) * ppp, (confirm->at(1) + confirm->at(3) / 2) * ppp);
        x.button(Button1, true);
        const auto clicked = Clock::now();
        x.button_now(Button1, false);
        x.move(1, 1);  // nothing hovered behind the dialog
        bool begun = false;
        while (Clock::now() - clicked < kRunLimit) {
            const json::Value inspect = p.call("ui.inspect");
            const json::Value* import = member(inspect, {"result", "import"});
            if (import == nullptr) break;
            if (import->is_null() && begun) break;
            // A run shorter than the gap between two looks is over before any look saw it: the library
            // holding every file tells it from a click that started nothing.
            if (import->is_null() && p.photos() == files) {
                begun = true;
                break;
            }
            if (!import->is_null()) {
                begun = true;
                const double fps = number_at(inspect, {"result", "perf", "fps"});
                if (fps > 0.0) frame_ms.push_back(1000.0 / fps);
                renders_last = number_at(inspect, {"result", "perf", "rendersDone"});
                drawn_last = number_at(inspect, {"result", "perf", "framesDrawn"});
            } else if (Clock::now() - clicked > kStartWait) {
                std::fprintf(stderr, "the click on Import started no run\n");
                return s;
            }
            std::this_thread::sleep_for(kLookGap);
        }
        s.run_ms = ms_since(clicked);
        s.ui_ms = (vm::bench::thread_cpu_s(p.pid(), p.pid()) - ui_before) * 1000.0;
        s.renderer_ms = (vm::bench::threads_cpu_s(p.pid(), kRendererThreads) - renderer_before) * 1000.0;
        meter.stop(s);
        s.ms = s.scan_ms + s.run_ms;
        s.frame_ms = median(frame_ms);
        s.renders = renders_last - renders_before;
        s.drawn = drawn_last - drawn_before;
        s.photos = p.photos();
        s.ok = begun;
    }
    s.copied = files_under(home / "Bench.vmlx" / "Originals");
    return s;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(',', at), text.size());
        if (end > at) out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs a display: run it under xvfb-run -a -s \"-screen 0 1600x1000x24\"\n");
        return 1;
    }
    std::vector<std::string> programs{VELMORA_BINARY};
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? fs::path(env) : fs::path(VM_SAMPLES_DIR);
    const std::size_t n = env_count("VM_BENCH_PHOTOS", kDefaultPhotos);
    const int rounds = static_cast<int>(env_count("VM_BENCH_ROUNDS", kDefaultRounds));
    const std::vector<std::string> modes = split(env_text("VM_BENCH_MODES", "add,copy"));
    const std::string view = env_text("VM_BENCH_VIEW", "");

    const fs::path sample = samples / env_text("VM_BENCH_SAMPLE", kSample);
    std::ifstream in(sample, std::ios::binary);
    const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
    if (jpeg.empty()) {
        std::fprintf(stderr, "sample missing: %s\n", sample.c_str());
        return 1;
    }
    vm::app::testing::TempDir root;
    const fs::path card = root.path / "card";
    fs::create_directories(card);
    for (std::size_t i = 0; i < n; ++i)
        std::ofstream(card / fmt::format("IMG_{:05}.jpg", i), std::ios::binary)
            << jpeg << fmt::format("import benchmark photo {}", i);
    ::sync();

    const unsigned cores = vm::base::usable_cores();
    const std::uint64_t batch = std::clamp<std::uint64_t>(2 * std::uint64_t{cores}, kMinBatch, kMaxBatch);
    const std::uint64_t paced_frames = (n + kBatchesPerFrame * batch - 1) / (kBatchesPerFrame * batch);
    std::printf(
        "%zu distinct JPEGs of %zu bytes (%s); %u usable cores (batch %llu, %llu paced frames); view %s; "
        "%d rounds\nload before: %s\n",
        n, jpeg.size(), sample.filename().c_str(), cores, static_cast<unsigned long long>(batch),
        static_cast<unsigned long long>(paced_frames), view.empty() ? "the default" : view.c_str(), rounds,
        vm::bench::load_average().c_str());

    bool complete = true;
    int run = 0;
    for (const std::string& mode : modes) {
        std::map<std::string, std::vector<Side>> commands, dialogs;
        for (int round = 0; round < rounds; ++round) {
            // The programs' order turns round too, so that none always follows the same one.
            std::vector<std::string> order = programs;
            if (round % 2 == 1) std::reverse(order.begin(), order.end());
            for (const std::string& binary : order) {
                const auto fresh = [&] {
                    const fs::path home = root.path / fmt::format("run-{}", run++);
                    fs::create_directories(home);
                    return home;
                };
                Side c, d;
                const auto command_side = [&] {
                    const fs::path home = fresh();
                    c = by_command(binary, home, card, mode);
                    fs::remove_all(home);
                };
                const auto dialog_side = [&] {
                    const fs::path home = fresh();
                    d = by_dialog(binary, home, card, n, mode, view);
                    fs::remove_all(home);
                };
                const bool command_first = round % 2 == 0;
                if (command_first) command_side();
                dialog_side();
                if (!command_first) command_side();
                const std::size_t copies = mode == "add" ? 0 : n;
                const bool whole = c.ok && d.ok && c.photos == n && d.photos == n && c.copied == copies &&
                                   d.copied == copies;
                complete = complete && whole;
                std::printf(
                    "%s round %d %s (%s first): library.import %.0f ms (processor %.0f ms, disk written "
                    "%.0f MiB); dialog %.0f ms (scan %.0f, run %.0f, frame %.1f ms, %.0f frames drawn, %.0f "
                    "pictures made, processor %.0f ms, disk written %.0f MiB; the run's frames: %.1f a "
                    "second, processor %.1f ms a frame on the main thread and %.1f ms on the renderer's); "
                    "dialog / library.import %.2f%s; load %s\n",
                    mode.c_str(), round, binary.c_str(), command_first ? "command" : "dialog", c.ms, c.cpu_ms,
                    c.disk_mib, d.ms, d.scan_ms, d.run_ms, d.frame_ms, d.drawn, d.renders, d.cpu_ms,
                    d.disk_mib, d.run_ms > 0.0 ? d.drawn * 1000.0 / d.run_ms : 0.0,
                    d.drawn > 0.0 ? d.ui_ms / d.drawn : 0.0, d.drawn > 0.0 ? d.renderer_ms / d.drawn : 0.0,
                    c.ms > 0.0 ? d.ms / c.ms : 0.0,
                    whole ? ""
                          : fmt::format(" INCOMPLETE (photos {} and {}, copies {} and {})", c.photos,
                                        d.photos, c.copied, d.copied)
                                .c_str(),
                    vm::bench::load_average().c_str());
                std::fflush(stdout);
                commands[binary].push_back(c);
                dialogs[binary].push_back(d);
            }
        }
        std::printf("%s mode, medians of %d rounds:\n", mode.c_str(), rounds);
        for (const std::string& binary : programs) {
            const auto med = [](const std::vector<Side>& sides, double Side::*field) {
                std::vector<double> v;
                for (const Side& s : sides) v.push_back(s.*field);
                return median(v);
            };
            const double command = med(commands[binary], &Side::ms);
            const double dialog = med(dialogs[binary], &Side::ms);
            std::vector<double> ratios;
            for (std::size_t i = 0; i < commands[binary].size(); ++i)
                if (commands[binary][i].ms > 0.0)
                    ratios.push_back(dialogs[binary][i].ms / commands[binary][i].ms);
            const double scan = med(dialogs[binary], &Side::scan_ms);
            const double frame = med(dialogs[binary], &Side::frame_ms);
            const double floor = scan + static_cast<double>(paced_frames) * frame;
            std::printf("  %s\n", binary.c_str());
            std::printf(
                "    library.import %8.0f ms (processor %.0f ms)   dialog %8.0f ms (scan %.0f, run %.0f; "
                "%.0f "
                "pictures made; processor %.0f ms)\n",
                command, med(commands[binary], &Side::cpu_ms), dialog, scan,
                med(dialogs[binary], &Side::run_ms), med(dialogs[binary], &Side::renders),
                med(dialogs[binary], &Side::cpu_ms));
            std::vector<double> ui_frame, renderer_frame;
            for (const Side& d : dialogs[binary])
                if (d.drawn > 0.0) {
                    ui_frame.push_back(d.ui_ms / d.drawn);
                    renderer_frame.push_back(d.renderer_ms / d.drawn);
                }
            std::printf(
                "    the run's frames: processor %.1f ms a frame on the main thread, %.1f ms on the "
                "renderer's\n",
                median(ui_frame), median(renderer_frame));
            std::printf("    dialog / library.import %.2f (median of the rounds' ratios %.2f)",
                        dialog / command, median(ratios));
            if (mode == "add")
                std::printf(
                    "; pacing floor %.0f ms (scan + %llu frames of %.1f ms); dialog / (floor + "
                    "command) %.2f (goal <= %.1f)\n",
                    floor, static_cast<unsigned long long>(paced_frames), frame, dialog / (floor + command),
                    kAddGoal);
            else
                std::printf(" (goal <= %.1f)\n", kCopyGoal);
        }
    }
    std::printf("load after: %s\n", vm::bench::load_average().c_str());
    return complete ? 0 : 1;
}
