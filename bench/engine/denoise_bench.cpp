// AI denoise in the engine.
//
//   production  the denoised picture of a 24-megapixel DNG (the tinydng sample's sensor data tiled to
//               6000 × 4000, lossless JPEG as cameras write it) made by make_product with the four-level
//               benchmark UNet of make_denoise_models.py on the processor, in a child process per run: the
//               profile line of the job (read + decode, model, write), its wall time and the child's peak
//               RSS.
//   pump        "denoise.pump" once a frame with nothing to do in a library of 10,000 raw photos: the
//               active photo and 64 selected photos ask for AI denoise and their pictures are ready. The
//               calls between refreshes of the settings, the refresh calls (every 2 s) and forced
//               rescans of the picture folder (with the session's kept keys, and with none kept), timed
//               apart; on every other frame the pump without the command around it; then the steps of
//               an idle call one after another without frame pacing, and the floor with no photo asking.
//
//   bench_engine_denoise [production|pump]       both when no part is named
//
// VM_DENOISE_BENCH_RUNS sets the production runs (2 when unset), VM_DENOISE_BENCH_THREADS the job's
// threads (8 when unset), VM_DENOISE_BENCH_SECONDS the pump's frames in seconds (6 when unset).

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <catalog/model.hpp>
#include <catalog/op.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <denoise_core/product.hpp>
#include <denoise_core/records.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/make_product.hpp>
#include <engine/denoise/network.hpp>
#include <engine/denoise/pump.hpp>
#include <engine/denoise/state.hpp>
#include <engine/session/session.hpp>
#include <engine/testing/area_states.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <json/value.hpp>
#include <laps.hpp>
#include <optional>
#include <preview/denoised_picture.hpp>
#include <raw/dngwrite.hpp>
#include <raw/probe.hpp>
#include <raw/testing/tiled.hpp>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "model_peer.hpp"

extern char** environ;

