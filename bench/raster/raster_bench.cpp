// Resampling and blurring of a 6000 × 4000 three-channel float image, against libvips in the same run.
//
// Each case runs with 1 and with 8 threads (oneTBB's global limit for ours, vips_concurrency_set for
// libvips). vips_reduce is the like-for-like peer of our Lanczos-3 resize (a separable Lanczos-3 at
// the full reduction factor); vips_resize is also shown, which first box-shrinks by an integer factor.
// The ratios printed at the end are ours / libvips from the best repetition of each case; below 1
// means faster. On a shared machine run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <vips/vips.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <raster/blur.hpp>
#include <raster/resample.hpp>
#include <string>

namespace {

using namespace vm::raster;

constexpr std::uint64_t kW = 6000, kH = 4000;

const Image<RgbF>& source() {
    static const Image<RgbF> im = Image<RgbF>::from_fn(kW, kH, [](std::uint64_t x, std::uint64_t y) {
        const float fx = float(x), fy = float(y);
        return RgbF{0.5f + 0.5f * std::sin(fx * 0.013f + fy * 0.007f), float((x * 7 + y * 13) % 251) / 250.0f,
                    0.25f + 0.2f * std::cos(fx * fy * 1e-5f)};
    });
    return im;
}

VipsImage* vips_source() {
    const auto& im = source();
    return vips_image_new_from_memory(im.pixels.data(), im.pixels.size() * sizeof(RgbF), int(kW), int(kH), 3,
                                      VIPS_FORMAT_FLOAT);
}

// Runs a vips pipeline to completion into a fresh memory image, as ours returns a fresh image.
void vips_run(VipsImage* out) {
    VipsImage* mem = vips_image_new_memory();
    if (vips_image_write(out, mem) != 0) std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    g_object_unref(mem);
    g_object_unref(out);
}

void BM_ours_lanczos3(benchmark::State& st) {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, std::size_t(st.range(0)));
    const auto& src = source();
    for (auto _ : st) {
        auto out = resample::resize(src, 1500, 1000, resample::ResampleFilter::Lanczos3);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_vips_reduce_lanczos3(benchmark::State& st) {
    vips_concurrency_set(int(st.range(0)));
    VipsImage* in = vips_source();
    for (auto _ : st) {
        VipsImage* out = nullptr;
        vips_reduce(in, &out, 4.0, 4.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        vips_run(out);
    }
    g_object_unref(in);
}

void BM_vips_resize_lanczos3(benchmark::State& st) {
    vips_concurrency_set(int(st.range(0)));
    VipsImage* in = vips_source();
    for (auto _ : st) {
        VipsImage* out = nullptr;
        vips_resize(in, &out, 0.25, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
        vips_run(out);
    }
    g_object_unref(in);
}

void BM_ours_gaussian10(benchmark::State& st) {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, std::size_t(st.range(0)));
    const auto& src = source();
    for (auto _ : st) {
        auto out = blur::gaussian(src, 10.0f);
        benchmark::DoNotOptimize(out.pixels.data());
    }
}

void BM_vips_gaussblur10(benchmark::State& st) {
    vips_concurrency_set(int(st.range(0)));
    VipsImage* in = vips_source();
    for (auto _ : st) {
        VipsImage* out = nullptr;
        vips_gaussblur(in, &out, 10.0, nullptr);
        vips_run(out);
    }
    g_object_unref(in);
}

#define VM_CASE(fn) BENCHMARK(fn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
VM_CASE(BM_ours_lanczos3);
VM_CASE(BM_vips_reduce_lanczos3);
VM_CASE(BM_vips_resize_lanczos3);
VM_CASE(BM_ours_gaussian10);
VM_CASE(BM_vips_gaussblur10);

// Keeps each case's best real time per iteration over the repetitions (the machine may be shared:
// the best run is the least disturbed one) so that main can print the ratios.
class Recorder : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            const std::string key = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.GetAdjustedRealTime();
            if (!ms.count(key) || t < ms[key]) ms[key] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_cache_set_max(0);
    (void)source();
    benchmark::Initialize(&argc, argv);
    Recorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    std::printf("\nbest time per case (ms):\n");
    for (const auto& [k, v] : rec.ms) std::printf("  %-30s %9.1f\n", k.c_str(), v);
    const auto ratio = [&](const char* a, const char* b, int t) {
        const std::string ka = std::string(a) + "/" + std::to_string(t);
        const std::string kb = std::string(b) + "/" + std::to_string(t);
        if (rec.ms.count(ka) && rec.ms.count(kb))
            std::printf("%-22s / %-26s %d threads: %.3f\n", a, b, t, rec.ms[ka] / rec.ms[kb]);
    };
    const auto scaling = [&](const char* a) {
        const std::string k1 = std::string(a) + "/1";
        const std::string k8 = std::string(a) + "/8";
        if (rec.ms.count(k1) && rec.ms.count(k8))
            std::printf("%-26s speed-up 1 -> 8 threads: %.2fx\n", a, rec.ms[k1] / rec.ms[k8]);
    };
    for (int t : {1, 8}) {
        ratio("BM_ours_lanczos3", "BM_vips_reduce_lanczos3", t);
        ratio("BM_ours_lanczos3", "BM_vips_resize_lanczos3", t);
        ratio("BM_ours_gaussian10", "BM_vips_gaussblur10", t);
    }
    for (const char* n : {"BM_ours_lanczos3", "BM_vips_reduce_lanczos3", "BM_vips_resize_lanczos3",
                          "BM_ours_gaussian10", "BM_vips_gaussblur10"})
        scaling(n);
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
