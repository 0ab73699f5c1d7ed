// The segmentation model's prompts at full size: the click path (neck, skip features, one click decoded)
// and the text path (one phrase: text encoder, six encoder and six decoder layers over 5,184 image
// tokens, heads, merge) on a full-size checkpoint whose data section is a hole (zero weights cost the
// same arithmetic as real ones), from a backbone map of zeros. Prints wall and processor time per step
// (medians), and the peak RSS.
//
//   bench_segment_prompts [runs] [threads] [click|text|both] [prompt runs]
//   (default 5 runs, 8 threads, both paths, prompts as many runs as the per-picture steps)

#include <oneapi/tbb/global_control.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <segment/detector.hpp>
#include <segment/neck.hpp>
#include <segment/tokenizer.hpp>
#include <segment/tracker.hpp>
#include <string>
#include <vector>

#include "checkpoint_writer.hpp"
#include "model_tensors.hpp"

namespace {

using namespace vm::segment;
namespace fs = std::filesystem;

double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}
double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Median wall and processor milliseconds of `runs` calls after one untimed call.
void timed(const char* what, int runs, const std::function<bool()>& step) {
    if (!step()) {
        std::printf("%-28s failed\n", what);
        return;
    }
    std::vector<double> walls, cpus;
    for (int r = 0; r < runs; ++r) {
        const double w = wall_ms(), c = cpu_ms();
        step();
        walls.push_back(wall_ms() - w);
        cpus.push_back(cpu_ms() - c);
    }
    std::sort(walls.begin(), walls.end());
    std::sort(cpus.begin(), cpus.end());
    std::printf("%-28s %10.1f %10.1f\n", what, walls[walls.size() / 2], cpus[cpus.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    const std::string only = argc > 3 ? argv[3] : "";
    const bool click_path = only != "text", text_path = only != "click";
    const int prompt_runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : runs;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    const Sam3Config c;
    const fs::path path = fs::temp_directory_path() / ("vm_bench_prompts_" + std::to_string(::getpid()));
    std::vector<testing::TensorSpec> specs = testing::neck_tensors(c, "tracker_neck");
    for (auto part :
         {testing::tracker_tensors(c, "tracker_model"), testing::detector_tensors(c, "detector_model")})
        specs.insert(specs.end(), part.begin(), part.end());
    testing::write_sparse_checkpoint(path, specs);
    auto weights = Weights::open(path);
    if (!weights) {
        std::printf("%s\n", weights.error().text().c_str());
        return 1;
    }
    const auto scope = [&](const char* prefix) { return nn::Scope(Backend(*weights), prefix); };
    auto neck = Neck::load(scope("tracker_neck"), c);
    auto tracker = tracker::Tracker::load(scope("tracker_model"), c);
    auto detector = detector::Detector::load(scope("detector_model"), c);
    fs::remove(path);
    if (!neck || !tracker || !detector) {
        std::printf("a network could not be built\n");
        return 1;
    }
    const Tensor backbone = *Tensor::from_values({1, c.width, c.grid, c.grid},
                                                 std::vector<float>(c.width * c.grid * c.grid, 0.0f));
    std::printf("%d threads, %d runs; wall and processor ms (medians)\n", threads, runs);
    std::printf("%-28s %10s %10s\n", "step", "wall ms", "cpu ms");

    std::optional<tracker::Features> clicks;
    if (click_path)
        timed("click features (per picture)", runs, [&] {
            auto levels = neck->forward(backbone, 3);
            if (!levels) return false;
            auto f = tracker->features(*levels);
            if (f) clicks = std::move(*f);
            return bool(f);
        });
    const tracker::Click one[] = {{0.4f, 0.6f, 1}};
    if (click_path)
        timed("click prompt (one click)", prompt_runs,
              [&] { return bool(tracker->predict(*clicks, one, true)); });

    std::optional<detector::Features> text;
    if (text_path)
        timed("detector features (per picture)", runs, [&] {
            auto f = detector->features(backbone);
            if (f) text = std::move(*f);
            return bool(f);
        });
    std::array<std::uint32_t, kContextLength> ids{};
    std::array<bool, kContextLength> real{};
    ids.fill(kEndOfText);
    ids[0] = kStartOfText;
    ids[1] = 320;
    real[0] = real[1] = real[2] = true;
    if (text_path)
        timed("text prompt (one phrase)", prompt_runs, [&] {
            auto out = detector->predict(*text, ids, real);
            if (!out) return false;
            detector::merge(*out, 0.5f);
            return true;
        });

    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("peak RSS %.0f MiB; load average at end: %.2f %.2f %.2f\n", double(u.ru_maxrss) / 1024.0,
                load[0], load[1], load[2]);
    return 0;
}
