/*
 * Runs the model's tiles on the graphics card where that is allowed and worthwhile, and on the CPU
 * otherwise. Asking for a runner sets the card up on first need and decides between the two; each
 * tile then checks again that the card is usable and falls back to the CPU by itself. The outcome
 * of the set-up, good or bad, is filled in once under the mutex and not replaced, so pointers to
 * it are used after the lock is released.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <cmath>
#include <engine/denoise/network.hpp>
#include <json/value.hpp>

namespace vm::engine::denoise {

namespace {

constexpr std::string_view kLog = "velmora_engine::denoise";
constexpr std::uint32_t kMaxCardTiles = 4;
constexpr std::uint32_t kMaxDefaultThreads = 16;
constexpr std::uint32_t kCardOutAfter = 2;  // wrong card tiles tolerated; one more puts the card out

constexpr std::string_view kStillSettingUp =
    "the graphics card is still setting up from before (it took too long)";
constexpr std::string_view kClosedWhileSettingUp =
    "Kestrane Ruzidav closed while it was setting up the graphics card for AI Denoise last time";
constexpr std::string_view kTookLonger = "setting up the graphics card took longer than";

// Reasons are recognised by their text, so they must reach this point unaltered. The last one is
// matched by its beginning, which leaves room for a time after it.
bool retry_reason(std::string_view reason) {
    return reason == kStillSettingUp || reason == kClosedWhileSettingUp || reason.starts_with(kTookLonger);
}

// JSON has no NaN or infinity, so such times become an empty value.
json::Value ms_value(double ms) {
    return std::isfinite(ms) ? json::Value(ms) : json::Value();
}

}  // namespace

// Four fifths of the processors, rounded down, from 1 to 16: 2 give 1, 8 give 6, and 24 would give
// 19 but are held at 16. Zero counts as one processor.
std::uint32_t default_threads(unsigned processors) {
    const std::uint32_t c = processors == 0 ? 1 : processors;
    if (4 * c < 5) return 1;
    return std::min(4 * c / 5, kMaxDefaultThreads);
}

// Each CPU thread beyond the first is counted as half a thread's gain. With 8 threads the divisor
// is 4.5, so a CPU tile of 900 ms asks for a card tile of at most 200 ms. A card time that is not
// finite, or a CPU time that is NaN, loses.
bool card_wins(double card_ms, double cpu_ms, std::uint32_t threads) {
    const double others = threads == 0 ? 0.0 : static_cast<double>(threads - 1);
    return std::isfinite(card_ms) && !std::isnan(cpu_ms) && card_ms <= cpu_ms / (others * 0.5 + 1);
}

std::uint32_t default_threads() {
    return default_threads(base::usable_cores());
}

Network::Network(vm::denoise::CpuRunner cpu_runner, std::filesystem::path model_file, std::uint32_t tile,
                 CardBackend backend, std::chrono::milliseconds set_up_limit)
    : cpu_runner_(std::move(cpu_runner)),
      model_file_(std::move(model_file)),
      tile_(tile),
      backend_(std::move(backend)),
      set_up_limit_(set_up_limit) {}

const base::expected<GpuSide, std::string>* Network::slot() const {
    std::lock_guard lock(mutex_);
    return gpu_side_ ? &*gpu_side_ : nullptr;
}

// With `start` false this neither waits nor sets anything up. With it true, one caller does the
// set-up and the others sleep until the result is there.
base::expected<const GpuSide*, std::string> Network::card(bool start) {
    const base::expected<GpuSide, std::string>* side = nullptr;
    {
        std::unique_lock lock(mutex_);
        while (!gpu_side_) {
            if (!start) return base::unexpected(std::string("the graphics card is not set up yet"));
            if (setting_up_) {
                filled_.wait(lock);
                continue;
            }
            setting_up_ = true;
            // Set-up runs without the lock, so that tiles and status queries can still look at the
            // slot; the flag keeps a second set-up from starting.
            lock.unlock();
            // A fault must come back as an error: if it left this function, the flag would stay
            // set and the waiters would never wake.
            auto made = base::catch_fault(
                [&] { return make_gpu(cpu_runner_, model_file_, tile_, backend_.build, set_up_limit_); });
            base::expected<GpuSide, std::string> result =
                made ? std::move(*made)
                     : base::expected<GpuSide, std::string>(base::unexpected(made.error()));
            if (!result)
                base::log::record(base::log::Level::Info, kLog, "denoise: running on the CPU ({})",
                                  result.error());
            lock.lock();
            // A failure is stored as well, so it is not tried again by this object.
            gpu_side_ = std::move(result);
            setting_up_ = false;
            filled_.notify_all();
        }
        side = &*gpu_side_;
    }
    return usable(*side);
}

base::expected<const GpuSide*, std::string> Network::usable(
    const base::expected<GpuSide, std::string>& side) const {
    if (!side) return base::unexpected(side.error());
    if (backend_.broken_reason) {
        if (auto broken = backend_.broken_reason())
            return base::unexpected(fmt::format("the graphics card stopped working ({})", *broken));
    }
    // The count covers the object's whole life, not one picture: the third wrong tile puts the
    // card out.
    if (const auto wrong = fell_back_.load(); wrong > kCardOutAfter)
        return base::unexpected(fmt::format("{} got {} tiles wrong", side->adapter, wrong));
    return &*side;
}

base::expected<const GpuSide*, std::string> Network::choose(RunOn run_on, std::uint32_t threads, bool start) {
    if (run_on == RunOn::Cpu) return base::unexpected(std::string("the processor is chosen in Settings"));
    auto side = card(start);
    // An explicit choice of the card skips the speed comparison, but not the checks on whether it
    // is usable.
    if (!side || run_on == RunOn::Gpu) return side;
    if (card_wins((*side)->card_ms, (*side)->cpu_ms, threads)) return side;
    return base::unexpected(fmt::format("it is faster than {} on this computer", (*side)->adapter));
}

// The card gets at most 4 tiles at once, so 12 threads give 4 there and 12 on the CPU. The thread
// count is remembered so that the device report can repeat the same decision.
RunWith Network::runner(RunOn run_on, std::uint32_t threads) {
    const std::uint32_t t = threads == 0 ? 1 : threads;
    last_threads_.store(t);
    if (choose(run_on, t, true)) return {*this, std::min(t, kMaxCardTiles)};
    return {cpu_runner_, t};
}

// Never starts the set-up: with the slot empty the tile goes to the CPU. A bad card result is run
// again there, so the caller still gets a tile unless the CPU fails too.
vm::expected<std::vector<float>, vm::denoise_core::run::Error> Network::run(
    std::span<const float> input) const {
    const auto* filled = slot();
    if (filled == nullptr) return cpu_runner_.run(input);
    auto side = usable(*filled);
    if (!side) return cpu_runner_.run(input);
    auto result = (*side)->card_runner->run(input);
    std::string reason;
    if (!result) {
        reason = result.error().text();
    } else if (std::all_of(result->begin(), result->end(), [](float v) { return std::isfinite(v); })) {
        return result;
    } else {
        reason = "numbers that are not finite";
    }
    // The add returns the count from before it, so 0 marks the first wrong tile and 2 the third,
    // and each message is logged once even with tiles running in parallel.
    const auto before = fell_back_.fetch_add(1);
    if (before == 0)
        base::log::record(base::log::Level::Warn, kLog,
                          "denoise: a tile came back wrong from the GPU ({}); the CPU runs it", reason);
    else if (before == kCardOutAfter)
        base::log::record(base::log::Level::Warn, kLog,
                          "denoise: the GPU got {} tiles wrong; the CPU does the rest", before + 1);
    return cpu_runner_.run(input);
}

json::Value Network::device(RunOn run_on) {
    json::Value out = json::Value::object();
    const auto* filled = slot();
    if (run_on != RunOn::Cpu && filled == nullptr) {
        out.set("kind", "pending");
        return out;
    }
    const std::uint32_t t = last_threads_.load();
    // Passes false so that a status query does not set off the set-up. Zero means that no runner
    // has been asked for yet, and the default thread count stands in.
    auto chosen = choose(run_on, t == 0 ? default_threads() : t, false);
    if (chosen) {
        out.set("kind", "gpu");
        out.set("adapter", (*chosen)->adapter);
    } else {
        out.set("kind", "cpu");
        out.set("reason", chosen.error());
        out.set("retry", retry_reason(chosen.error()));
    }
    if (filled != nullptr && *filled) {
        out.set("cardMs", ms_value((*filled)->card_ms));
        out.set("cpuMs", ms_value((*filled)->cpu_ms));
        out.set("fellBack", fell_back_.load());
    }
    return out;
}

base::expected<json::Value, std::string> Network::self_test(RunOn run_on) {
    const auto report = cpu_runner_.self_test();
    if (!report.ok) {
        std::string failed;
        for (const auto& [name, passed] : report.checks) {
            if (passed) continue;
            // Continues the sentence begun below: two failed checks read "it does not A, and does
            // not B".
            if (!failed.empty()) failed += ", and does not ";
            failed += name;
        }
        return base::unexpected(fmt::format("the model failed its self-test: it does not {}", failed));
    }
    json::Value out = json::Value::object();
    out.set("ok", report.ok);
    out.set("loadMs", ms_value(report.load_ms));
    out.set("tileMs", ms_value(report.tile_ms));
    out.set("tileMegapixels", ms_value(report.tile_megapixels));
    out.set("scale", ms_value(report.scale));
    json::Array checks;
    checks.reserve(report.checks.size());
    for (const auto& [name, passed] : report.checks) {
        json::Array pair;
        pair.emplace_back(name);
        pair.emplace_back(passed);
        checks.emplace_back(std::move(pair));
    }
    out.set("checks", json::Value(std::move(checks)));
    // Must come before the device report, which would otherwise say pending. The result is dropped
    // because that report gives the reason.
    if (run_on != RunOn::Cpu) (void)card(true);
    out.set("device", device(run_on));
    return out;
}

// The loader keeps the backend and copies it into each network, so it can be called more than
// once.
Loader loader_with(CardBackend backend) {
    return [backend = std::move(backend)](const std::filesystem::path& model_file,
                                          const vm::denoise_core::DenoiserManifest& manifest)
               -> base::expected<std::shared_ptr<Model>, std::string> {
        auto cpu = vm::denoise::CpuRunner::load(model_file, manifest);
        if (!cpu) return base::unexpected(cpu.error().text());
        return std::make_shared<Network>(std::move(*cpu), model_file, manifest.tile, backend);
    };
}

Loader default_loader() {
    return loader_with(default_card_backend());
}

}  // namespace vm::engine::denoise
