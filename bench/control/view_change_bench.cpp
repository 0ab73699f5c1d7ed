// A change and the view after it, through the running program (headless: the
// interface's frames run and draw the grid, which asks for the visible list and
// the source's count each frame) on synthetic libraries of 10,000 and 100,000
// photos:
//
//   Rate         "photo.rate" of one photo, the round trip
//   RateAndView  the same followed by "library.state", which answers with the
//   visible list's size
//   RateAndGroups the same followed by "library.groups", the date headers of a
//   capture-date sort grouped by day
//   DragStep     "develop.set" of the exposure inside a
//   "develop.beginInteraction" bracket
//
// With VM_BEFORE_BINARY naming another build of the program, both programs run
// side by side on copies of the same library and the calls alternate between
// them, so both sides meet the same load; the counters give each side's median
// and 90th percentile in microseconds (before_*, after_*) and the one-minute
// load average at the start.

#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <catalog/catalog.hpp>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <laps.hpp>
#include <memory>
#include <optional>
#include <string>
#include <synthetic_library.hpp>
#include <vector>

#include "program_process.hpp"
#include "socket_client.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using vm::app::testing::Client;
using vm::app::testing::Program;
using Clock = std::chrono::steady_clock;

// Stacks and albums in the same share of the photos as the generator's
// 100,000-photo default.
constexpr double kStackShare = 0.03;
constexpr double kAlbumShare = 0.003;
// A step between the photos changed one after another, prime to the library's
// size.
constexpr std::uint64_t kPhotoStep = 7919;
constexpr int kRatings = 5;
constexpr auto kFirstReply = std::chrono::seconds(120);

std::string command(std::string_view name, std::string_view params) {
    return fmt::format(R"({{"id":1,"method":"command","params":{{"command":"{}","params":{}}}}})", name,
                       params) +
           "\n";
}

// A library folder whose snapshot is the synthetic library of `photos` photos.
void write_library(const fs::path& dir, std::size_t photos) {
    vm::catalog::synthetic::Options o;
    o.photos = photos;
    o.stacks = static_cast<std::size_t>(static_cast<double>(photos) * kStackShare);
    o.albums = static_cast<std::size_t>(static_cast<double>(photos) * kAlbumShare);
    fs::create_directories(dir);
    std::ofstream(dir / "catalog.snap", std::ios::binary) << vm::catalog::journal::snapshot_text(
        0, vm::catalog::synthetic::to_catalog(vm::catalog::synthetic::make_library(o)));
}

// One program on its own copy of the library, with one connection.
struct Side {
    std::string name;
    vm::app::testing::TempDir home;
    std::unique_ptr<Program> program;
    std::unique_ptr<Client> client;
    std::vector<double> us;

    Side(std::string side, const std::string& binary, const fs::path& library) : name(std::move(side)) {
        program = std::make_unique<Program>(
            binary, std::vector<std::string>{"--library", library.string(), "--control", "0"},
            std::vector<std::string>{"HOME=" + home.path.string(), "VELMORA_HEADLESS=1",
                                     "VELMORA_NO_PREFS=1"});
        if (const auto port = program->control_port()) client = std::make_unique<Client>(*port);
    }
    ~Side() {
        if (client) (void)client->call(R"({"id":1,"method":"app.quit"})");
        if (program) (void)program->wait();
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    // Sends the lines one after another, each after the reply to the one before;
    // false on no reply.
    bool send(const std::vector<std::string>& lines,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        for (const std::string& l : lines)
            if (!client->send(l) || !client->line(limit)) return false;
        return true;
    }
    // The same, timed.
    bool timed(const std::vector<std::string>& lines) {
        const auto t0 = Clock::now();
        if (!send(lines)) return false;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        return true;
    }
};

double percentile(std::vector<double> v, std::size_t per_cent) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * per_cent / 100)];
}

enum class Work { Rate, RateAndView, RateAndGroups, RateMoving, DragStep, FilterChange };

