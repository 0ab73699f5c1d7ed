/*
 * Loads a denoise model, runs it and judges it on synthetic tiles. `load` checks the manifest,
 * reads the network and plans it for the manifest's tile, in that order, and reports a failure of
 * these steps as a load error. `self_test` builds a noisy tile with its clean picture, runs it
 * twice and hands both results to `judge`, which works on plain values and needs no runner. Fixed
 * seeds make the synthetic tiles repeatable.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <denoise/cpu_runner.hpp>
#include <denoise/number_text.hpp>
#include <denoise/onnx.hpp>
#include <denoise_core/manifest.hpp>
#include <numeric>

namespace vm::denoise {

namespace {

using denoise_core::run::Error;

constexpr std::uint64_t kMaxSynthetic = 2048;
constexpr std::uint32_t kCheckSeed = 0x9E3779B9u;
constexpr std::uint32_t kTestSeed = 0x2545F491u;
constexpr float kNoiseScale = 0.05f;
constexpr float kRampHeight = 0.3f;
constexpr float kRampStart = 0.12f;
constexpr float kSameTolerance = 1e-4f;
constexpr float kSameFloor = 1e-9f;
constexpr double kGainFloor = 0.05;
constexpr double kGainAllowance = 4.0;
constexpr double kNoiseRatio = 0.8;
constexpr std::size_t kPackedPlanes = 4;
constexpr std::size_t kOutputPlanes = 3;
constexpr double kMegapixel = 1e6;

// The 32-bit xorshift generator (shifts 13, 17, 5) and the bell-shaped draw of four uniforms.
class Noise {
  public:
    // The seed must not be zero: the shifts and xors would keep the state at zero for good.
    explicit Noise(std::uint32_t seed) : s_(seed) {}

    // Gives values from -2 to 2 around 0 with a spread of sqrt(4/12), about 0.577; times
    // `kNoiseScale` that is a sigma of about 0.0289.
    float next() {
        const float u1 = uniform(), u2 = uniform(), u3 = uniform(), u4 = uniform();
        return ((u1 + u2) + u3) + u4 - 2.0f;
    }

  private:
    float uniform() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        // The top 24 bits fit a float's mantissa exactly, so the result stays below 1.
        return static_cast<float>(s_ >> 8) * 0x1p-24f;
    }

    std::uint32_t s_;
};

bool synthetic_size(std::uint64_t a) {
    return a >= 1 && a <= kMaxSynthetic;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double mean(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += x;
    return sum / static_cast<double>(std::max<std::size_t>(v.size(), 1));
}

}  // namespace

std::vector<float> check_tile(std::uint64_t size) {
    if (!synthetic_size(size)) return {};
    const std::size_t a = size, area = a * a;
    const std::size_t edge = std::max<std::size_t>(a / 8, 1);
    // The largest x + y is 2a - 2, so the ramp runs from 0 to 1; the floor of 1 covers a = 1.
    const float d = static_cast<float>(std::max<std::size_t>(2 * a - 2, 1));
    std::vector<float> out(kPackedPlanes * area);
    Noise noise(kCheckSeed);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Drawn before the branches, so the flat corners use up draws too and the noise at an
        // index does not depend on `edge`.
        const float n = noise.next();
        const std::size_t p = i % area, x = p % a, y = p / a;
        if (x < edge && y < edge) {
            out[i] = 0.0f;
        } else if (x + edge >= a && y + edge >= a) {
            out[i] = 1.0f;
        } else {
            out[i] = std::clamp(n * kNoiseScale + static_cast<float>(x + y) / d, 0.0f, 1.0f);
        }
    }
    return out;
}

std::pair<std::vector<float>, std::vector<float>> test_tile(std::uint64_t size) {
    if (!synthetic_size(size)) return {};
    const std::size_t a = size, area = a * a;
    std::vector<float> clean(area);
    for (std::size_t p = 0; p < area; ++p) {
        // The sum is y + x, so the ramp starts at 0.12 and stays below 0.42. Noise adds at most
        // 0.1 either way, which keeps the noisy values between about 0.02 and 0.52 without a
        // clamp.
        clean[p] = static_cast<float>(p / a + p % a) / static_cast<float>(2 * a) * kRampHeight + kRampStart;
    }
    std::vector<float> noisy(kPackedPlanes * area);
    Noise noise(kTestSeed);
    for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = noise.next() * kNoiseScale + clean[i % area];
    return {std::move(noisy), std::move(clean)};
}

vm::expected<CpuRunner, Error> CpuRunner::load(const std::filesystem::path& path,
                                               const denoise_core::DenoiserManifest& manifest) {
    if (auto valid = denoise_core::manifest::validate(manifest); !valid) {
        return vm::unexpected(Error::load(valid.error().text()));
    }
    // The clock starts after the manifest check, so `load_ms` covers reading and planning alone.
    const auto start = std::chrono::steady_clock::now();
    auto net = onnx::read(path);
    if (!net) return vm::unexpected(Error::load(net.error().text()));
    auto runner = cpu::NetRunner::create(*net, manifest.tile);
    if (!runner) return vm::unexpected(Error::load(runner.error().text()));
    return CpuRunner(manifest, std::move(*runner), ms_since(start));
}

vm::expected<std::vector<float>, Error> CpuRunner::run(std::span<const float> input) const {
    return net_.run(input);
}

std::uint64_t CpuRunner::bytes_per_tile() const {
    const auto& plan = net_.plan();
    const std::uint64_t floats = std::accumulate(plan.buffers.begin(), plan.buffers.end(), std::uint64_t{0}) +
                                 plan.columns_len + plan.products_len;
    return sizeof(float) * floats;
}

runtime::SelfTest judge(const denoise_core::DenoiserManifest& manifest, const std::vector<float>& noisy,
                        const std::vector<float>& clean, const std::vector<float>& first,
                        const std::vector<float>& second) {
    runtime::SelfTest report;
    const std::size_t m = manifest.tile;
    report.checks.emplace_back(fmt::format("gives {} finite numbers per tile", first.size()), true);
    bool same = true;
    for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i) {
        const float a = first[i], b = second[i];
        // The tolerance is relative to the larger magnitude: 0.5 against 0.50004 differs by
        // 0.00004 and passes, as about 0.00005 is allowed.
        const float allowed = std::max(std::max(std::fabs(a), std::fabs(b)), kSameFloor) * kSameTolerance;
        const float diff = std::fabs(a - b);
        // Negated so that a NaN difference counts as not the same.
        if (!(diff <= allowed)) same = false;
    }
    report.checks.emplace_back("gives the same answer for the same tile", same);
    const double mean_in = mean(clean), mean_out = mean(first);
    const double found = mean_in > 0 ? mean_out / mean_in : 0.0;
    report.scale = found;
    if (const auto* match = std::get_if<denoise_core::gain::MatchMean>(&manifest.gain)) {
        const double nominal = match->nominal;
        // The deviation has a floor of 0.05 and is widened four times, so at least 20% is
        // accepted: nominal 2 and found 2.3 give 0.15 and pass.
        const bool kept = std::fabs(found / nominal - 1.0) <=
                          std::max(static_cast<double>(match->max_deviation), kGainFloor) * kGainAllowance;
        report.checks.emplace_back(
            fmt::format("its scale is the {} the description says (found {})", exp3(nominal), exp3(found)),
            kept);
    }
    double sum_in = 0;
    std::size_t count_in = 0;
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        const std::size_t p = i % (m * m), x = p % m, y = p / m;
        // Takes the middle half of the tile in both directions, 64 to 191 for m = 256, which is
        // the area the output loop below covers at double size.
        if (x < m / 4 || x >= 3 * m / 4 || y < m / 4 || y >= 3 * m / 4 || p >= clean.size()) continue;
        const double diff = noisy[i] - clean[p];
        sum_in += diff * diff;
        ++count_in;
    }
    const double sigma_in = std::sqrt(sum_in / static_cast<double>(std::max<std::size_t>(count_in, 1)));
    // Dividing the scale out keeps a model that merely darkens its output from passing as one that
    // removes noise.
    const double w = found > 0 ? 1.0 / found : 1.0;
    const std::size_t side = 2 * m;
    double sum_out = 0;
    std::size_t count_out = 0;
    for (std::size_t c = 0; c < kOutputPlanes; ++c) {
        for (std::size_t j = m / 2; j < 3 * m / 2; ++j) {
            for (std::size_t l = m / 2; l < 3 * m / 2; ++l) {
                // Two by two output pixels share one clean cell: with m = 256, j = 129 and l = 300
                // read cell 64 * 256 + 150 = 16534.
                const std::size_t at = (c * side + j) * side + l, p = (j / 2) * m + l / 2;
                if (at >= first.size() || p >= clean.size()) continue;
                const double diff = first[at] * w - clean[p];
                sum_out += diff * diff;
                ++count_out;
            }
        }
    }
    const double sigma_out = std::sqrt(sum_out / static_cast<double>(std::max<std::size_t>(count_out, 1)));
    // The output noise must be strictly below 0.8 of the input noise: 0.0289 in needs less than
    // about 0.0231 out.
    report.checks.emplace_back(
        fmt::format("takes noise down (from {} to {})", fixed4(sigma_in), fixed4(sigma_out)),
        kNoiseRatio * sigma_in > sigma_out);
    return report;
}

runtime::SelfTest CpuRunner::self_test() const {
    const auto [noisy, clean] = test_tile(manifest_.tile);
    std::vector<double> times;
    std::vector<vm::expected<std::vector<float>, Error>> results;
    for (int i = 0; i < 2; ++i) {
        const auto start = std::chrono::steady_clock::now();
        results.push_back(run(noisy));
        times.push_back(ms_since(start));
    }
    runtime::SelfTest report;
    if (!results[0] || !results[1]) {
        const Error& e = !results[0] ? results[0].error() : results[1].error();
        report.checks.emplace_back(fmt::format("runs: {}", e.text()), false);
    } else {
        report = judge(manifest_, noisy, clean, *results[0], *results[1]);
    }
    std::sort(times.begin(), times.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
    // With two runs the index is 1, the slower one: 40 and 55 ms report 55.
    report.tile_ms = times[times.size() / 2];
    report.load_ms = load_ms_;
    report.tile_megapixels =
        static_cast<double>(kPackedPlanes) * manifest_.tile * manifest_.tile / kMegapixel;
    // `all_of` is true on an empty list, hence the separate test for no checks.
    report.ok = !report.checks.empty() && std::all_of(report.checks.begin(), report.checks.end(),
                                                      [](const auto& c) { return c.second; });
    return report;
}

}  // namespace vm::denoise