namespace {

using namespace vm;
namespace fs = std::filesystem;
namespace dn = vm::engine::denoise;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kDngWidth = 6000, kDngHeight = 4000;
constexpr std::uint32_t kTile = 256, kOverlap = 32;
constexpr std::size_t kDefaultRuns = 2;
constexpr std::uint32_t kDefaultThreads = 8;
constexpr std::size_t kLibraryPhotos = 10'000;
constexpr std::size_t kSelected = 64;
constexpr std::uint64_t kReadyPictureSide = 64;
constexpr double kDefaultPumpSeconds = 6;
constexpr auto kFrame = std::chrono::milliseconds(16);
constexpr std::size_t kForcedRescans = 20;
constexpr double kIdleGoalUs = 50;
constexpr std::size_t kSplitRounds = 500;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double thread_cpu_us() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoll(text) > 0 ? static_cast<std::size_t>(std::atoll(text)) : fallback;
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void spit(const fs::path& path, std::string_view text) {
    spit(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

vm::denoise_core::DenoiserManifest bench_manifest() {
    vm::denoise_core::DenoiserManifest m;
    m.id = "bench";
    m.name = "Bench UNet";
    m.version = "1";
    m.provenance = "made by make_denoise_models.py";
    m.licence.name = "MIT";
    m.tile = kTile;
    m.overlap = kOverlap;
    return m;
}

// --- production

// The child's part: one picture made from `dng` with the model file, written to `out`.
int make_one(const fs::path& dng, const fs::path& model, const fs::path& out, std::uint32_t threads) {
    dn::JobSpec job;
    job.manifest = bench_manifest();
    job.source = dng;
    job.out = out;
    job.key = "bench";
    job.model_path = model;
    job.model = std::make_shared<dn::ModelSlot>();
    job.loader = std::make_shared<const dn::Loader>(dn::default_loader());
    job.threads = threads;
    job.run_on = dn::RunOn::Cpu;
    ::setenv("VELMORA_PROFILE", "1", 1);
    const auto made = dn::make_product(job, nullptr);
    if (!made || !*made) {
        fmt::print(stderr, "make_product failed: {}\n",
                   made ? "a current picture was there" : made.error().text);
        return 1;
    }
    return 0;
}

struct ChildRun {
    double wall_ms = 0;
    double peak_rss_mib = 0;
    double cpu_s = 0;
    std::string err;
};

// Runs argv with its standard error in `err_file`; its wall time, peak RSS and processor time.
std::optional<ChildRun> run_child(const std::vector<std::string>& argv, const fs::path& err_file) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    ChildRun run;
    run.wall_ms = ms_since(start);
    run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    run.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    run.err = slurp(err_file);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fmt::print(stderr, "{}", run.err);
        return std::nullopt;
    }
    return run;
}

bool production(const std::string& self, const fs::path& samples, const fs::path& dir) {
    const std::string chart_bytes =
        slurp(samples / "raw/dng/tinydng_colorchart_canon-kiss-x4_uncompressed.dng");
    const auto chart =
        raw::decode(std::span(reinterpret_cast<const std::uint8_t*>(chart_bytes.data()), chart_bytes.size()));
    if (!chart) return false;
    {
        const raw::RawImage big = raw::testing::tiled(*chart, kDngWidth, kDngHeight);
        raw::dngwrite::DngOptions options;
        options.compression = 1;
        const auto bytes = raw::dngwrite::write_dng(big, options);
        if (!bytes) return false;
        spit(dir / "chart24.dng", *bytes);
    }
    if (!onnx_test::run_program(
            {"/usr/bin/python3", VM_DENOISE_MODELS_DIR "/make_denoise_models.py", dir.string(), "--bench"})) {
        fmt::print(stderr, "make_denoise_models.py failed\n");
        return false;
    }
    const std::size_t runs = env_count("VM_DENOISE_BENCH_RUNS", kDefaultRuns);
    const auto threads = static_cast<std::uint32_t>(env_count("VM_DENOISE_BENCH_THREADS", kDefaultThreads));
    fmt::print(
        "production: 6000 × 4000 DNG, lossless JPEG ({:.1f} MiB), model unet4 with tiles of {} (overlap {}), "
        "job threads {}, {} processors\n",
        static_cast<double>(fs::file_size(dir / "chart24.dng")) / (1 << 20), kTile, kOverlap, threads,
        std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < runs; ++i) {
        const fs::path out = dir / "denoise" / fmt::format("run{}.vmdn", i);
        const std::string load = bench::load_average();
        const auto run = run_child({self, "--make", (dir / "chart24.dng").string(),
                                    (dir / "unet4.onnx").string(), out.string(), std::to_string(threads)},
                                   dir / "child.err");
        if (!run) {
            fmt::print("run {} failed\n", i + 1);
            return false;
        }
        std::string line;
        for (std::size_t at = run->err.find("[denoise] read"); at != std::string::npos;
             at = run->err.find("[denoise] read", at + 1))
            line = run->err.substr(at, run->err.find('\n', at) - at);
        fmt::print(
            "run {}: {}\n       process wall {:.0f} ms, processor {:.1f} s, peak RSS {:.0f} MiB, picture "
            "{:.1f} MiB; load before {}\n",
            i + 1, line.empty() ? "(no profile line)" : line, run->wall_ms, run->cpu_s, run->peak_rss_mib,
            static_cast<double>(fs::file_size(out)) / (1 << 20), load);
        fs::remove(out);
    }
    return true;
}

// --- pump

json::Value run(engine::Session& s, std::string_view name, const std::string& params) {
    auto r = s.execute(name, *json::parse(params));
    if (!r) {
        fmt::print(stderr, "{} failed: {}\n", name, r.error().to_string());
        std::exit(1);
    }
    return *r;
}

struct Spread {
    std::vector<double> us;
    void print(const std::string& what) {
        if (us.empty()) {
            fmt::print("{:<34} no calls\n", what);
            return;
        }
        std::sort(us.begin(), us.end());
        fmt::print("{:<34} {:5} calls: median {:8.1f} µs, 95th percentile {:8.1f} µs, max {:8.1f} µs\n", what,
                   us.size(), us[us.size() / 2], us[us.size() * 95 / 100], us.back());
    }
};

bool pump_idle(const fs::path& dir) {
    engine::Session s;
    if (!s.open_library(dir / "lib.vmlx")) return false;
    const auto made = Clock::now();
    std::vector<catalog::PhotoId> ids;
    for (std::size_t i = 0; i < kLibraryPhotos; ++i) {
        const std::string name = fmt::format("p{:05}.dng", i);
        auto p =
            catalog::Photo::make(s.new_photo_id(), catalog::Source::file((dir / "photos" / name).string()),
                                 name, "dng", kDngWidth, kDngHeight, "2026-01-01T00:00:00");
        p.kind = catalog::MediaKind::Raw;
        ids.push_back(p.id);
        if (!s.apply_system(catalog::Op{catalog::Op::AddPhoto{std::move(p)}})) return false;
    }
    fmt::print("pump: {} photos added in {:.0f} ms\n", kLibraryPhotos, ms_since(made));

    const fs::path models = dir / "models";
    spit(models / "bench" / "model.onnx", std::string_view("model bytes"));
    spit(
        models / "bench" / "denoise-model.json",
        std::string_view(
            R"({"id":"bench","name":"N","version":"1","domain":"bayerToRgb","tile":256,"overlap":32,"gain":{"kind":"none"}})"));
    spit(models / "settings.json", std::string_view(R"({"model":"bench"})"));
    vm::engine::testing::use_denoise_models(s, models);
    vm::engine::testing::forget_denoise_refresh(s);

    // The active photo and 64 selected photos ask for AI denoise; their pictures are made (small ones:
    // only the header is read while idle) before the first pump.
    const std::size_t first = kLibraryPhotos / 2;
    for (std::size_t i = first; i <= first + kSelected; ++i)
        run(s, "denoise.toggle", fmt::format(R"({{"id":{},"enabled":true}})", ids[i].value));
    engine::Selection chosen;
    chosen.ids.assign(ids.begin() + static_cast<std::ptrdiff_t>(first + 1),
                      ids.begin() + static_cast<std::ptrdiff_t>(first + 1 + kSelected));
    chosen.active = ids[first];
    s.select(std::move(chosen));
    dn::refresh_active(s, true);
    const denoise_core::product::Picture small(kReadyPictureSide, kReadyPictureSide);
    for (std::size_t i = first; i <= first + kSelected; ++i) {
        const auto named = dn::spec(s, *s.catalog().photo(ids[i]));
        if (!named || !denoise_core::product::write(named->first.path, small, named->second)) return false;
    }
    json::Value out = run(s, "denoise.pump", "{}");
    if (out.find("ready")->as_u64() != kSelected + 1 || out.find("queued")->as_u64() != 0 ||
        !out.find("running")->is_null()) {
        fmt::print("pump: not idle after the first call: {}\n", json::to_string(out));
        return false;
    }

    const auto seconds = static_cast<double>(env_count("VM_DENOISE_BENCH_SECONDS", 0));
    const auto frames = std::chrono::duration<double>(seconds > 0 ? seconds : kDefaultPumpSeconds);
    const std::string load = bench::load_average();
    // The processor time of the calling thread beside the wall time: under load the wall time also
    // holds the time the thread waited for a processor.
    // Frames take turns: the command, then the pump without the command layer around it.
    Spread between, refresh, between_cpu, between_pump;
    const auto started = Clock::now();
    for (std::size_t frame_number = 0; Clock::now() - started < frames; ++frame_number) {
        const auto frame = Clock::now();
        const double cpu0 = thread_cpu_us();
        const auto refreshed = vm::engine::testing::denoise_refreshed_at(s);
        const bool command = frame_number % 2 == 0;
        if (command)
            out = run(s, "denoise.pump", "{}");
        else
            dn::pump(s, dn::Pace::Default);
        const double us = ms_since(frame) * 1e3;
        const bool between_refreshes = vm::engine::testing::denoise_refreshed_at(s) == refreshed;
        if (!command) {
            if (between_refreshes) between_pump.us.push_back(us);
        } else {
            (between_refreshes ? between : refresh).us.push_back(us);
            if (between_refreshes) between_cpu.us.push_back(thread_cpu_us() - cpu0);
        }
        std::this_thread::sleep_until(frame + kFrame);
    }
    // Where an idle call goes: its steps timed apart, in turn, without the frame pacing.
    const std::string identity = *vm::engine::testing::denoise_model_identity(s);
    std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"\"denoise.pump\" command", [&] { out = run(s, "denoise.pump", "{}"); }},
        {"pump() alone", [&] { dn::pump(s, dn::Pace::Default); }},
        {"finish_downloads()", [&] { engine::cmd::denoise::finish_downloads(s); }},
        {"wanted()", [&] { (void)dn::wanted(s); }},
        {"check_photo() of the 65",
         [&] {
             for (const auto id : dn::wanted(s)) dn::check_photo(s, id);
         }},
        {"spec() of the 65",
         [&] {
             for (std::size_t i = first; i <= first + kSelected; ++i)
                 (void)dn::spec(s, *s.catalog().photo(ids[i]));
         }},
        {"product_key() of the 65",
         [&] {
             for (std::size_t i = first; i <= first + kSelected; ++i)
                 (void)dn::product_key(identity, *s.catalog().photo(ids[i]));
         }},
    };
    std::vector<Spread> split(steps.size());
    for (std::size_t round = 0; round < kSplitRounds; ++round)
        for (std::size_t k = 0; k < steps.size(); ++k) {
            const auto t = Clock::now();
            steps[k].second();
            split[k].us.push_back(ms_since(t) * 1e3);
        }
    // Rescans take turns: with the keys the session keeps, and with none kept (as at the first rescan
    // of a session or after a change of model).
    Spread rescans, cold_rescans;
    for (std::size_t i = 0; i < 2 * kForcedRescans; ++i) {
        const bool cold = i % 2 == 1;
        if (cold) vm::engine::testing::drop_denoise_keys(s);
        vm::engine::testing::ask_denoise_rescan(s);
        const auto t = Clock::now();
        out = run(s, "denoise.pump", "{}");
        (cold ? cold_rescans : rescans).us.push_back(ms_since(t) * 1e3);
    }
    if (out.find("ready")->as_u64() != kSelected + 1 || out.find("queued")->as_u64() != 0) {
        fmt::print("pump: the pictures were dropped: {}\n", json::to_string(out));
        return false;
    }
    fmt::print("\"denoise.pump\" idle, {} photos, {} asking with their pictures ready; load before {}\n",
               kLibraryPhotos, kSelected + 1, load);
    const double median_between = [&] {
        std::vector<double> v = between.us;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    }();
    between.print("between refreshes");
    between_cpu.print("  the same, thread processor time");
    between_pump.print("  pump() alone, the other frames");
    refresh.print("refresh calls (every 2 s)");
    rescans.print("forced rescans of the pictures");
    cold_rescans.print("  the same with no keys kept");
    for (std::size_t k = 0; k < steps.size(); ++k) split[k].print("  " + steps[k].first);
    fmt::print("goal between refreshes ≤ {:.0f} µs: median {:.1f} µs ({})\n", kIdleGoalUs, median_between,
               median_between <= kIdleGoalUs ? "met" : "missed");
    // The floor: no active photo and no selection, so nothing asks for AI denoise.
    s.select({});
    Spread nothing;
    for (std::size_t round = 0; round < kSplitRounds; ++round) {
        const auto t = Clock::now();
        out = run(s, "denoise.pump", "{}");
        nothing.us.push_back(ms_since(t) * 1e3);
    }
    nothing.print("  command, nothing asking");
    fmt::print("load after {}\n", bench::load_average());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--make")
        return make_one(argv[2], argv[3], argv[4], static_cast<std::uint32_t>(std::atoi(argv[5])));
    const std::string part = argc > 1 ? argv[1] : "";
    const char* env = std::getenv("VM_SAMPLES_DIR");
    const fs::path samples = env ? env : VM_SAMPLES_DIR;
    const fs::path dir = onnx_test::make_temp_dir();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    bool ok = true;
    if (part.empty() || part == "production") ok = production(self, samples, dir) && ok;
    if (part.empty() || part == "pump") ok = pump_idle(dir / "pump") && ok;
    onnx_test::remove_dir(dir.string());
    return ok ? 0 : 1;
}
