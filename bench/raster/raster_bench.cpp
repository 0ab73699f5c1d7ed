// Resampling and blurring of a 6000 × 4000 three-channel float image, against libvips in the same run.
//
// Each case runs with 1 and with 8 threads (oneTBB's global limit for ours, vips_concurrency_set for
// libvips). vips_reduce is the like-for-like peer of our Lanczos-3 resize (a separable Lanczos-3 at
// the full reduction factor); vips_resize is also shown, which first box-shrinks by an integer factor.
// Our Gaussian is three successive box blurs per direction; its like-for-like peer is vips_gaussblur
// with precision "approximate", which convolves with a sum of box layers (vips_convasep). The default
// vips_gaussblur, a separable convolution with the sampled kernel (37 taps at sigma 10), is a
// different algorithm and is shown as well, with how far each blur lies from an exact Gaussian.
// Every case returns a fresh image, as ours does. The table at the end gives the first iteration of
// each case apart from the median of the repeats; on a shared machine also try
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <raster/blur.hpp>
#include <raster/resample.hpp>
#include <string>
#include <vector>

#include "laps.hpp"

namespace {

using namespace vm::raster;

constexpr std::uint64_t kW = 6000, kH = 4000;
constexpr float kSigma = 10.0f;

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
bool vips_run(VipsImage* out) {
    if (!out) return false;
    VipsImage* mem = vips_image_new_memory();
    const bool ok = vips_image_write(out, mem) == 0;
    if (!ok) std::fprintf(stderr, "vips: %s\n", vips_error_buffer());
    g_object_unref(mem);
    g_object_unref(out);
    return ok;
}

std::string case_name(const char* name, const benchmark::State& st) {
    return std::string(name) + "/" + std::to_string(st.range(0));
}

template <class F>
void ours_case(benchmark::State& st, const char* name, F&& op) {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, std::size_t(st.range(0)));
    vm::bench::Laps laps(st, case_name(name, st));
    for (auto _ : st) {
        laps.next();
        auto out = op(source());
        benchmark::DoNotOptimize(out.pixels.data());
    }
    laps.done();
}

// `op` builds the vips pipeline from the source image into its output argument; 0 on success.
template <class F>
void vips_case(benchmark::State& st, const char* name, F&& op) {
    vips_concurrency_set(int(st.range(0)));
    VipsImage* in = vips_source();
    vm::bench::Laps laps(st, case_name(name, st));
    for (auto _ : st) {
        laps.next();
        VipsImage* out = nullptr;
        if (op(in, &out) != 0 || !vips_run(out)) {
            st.SkipWithError(vips_error_buffer());
            break;
        }
    }
    laps.done();
    g_object_unref(in);
}

void BM_ours_lanczos3(benchmark::State& st) {
    ours_case(st, "ours_lanczos3", [](const Image<RgbF>& s) {
        return resample::resize(s, 1500, 1000, resample::ResampleFilter::Lanczos3);
    });
}

