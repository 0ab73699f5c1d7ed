#pragma once
// The recording context of one GPU render and the host drivers built on it.

#include <array>
#include <optional>
#include <pipeline/local.hpp>
#include <pipeline/plan.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/ctx.hpp"
#include "gpu/gpu_render.hpp"
#include "gpu/render.hpp"

namespace vm::gpu::render {

// Commands are recorded into one open encoder, submitted once about 2^24 invocations are in it.
class Cx {
  public:
    static constexpr std::uint64_t kWorkLimit = std::uint64_t{1} << 24;
    explicit Cx(Gpu& gpu) : gpu_(gpu) {}
    Gpu& gpu() { return gpu_; }
    ctx::Encoder& enc();
    void run(std::string_view kernel, std::span<const std::uint32_t> params,
             std::initializer_list<const ctx::Buf*> buffers, ctx::Groups groups);
    // Counts work recorded through the lower-level drivers (resize, gaussian) on enc().
    void add_work(std::uint64_t invocations);
    ctx::Buf copy(const ctx::Buf& buf);
    ctx::Buf zeroed(std::uint64_t n);
    // Submits what is recorded.
    void flush();
    // Submits everything and reads n floats of buf back.
    std::vector<float> read(const ctx::Buf& buf, std::size_t n);

  private:
    Gpu& gpu_;
    std::optional<ctx::Encoder> enc_;
    std::uint64_t work_ = 0;
};

// Processor copies made at most once during a render.
struct Host {
    std::optional<pipeline::RgbImage> sampled;
    std::optional<pipeline::RgbImage> wbnr;
    std::optional<pipeline::Plane> log_lum;
};

// One element-wise kernel over n pixels: parameters [n, extra…], bindings (a, b, c, out).
void map(Cx& cx, std::string_view kernel, std::uint64_t n, std::initializer_list<std::uint32_t> extra,
         const ctx::Buf* a, const ctx::Buf* b, const ctx::Buf* c, const ctx::Buf& out);
// The Gaussian of the processor's bounded blur: sigma limited to twice the image's long side.
ctx::Buf blur(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nc, float sigma);
ctx::Buf resize(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nw,
                std::uint32_t nh, std::uint32_t nc, Filter filter);
ctx::Buf resample(Cx& cx, const ctx::Buf& src, std::uint32_t w, std::uint32_t h, std::uint32_t nc,
                  const std::vector<raster::resample::TapEntry>& across,
                  const std::vector<raster::resample::TapEntry>& down);
ctx::Buf guided_coeffs(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps);
ctx::Buf guided(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps);
ctx::Buf guided_fast(Cx& cx, const ctx::Buf& p, std::uint32_t w, std::uint32_t h, float radius, float eps);

struct MaskPlanes {
    std::optional<ctx::Buf> planes;  // NMASK planes of n floats, then the chromaticity plane when given
    std::vector<std::array<float, 21>> rows;
    std::vector<std::uint32_t> ids;  // mask id per plane
    std::uint32_t on_processor = 0;  // components evaluated on the processor
};
// The masks of the plan evaluated on the card (processor-only kinds evaluated on the processor).
MaskPlanes masks(Cx& cx, const pipeline::Plan& plan, const ctx::Buf& wbnr, const ctx::Buf& log_lum,
                 const ctx::Buf* chroma, Host& host);
// The processor copies of the wb/nr image and its log luminance, read back once.
void ensure_host(Cx& cx, const pipeline::Plan& plan, const ctx::Buf& wbnr, const ctx::Buf& log_lum,
                 Host& host);

}  // namespace vm::gpu::render