// The lines of the `i`-th step of the work.
std::vector<std::string> step_lines(Work work, std::uint64_t i, std::size_t photos) {
    const std::uint64_t id = 1 + (i * kPhotoStep) % photos;
    const std::string rate =
        command("photo.rate", fmt::format(R"({{"ids":[{}],"rating":{}}})", id, 1 + i % kRatings));
    switch (work) {
        case Work::Rate:
        case Work::RateMoving:
            return {rate};
        case Work::RateAndView:
            return {rate, command("library.state", "{}")};
        case Work::RateAndGroups:
            return {rate, command("library.groups", "{}")};
        case Work::DragStep:
            return {command("develop.set", fmt::format(R"({{"control":"light.exposure","value":{:.3f}}})",
                                                       0.01 * (i % 200)))};
        case Work::FilterChange:
            return {command("library.filter", fmt::format(R"({{"rating":{}}})", i % kRatings))};
    }
    return {};
}

void run(benchmark::State& state, Work work) {
    const auto photos = static_cast<std::size_t>(state.range(0));
    double load[1] = {0};
    (void)getloadavg(load, 1);
    vm::app::testing::TempDir root;
    write_library(root.path / "after.vmlx", photos);
    std::vector<std::unique_ptr<Side>> sides;
    const char* before = std::getenv("VM_BEFORE_BINARY");
    if (before && *before) {
        fs::copy(root.path / "after.vmlx", root.path / "before.vmlx", fs::copy_options::recursive);
        sides.push_back(std::make_unique<Side>("before", before, root.path / "before.vmlx"));
    }
    sides.push_back(std::make_unique<Side>("after", VELMORA_BINARY, root.path / "after.vmlx"));
    for (auto& s : sides) {
        if (!s->client || !s->client->connected()) {
            state.SkipWithError("the program did not report its control port");
            return;
        }
        // The first answer waits for the library to open.
        std::vector<std::string> setup{command("library.state", "{}")};
        if (work == Work::RateMoving) setup.push_back(command("library.sort", R"({"key":"rating"})"));
        if (work == Work::RateAndGroups)
            setup.push_back(command("library.sort", R"({"key":"captureDate","group":"day"})"));
        if (work == Work::DragStep) {
            setup.push_back(command("library.select", R"({"ids":[1],"active":1})"));
            setup.push_back(command("develop.beginInteraction", R"({"label":"Exposure"})"));
        }
        if (!s->send(setup, std::chrono::duration_cast<std::chrono::milliseconds>(kFirstReply))) {
            state.SkipWithError("no reply to the first calls");
            return;
        }
    }
    std::uint64_t i = 0;
    for (auto _ : state) {
        const std::vector<std::string> lines = step_lines(work, i++, photos);
        for (auto& s : sides)
            if (!s->timed(lines)) {
                state.SkipWithError("no reply");
                return;
            }
    }
    for (auto& s : sides) {
        if (work == Work::DragStep) (void)s->send({command("develop.endInteraction", "{}")});
        state.counters[s->name + "_median_us"] = percentile(s->us, 50);
        state.counters[s->name + "_p90_us"] = percentile(s->us, 90);
    }
    state.counters["load1"] = load[0];
}

void BM_Rate(benchmark::State& state) {
    run(state, Work::Rate);
}
void BM_RateAndView(benchmark::State& state) {
    run(state, Work::RateAndView);
}
void BM_RateAndGroups(benchmark::State& state) {
    run(state, Work::RateAndGroups);
}
void BM_RateMoving(benchmark::State& state) {
    run(state, Work::RateMoving);
}
void BM_DragStep(benchmark::State& state) {
    run(state, Work::DragStep);
}
void BM_FilterChange(benchmark::State& state) {
    run(state, Work::FilterChange);
}

constexpr int kSteps = 60;
BENCHMARK(BM_Rate)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RateAndView)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RateAndGroups)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RateMoving)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DragStep)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChange)->Arg(10'000)->Arg(100'000)->Iterations(kSteps)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return vm::bench::run(argc, argv, {});
}