void BM_vips_reduce_lanczos3(benchmark::State& st) {
    vips_case(st, "vips_reduce_lanczos3", [](VipsImage* in, VipsImage** out) {
        return vips_reduce(in, out, 4.0, 4.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    });
}

void BM_vips_resize_lanczos3(benchmark::State& st) {
    vips_case(st, "vips_resize_lanczos3", [](VipsImage* in, VipsImage** out) {
        return vips_resize(in, out, 0.25, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    });
}

void BM_ours_gaussian10(benchmark::State& st) {
    ours_case(st, "ours_gaussian10", [](const Image<RgbF>& s) { return blur::gaussian(s, kSigma); });
}

// libvips' default: the sampled Gaussian down to amplitude 0.2 (37 taps at sigma 10), quantised to an
// integer mask (precision "integer", the default), as a separable convolution in float arithmetic.
void BM_vips_gaussblur10(benchmark::State& st) {
    vips_case(st, "vips_gaussblur10", [](VipsImage* in, VipsImage** out) {
        return vips_gaussblur(in, out, double(kSigma), nullptr);
    });
}

// libvips' box approximation of the same kernel (integer mask, default number of box layers).
void BM_vips_gaussblur10_approx(benchmark::State& st) {
    vips_case(st, "vips_gaussblur10_approx", [](VipsImage* in, VipsImage** out) {
        return vips_gaussblur(in, out, double(kSigma), "precision", VIPS_PRECISION_APPROXIMATE, nullptr);
    });
}

#define VM_CASE(fn) BENCHMARK(fn)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6)
VM_CASE(BM_ours_lanczos3);
VM_CASE(BM_vips_reduce_lanczos3);
VM_CASE(BM_vips_resize_lanczos3);
VM_CASE(BM_ours_gaussian10);
VM_CASE(BM_vips_gaussblur10);
VM_CASE(BM_vips_gaussblur10_approx);

// ---- how far each blur lies from an exact Gaussian -----------------------------------------------

// The pixels of a vips pipeline's result, or empty on failure.
std::vector<float> vips_pixels(VipsImage* out) {
    std::vector<float> px;
    if (!out) return px;
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    if (mem && size == kW * kH * 3 * sizeof(float)) {
        px.resize(kW * kH * 3);
        std::memcpy(px.data(), mem, size);
    }
    g_free(mem);
    g_object_unref(out);
    return px;
}

// RMS and largest absolute difference over the pixels at least 5 sigma from every edge (the edge
// rules of the two libraries differ and are not what is compared).
void print_error(const char* name, const float* a, const std::vector<float>& exact) {
    const std::uint64_t m = std::uint64_t(std::ceil(5 * kSigma));
    double sum = 0, worst = 0;
    std::uint64_t n = 0;
    for (std::uint64_t y = m; y < kH - m; ++y)
        for (std::uint64_t i = m * 3; i < (kW - m) * 3; ++i) {
            const double d = double(a[y * kW * 3 + i]) - double(exact[y * kW * 3 + i]);
            sum += d * d;
            worst = std::max(worst, std::abs(d));
            ++n;
        }
    std::printf("  %-26s rms %.2e   max %.2e\n", name, std::sqrt(sum / double(n)), worst);
}

void print_blur_errors() {
    VipsImage* in = vips_source();
    VipsImage* out = nullptr;
    // The reference: the sampled kernel down to amplitude 1e-4 (beyond 4 sigma), float mask and float
    // arithmetic.
    VipsImage* mask = nullptr;
    if (vips_gaussmat(&mask, double(kSigma), 1e-4, "separable", TRUE, "precision", VIPS_PRECISION_FLOAT,
                      nullptr) == 0) {
        vips_convsep(in, &out, mask, "precision", VIPS_PRECISION_FLOAT, nullptr);
        g_object_unref(mask);
    }
    const std::vector<float> exact = vips_pixels(out);
    out = nullptr;
    vips_gaussblur(in, &out, double(kSigma), nullptr);
    const std::vector<float> dflt = vips_pixels(out);
    out = nullptr;
    vips_gaussblur(in, &out, double(kSigma), "precision", VIPS_PRECISION_APPROXIMATE, nullptr);
    const std::vector<float> approx = vips_pixels(out);
    g_object_unref(in);
    if (exact.empty() || dflt.empty() || approx.empty()) {
        std::printf("\nblur error: a vips blur failed: %s\n", vips_error_buffer());
        return;
    }
    const Image<RgbF> ours = blur::gaussian(source(), kSigma);
    std::printf(
        "\ndifference from a Gaussian of sigma %g (pixel values 0..1; reference: vips float kernel to "
        "amplitude 1e-4):\n",
        double(kSigma));
    print_error("ours_gaussian10", reinterpret_cast<const float*>(ours.pixels.data()), exact);
    print_error("vips_gaussblur10", dflt.data(), exact);
    print_error("vips_gaussblur10_approx", approx.data(), exact);
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0]) != 0) return 1;
    vips_cache_set_max(0);
    (void)source();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("load average at the start: %s\n", vm::bench::load_average().c_str());
    benchmark::RunSpecifiedBenchmarks();
    print_blur_errors();
    std::vector<vm::bench::Ratio> ratios;
    for (const char* t : {"/1", "/8"}) {
        const auto r = [&](const char* a, const char* b, const char* note) {
            ratios.push_back({std::string(a) + t, std::string(b) + t, note});
        };
        r("ours_lanczos3", "vips_reduce_lanczos3", "same filter");
        r("ours_lanczos3", "vips_resize_lanczos3", "vips box-shrinks first");
        r("ours_gaussian10", "vips_gaussblur10_approx", "both box-based");
        r("ours_gaussian10", "vips_gaussblur10", "vips: 37-tap separable convolution");
    }
    for (const char* c : {"ours_lanczos3", "vips_reduce_lanczos3", "vips_resize_lanczos3", "ours_gaussian10",
                          "vips_gaussblur10", "vips_gaussblur10_approx"})
        ratios.push_back({std::string(c) + "/8", std::string(c) + "/1", "8 threads / 1 thread"});
    vm::bench::print_summary(ratios);
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}
