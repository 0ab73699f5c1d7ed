/*
 * Renders a photo on the GPU and reads the finished 8-bit pixels back, or returns nullopt so that
 * the CPU pipeline takes over. render_photo decides whether the GPU may be used, runs the inner
 * render with faults and device errors caught, and turns a failure into a recorded fallback. The
 * inner render goes through sampling, white balance and noise reduction, filter planes, masks and
 * a finish pass run in bands, then checks the pixels it got back. GpuStages keeps the buffers of
 * the earlier stages by source and geometry, so a change of settings repeats just the stages it
 * affects. Large sources share one process-wide upload slot.
 */
#include "gpu/gpu_render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pipeline/finish_params.hpp>
#include <pipeline/finite.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/profile.hpp>
#include <pipeline/visualize.hpp>

#include "base/fault.hpp"
#include "base/log.hpp"
#include "cx.hpp"
#include "gpu/finish_block.hpp"
#include "gpu/log.hpp"
#include "gpu/sampling.hpp"

namespace vm::gpu {
namespace render {
namespace {

// Pixels aimed at per finish dispatch. At width 6000 this gives 699 rows, which band_rows rounds
// down to 688.
constexpr std::uint64_t kBandPixels = 4'194'304;
// Equal to the finish tile height, so each band before the last fills whole groups and rounding
// its group count up cannot reach into the next band's rows.
constexpr std::uint32_t kBandMultiple = 16;
constexpr std::uint32_t kGroupTile = 16;
// Below this size an all-black result is accepted as the real picture.
constexpr std::uint64_t kBlackMinPixels = 4096;
// Airlight is estimated from one dark-plane value in seven; the count rounds up, so 100 pixels
// give 15 samples.
constexpr std::uint32_t kDarkStep = 7;
constexpr float kBaseEps = 0.35f;
constexpr float kClarityEps = 0.8f;
// Words packed per eye for redeye_k: four floats, two flags and three catchlight values. With the
// three header words, two eyes make a block of 21 words.
constexpr std::uint32_t kEyeWords = 9;

// One process-wide slot for the last large source uploaded. The image is held weakly, so the slot
// does not keep the pixels in host memory, and a new image that lands at a freed address is not
// taken for the old one. Both fields are read and written under the mutex.
struct SharedSource {
    std::mutex mutex;
    std::weak_ptr<const pipeline::RgbImage> image;
    SharedBuf buf;
};
SharedSource& shared_source() {
    static SharedSource* s = new SharedSource;  // never dropped: outlives every render
    return *s;
}

// Rounds up so that an error message cannot show a need equal to the limit it exceeds: 128 MiB
// plus 12 bytes is reported as 129.
std::uint64_t mib_up(std::uint64_t b) {
    return (b + ctx::kMiB - 1) / ctx::kMiB;
}

// Makes the buffer const and shared, so that a running render and the stage entries can hold the
// same one; it lives until the last holder lets go.
SharedBuf share(ctx::Buf b) {
    return std::make_shared<const ctx::Buf>(std::move(b));
}

// Views the pixels as a flat run of floats, which relies on a pixel being exactly three
// consecutive floats without padding.
SharedBuf upload_image(Gpu& gpu, const pipeline::RgbImage& im) {
    return share(gpu.upload(
        std::span<const float>(reinterpret_cast<const float*>(im.pixels.data()), im.pixels.size() * 3)));
}

// Stage timing: submits what is recorded; with VELMORA_PROFILE, waits for the device and writes a line.
class Clock {
  public:
    explicit Clock(bool on) : on_(on), t_(std::chrono::steady_clock::now()) {}
    void stage(Cx& cx, std::string_view name) {
        // Comes before the test of on_, so the recorded work is submitted at every stage boundary
        // in unprofiled renders too.
        cx.flush();
        if (!on_) return;
        // Waiting on an empty readback makes the line cover the device's work.
        auto probe = cx.gpu().buffer(1);
        (void)cx.read(probe, 1);
        const auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "%s",
                     fmt::format("  gpu {}: {:.1f} ms\n", name,
                                 std::chrono::duration<double, std::milli>(now - t_).count())
                         .c_str());
        // Restarts from the reading taken before printing, so consecutive lines leave no gap
        // between them.
        t_ = now;
    }

  private:
    bool on_;
    std::chrono::steady_clock::time_point t_;
};

// The source sampled through the plan's frame, on the card; `pixels` are the source's values to read
// (the source itself or its finite copy).
SharedBuf sample(Cx& cx, const pipeline::RgbPtr& source, const pipeline::RgbImage& pixels,
                 const pipeline::Plan& plan, GpuStages* stages, Host& host) {
    Gpu& gpu = cx.gpu();
    const auto W = static_cast<std::uint32_t>(plan.width), H = static_cast<std::uint32_t>(plan.height);
    const std::uint64_t src_px = source->width * source->height;
    // Three 4-byte floats make 12 bytes per pixel. An empty source, or one too big for a single
    // buffer, is sampled on the CPU and only the result, at the plan's size, is uploaded. It also
    // stays in host.sampled, so a CPU step in wbnr needs no readback.
    if (src_px == 0 || 12 * src_px > gpu.max_buffer_size()) {
        host.sampled = plan.frame.sample(pixels, plan.width, plan.height);
        return upload_image(gpu, *host.sampled);
    }
    SharedBuf src;
    // With stages the upload is kept for later renders and looked up by the given source; without
    // them it serves this render alone.
    if (stages)
        src = stages->source_buffer(gpu, source);
    else
        src = upload_image(gpu, pixels);
    const auto sw = static_cast<std::uint32_t>(source->width),
               sh = static_cast<std::uint32_t>(source->height);
    // Orientation, shrinking and final sampling run in that order, each taking the size the
    // previous one produced: ow by oh after turning, bw by bh after shrinking.
    const auto sp = plan.frame.sample_plan(sw, sh, W, H);
    auto ow = sw, oh = sh;
    SharedBuf base = src;
    if (plan.frame.orient != geom::Orientation::Normal) {
        // The output and its group counts need the turned size: 6000 by 4000 becomes 4000 by 6000.
        if (geom::swaps_axes(plan.frame.orient)) std::swap(ow, oh);
        const auto m = sampling::orient_map(plan.frame.orient, sw, sh);
        std::vector<std::uint32_t> p = {sw, sh, ow, oh};
        for (auto v : m) p.push_back(static_cast<std::uint32_t>(v));
        auto out = gpu.buffer(std::uint64_t{ow} * oh * 3);
        cx.run("orient", p, {base.get(), &out, nullptr}, ctx::groups2(ow, oh, kGroupTile, kGroupTile));
        base = share(std::move(out));
    }
    std::uint32_t bw = ow, bh = oh;
    if (sp.shrink) {
        bw = static_cast<std::uint32_t>(sp.shrink->first);
        bh = static_cast<std::uint32_t>(sp.shrink->second);
        base = share(resize(cx, *base, ow, oh, bw, bh, 3, Filter::Cubic));
    }
    using pipeline::geometry::SampleKind;
    switch (sp.kind) {
        // Nothing is copied here. With no turn and no shrink, the result is the source buffer
        // itself, held by both the source slot and the stage entry.
        case SampleKind::Copy:
            return base;
        case SampleKind::Affine: {
            std::vector<std::uint32_t> p = {bw, bh, W, H};
            // Parameter blocks are 32-bit words, so each double is narrowed to float and passed as
            // its bit pattern.
            for (double v : sp.affine.m) p.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
            auto out = gpu.buffer(std::uint64_t{W} * H * 3);
            cx.run("sample_affine", p, {base.get(), &out, nullptr},
                   ctx::groups2(W, H, kGroupTile, kGroupTile));
            return share(std::move(out));
        }
        case SampleKind::Warped:
            break;
    }
    // Only the Warped kind gets here, and it needs a frame with a warp, since the value is
    // dereferenced without a test.
    const auto& warp = *plan.frame.warp;
    const auto bits = sampling::coverage(warp, sp.affine, W, H);
    std::vector<float> as_floats(bits.size());
    // upload takes floats, but these are raw 32-bit words. Copying the bytes keeps the bits;
    // converting each value would change them.
    std::memcpy(as_floats.data(), bits.data(), bits.size() * 4);
    auto cov = gpu.upload(as_floats);
    auto out = gpu.buffer(std::uint64_t{W} * H * 3);
    cx.run("sample_warp", sampling::warp_block(sp, warp, bw, bh, W, H), {base.get(), &out, &cov},
           ctx::groups2(W, H, kGroupTile, kGroupTile));
    return share(std::move(out));
}

// White balance, red-eye and noise reduction.
SharedBuf wbnr(Cx& cx, const SharedBuf& sampled, const pipeline::SourceInfo& info, const pipeline::Plan& plan,
               Host& host) {
    Gpu& gpu = cx.gpu();
    const auto& settings = plan.settings();
    const auto W = static_cast<std::uint32_t>(plan.width), H = static_cast<std::uint32_t>(plan.height);
    const std::uint64_t n = std::uint64_t{W} * H;
    SharedBuf image;
    // Some settings need the CPU for this step. The pixels then come from host.sampled if sampling
    // ran there, otherwise from a readback, and the processed image is uploaded again for the
    // later stages.
    if (pipeline::lin_needs_cpu(settings)) {
        pipeline::RgbImage im;
        if (host.sampled) {
            im = *host.sampled;
        } else {
            auto v = cx.read(*sampled, 3 * n);
            im = pipeline::RgbImage(W, H);
            std::memcpy(static_cast<void*>(im.pixels.data()), v.data(), v.size() * sizeof(float));
        }
        pipeline::lin_cpu(im, info, plan);
        image = upload_image(gpu, im);
    } else {
        const auto m = pipeline::local::wb_matrix_for(info, settings);
        std::vector<std::uint32_t> p = {static_cast<std::uint32_t>(n), m ? 1u : 0u};
        // Without a matrix the flag is 0 and nine zero words fill its place, so the block has 11
        // words in both cases.
        for (std::size_t i = 0; i < 9; ++i) p.push_back(m ? std::bit_cast<std::uint32_t>((*m)[i]) : 0u);
        auto out = gpu.buffer(3 * n);
        cx.run("wb_k", p, {sampled.get(), nullptr, nullptr, &out}, render::map(n));
        if (!plan.eyes.empty()) {
            std::vector<std::uint32_t> e = {static_cast<std::uint32_t>(n), W,
                                            static_cast<std::uint32_t>(plan.eyes.size())};
            const auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
            for (const auto& eye : plan.eyes) {
                // The flag pushed below, not the zeros, tells that a catchlight is absent; a truly
                // black one has the same three values with the flag at 1.
                const auto cl = eye.catchlight.value_or(std::array<float, 3>{0, 0, 0});
                for (std::uint32_t w : {f(eye.cx), f(eye.cy), f(eye.r), f(eye.darken), eye.pet ? 1u : 0u,
                                        eye.catchlight ? 1u : 0u, f(cl[0]), f(cl[1]), f(cl[2])})
                    e.push_back(w);
            }
            static_assert(kEyeWords == 9);
            // The pass reads one buffer and writes another, and the corrected one then takes the
            // place of out.
            auto fixed = gpu.buffer(3 * n);
            cx.run("redeye_k", e, {&out, nullptr, nullptr, &fixed}, render::map(n));
            out = std::move(fixed);
        }
        image = share(std::move(out));
    }
    const auto nr = pipeline::local::nr_params(settings, plan.source_long_side, plan.frame.output_long(W, H));
    if (nr.luminance) {
        // Luminance noise is reduced through one plane: L is the log luminance, F its
        // edge-preserving smoothing, and nr_lum combines both with the image by the strength k.
        auto L = gpu.buffer(n);
        map(cx, "log_lum_k", n, {}, image.get(), nullptr, nullptr, L);
        auto F = guided(cx, L, W, H, nr.luminance->radius, nr.luminance->eps);
        auto out = gpu.buffer(3 * n);
        map(cx, "nr_lum", n, {std::bit_cast<std::uint32_t>(nr.luminance->k)}, image.get(), &L, &F, out);
        image = share(std::move(out));
    }
    // Runs on the image as the luminance step left it, so the chroma is taken after that step;
    // swapping the two would change the result.
    if (nr.colour) {
        auto C = gpu.buffer(3 * n);
        map(cx, "chroma_k", n, {}, image.get(), nullptr, nullptr, C);
        auto B = blur(cx, C, W, H, 3, nr.colour->sigma);
        auto out = gpu.buffer(3 * n);
        map(cx, "nr_col", n, {std::bit_cast<std::uint32_t>(nr.colour->t)}, image.get(), &C, &B, out);
        image = share(std::move(out));
    }
    return image;
}

// Compares cache keys, not quantities: a NaN matches itself, while 0.0 and -0.0 differ, which
// costs no more than a rebuild.
bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The planes of this render, reusing those made for the same image with the same radius.
void make_planes(Cx& cx, const SharedBuf& image, const pipeline::Plan& plan, const pipeline::PlaneSigmas& r,
                 Planes& planes) {
    // The reuse tests below look at radii alone, so whatever planes already holds must come from
    // this same image. render sees to that by starting with empty planes when the lin_key differs.
    Gpu& gpu = cx.gpu();
    const auto W = static_cast<std::uint32_t>(plan.width), H = static_cast<std::uint32_t>(plan.height);
    const std::uint64_t n = std::uint64_t{W} * H;
    if (!planes.log_lum) {
        auto L = gpu.buffer(n);
        map(cx, "log_lum_k", n, {}, image.get(), nullptr, nullptr, L);
        planes.log_lum = share(std::move(L));
    }
    // An unset radius leaves the slot as it is rather than emptying it. Turning clarity off and on
    // again at the same radius can then reuse the plane, and so callers must choose planes by the
    // radii in r, not by whether a buffer is present.
    const auto fill = [&](Planes::Slot& slot, const std::optional<float>& radius, auto&& make) {
        if (!radius || (slot.buf && same_bits(slot.radius, *radius))) return;
        slot.buf = share(make(*radius));
        slot.radius = *radius;
    };
    const ctx::Buf& L = *planes.log_lum;
    // Base and clarity smooth the same log luminance and differ in radius and eps.
    fill(planes.base, r.base, [&](float rad) { return guided_fast(cx, L, W, H, rad, kBaseEps); });
    fill(planes.clar, r.clarity, [&](float rad) { return guided_fast(cx, L, W, H, rad, kClarityEps); });
    fill(planes.tex, r.texture, [&](float rad) { return blur(cx, L, W, H, 1, rad); });
    // Kept apart from fill because the airlight is measured from this plane: buffer, radius and
    // airlight have to change together.
    if (r.dark && !(planes.dark && same_bits(planes.dark_radius, *r.dark))) {
        auto D = gpu.buffer(n);
        map(cx, "dark_k", n, {}, image.get(), nullptr, nullptr, D);
        auto G = blur(cx, D, W, H, 1, *r.dark);
        const std::uint64_t m = (n + kDarkStep - 1) / kDarkStep;
        auto S = gpu.buffer(m);
        const std::uint32_t p[] = {static_cast<std::uint32_t>(m), kDarkStep};
        cx.run("subsample", p, {&G, nullptr, nullptr, &S}, render::map(m));
        // This readback waits for the device, so the value is stored beside the plane and a reused
        // plane costs no wait.
        planes.dark_airlight = pipeline::local::airlight_of(cx.read(S, m));
        planes.dark = share(std::move(G));
        planes.dark_radius = *r.dark;
    }
    fill(planes.chroma, r.chroma, [&](float rad) {
        auto C = gpu.buffer(3 * n);
        map(cx, "chroma_k", n, {}, image.get(), nullptr, nullptr, C);
        return blur(cx, C, W, H, 3, rad);
    });
}

}  // namespace

// Zero width counts as 1, and a very wide image still gets one full multiple: 300000 pixels across
// allow 13 rows, which round down to 0 and are raised to 16.
std::uint32_t band_rows(std::uint64_t width) {
    const std::uint64_t rows = kBandPixels / std::max<std::uint64_t>(width, 1);
    return static_cast<std::uint32_t>(
        std::max<std::uint64_t>(rows / kBandMultiple * kBandMultiple, kBandMultiple));
}

// Buffer lengths count floats, hence the factor 4.
std::uint64_t shared_source_bytes() {
    auto& s = shared_source();
    std::lock_guard lock(s.mutex);
    return s.buf ? 4 * std::uint64_t{s.buf->len()} : 0;
}

void release_shared_source() {
    auto& s = shared_source();
    // Declared before the lock, so it is destroyed after the mutex is released and the buffer is
    // not freed while others wait. A render still holding the buffer keeps it alive.
    SharedBuf drop;
    std::lock_guard lock(s.mutex);
    drop = std::move(s.buf);
    s.image.reset();
}

// Returns nullopt after recording a failure through ctx::fail, or when one was recorded by the
// work it ran; render_photo reads that record to decide what follows. stages and cache may both be
// null, and then nothing is reused.
std::optional<pipeline::Rendered> render(Gpu& gpu, const pipeline::RgbPtr& source,
                                         const pipeline::SourceInfo& info,
                                         const develop::DevelopSettings& settings,
                                         const pipeline::RenderOptions& options, GpuStages* stages,
                                         pipeline::StageCache* cache) {
    Clock clock(pipeline::profiling());
    // A NaN or an infinity would spread through every stage that mixes neighbours: as on the processor,
    // the render reads a copy with such values made 0, and the stages still know the source by the
    // given image.
    const pipeline::RgbPtr finite = stages ? stages->finite_of(source) : pipeline::finite_copy(*source);
    const pipeline::RgbImage& pixels = finite ? *finite : *source;
    const pipeline::Plan plan = cache ? pipeline::plan_cached(pixels, source, info, settings, options, *cache)
                                      : pipeline::plan(pixels, info, settings, options);
    const auto& st = plan.settings();
    const auto W = static_cast<std::uint32_t>(plan.width), H = static_cast<std::uint32_t>(plan.height);
    const std::uint64_t n = plan.width * plan.height;
    const std::uint64_t limit = gpu.max_buffer_size();
    // The image buffers hold three floats per pixel. 4000 by 3000 needs 144,000,000 bytes,
    // reported as 138 MiB, and is refused on a device limited to 128 MiB before any stage is
    // recorded.
    if (12 * n > limit) {
        ctx::fail(FailureKind::TooLarge,
                  fmt::format("{}×{} needs {} MiB buffers, over the device's {} MiB storage-buffer limit",
                              plan.width, plan.height, mib_up(12 * n), limit / ctx::kMiB));
        return std::nullopt;
    }
    std::optional<GpuStages::Entry> entry;
    // The entry is a copy with its own shared pointers, so its buffers stay alive through this
    // render even if another one evicts or clears the entry.
    if (stages) entry = stages->lookup(source, plan.geometry_key);
    Cx cx(gpu);
    Host host;
    clock.stage(cx, "plan");

    const SharedBuf sampled = entry ? entry->sampled : sample(cx, source, pixels, plan, stages, host);
    clock.stage(cx, "sample");

    // The entry already matches source and geometry; lin_key covers what wbnr adds. If only that
    // key changed, the sampled buffer is reused and wbnr runs again.
    const bool lin_hit = entry && entry->wbnr && entry->lin_key == plan.lin_key;
    const SharedBuf image = lin_hit ? entry->wbnr : wbnr(cx, sampled, info, plan, host);
    clock.stage(cx, "wb/nr");

    Planes planes;
    if (entry && entry->planes.key == plan.lin_key)
        planes = entry->planes;
    else
        planes.key = plan.lin_key;
    const auto r = pipeline::local::plane_sigmas(st, options.uncapped_base, plan.scale);
    make_planes(cx, image, plan, r, planes);
    // The plan's own airlight wins, then the one measured from the dark plane if that plane is in
    // use; otherwise it stays at 1.
    float airlight = 1.0f;
    if (plan.airlight)
        airlight = *plan.airlight;
    else if (r.dark)
        airlight = planes.dark_airlight;
    clock.stage(cx, "planes");

    // Replaces the entry that was looked up, now with any planes just made. Masks and the finish
    // are not stored and run on every render.
    if (stages) stages->store({source, sampled, plan.geometry_key, plan.lin_key, image, planes});

    const SharedBuf chroma = r.chroma ? planes.chroma.buf : nullptr;
    MaskPlanes mp = masks(cx, plan, *image, *planes.log_lum, chroma.get(), host);
    clock.stage(cx, "masks");

    const auto fp = pipeline::FinishParams::make(st, plan.frame, info, plan.width, plan.height, plan.scale,
                                                 airlight, options.space);
    const bool have_masks = mp.planes.has_value();
    // The flags tell the shader which optional planes are bound. The chroma plane is not bound to
    // the finish pass at all: masks consume it, so its flag also needs mask planes.
    const params::FinishFlags flags{r.clarity.has_value(), r.texture.has_value(), r.dark.has_value(),
                                    r.chroma.has_value() && have_masks};
    auto block = params::finish_block(fp, mp.rows, flags);
    auto aux = gpu.upload(block.aux);
    // Zeroed so that pixels no band writes keep alpha 0 and are found by the count after the
    // readback.
    auto out = cx.zeroed(n);
    // Without a base radius the log luminance itself stands in, so this slot is always bound,
    // whereas the optional planes below are null when unused.
    const ctx::Buf* base = r.base ? planes.base.buf.get() : planes.log_lum.get();
    const ctx::Buf* clar = r.clarity ? planes.clar.buf.get() : nullptr;
    const ctx::Buf* tex = r.texture ? planes.tex.buf.get() : nullptr;
    const ctx::Buf* dark = r.dark ? planes.dark.get() : nullptr;
    const ctx::Buf* mplanes = have_masks ? &*mp.planes : nullptr;
    const std::uint32_t band = band_rows(W);
    const bool skip = ctx::injected_fault() == ctx::InjectedFault::SkippedBand;
    // Bands write into one full-size buffer, and only the first-row word changes between them. A
    // 6000 by 4000 image takes six bands of up to 688 rows; the last starts at 3440 and has 560
    // rows, or 35 groups.
    for (std::uint32_t y0 = 0; y0 < H; y0 += band) {
        if (skip && y0 + band >= H) continue;  // the last band is left out
        block.words[params::kWordY0] = y0;
        const std::uint32_t rows = std::min(band, H - y0);
        cx.run("main", block.words,
               {image.get(), planes.log_lum.get(), base, clar, tex, dark, mplanes, &aux, &out},
               {std::max((W + kGroupTile - 1) / kGroupTile, 1u),
                std::max((rows + kGroupTile - 1) / kGroupTile, 1u), 1});
    }
    if (ctx::injected_fault() == ctx::InjectedFault::Thrown) base::fault("injected fault in the finish");

    const pipeline::Overlay& overlay = options.overlay;
    const develop::Mask* overlay_mask =
        overlay.kind == pipeline::Overlay::Kind::Mask ? overlay.find_mask(st) : nullptr;
    std::optional<ctx::Buf> overlay_plane;
    if (overlay_mask && have_masks) {
        // Mask planes lie one after another, n values each, in the order of mp.ids, so the third
        // mask starts at 2n. The wanted one is copied out to be read back alone.
        for (std::size_t k = 0; k < mp.ids.size(); ++k) {
            if (mp.ids[k] != overlay_mask->id) continue;
            overlay_plane = gpu.buffer(n);
            gpu.copy_range(cx.enc(), *mp.planes, k * n, *overlay_plane, 0, n);
            break;
        }
    }
    const auto words = cx.read(out, n);
    clock.stage(cx, "finish + readback");
    // Has to come before the copy below, which takes n words without looking at how many were
    // read.
    if (ctx::failure()) return std::nullopt;

    pipeline::Rendered result;
    result.image = raster::Image<raster::Rgba8>(plan.width, plan.height);
    std::memcpy(static_cast<void*>(result.image.pixels.data()), words.data(), n * 4);
    // The finish pass must give every pixel alpha 255; anything else counts as unwritten and
    // rejects the whole image.
    std::uint64_t unwritten = 0;
    for (const auto& p : result.image.pixels) unwritten += p.a != 255 ? 1 : 0;
    if (unwritten > 0) {
        ctx::fail(
            FailureKind::Error,
            fmt::format("the GPU returned an incomplete image ({} of {} pixels unwritten)", unwritten, n));
        return std::nullopt;
    }
    const auto& trim = plan.trim;
    // Taken before the overlay is drawn, so overlay colours do not count, and over the trimmed
    // area alone, so the pixels to be cut off do not either.
    result.histogram =
        trim ? raster::Histogram::of_srgb8(result.image.crop(trim->x, trim->y, trim->width, trim->height))
             : raster::Histogram::of_srgb8(result.image);
    clock.stage(cx, "histogram");
    const auto& hg = result.histogram;
    // Black means that bin 0 of all three channels holds every counted pixel. A real black photo
    // of this size also ends here and is simply rendered again on the CPU.
    if (n >= kBlackMinPixels && hg.r[0] == hg.total && hg.g[0] == hg.total && hg.b[0] == hg.total) {
        ctx::fail(FailureKind::Black, "the GPU result is entirely black; rendering it on the CPU to be sure");
        return std::nullopt;
    }
    if (overlay.kind != pipeline::Overlay::Kind::None) {
        std::optional<pipeline::Plane> alpha;
        if (overlay_mask) {
            if (overlay_plane) {
                auto v = cx.read(*overlay_plane, n);
                alpha.emplace(plan.width, plan.height);
                std::copy(v.begin(), v.end(), alpha->pixels.begin());
            } else {
                // Fills host.wbnr and host.log_lum, which the scene below dereferences, so it must
                // run first. This path serves an overlay mask that has no GPU plane.
                ensure_host(cx, plan, *image, *planes.log_lum, host);
                const pipeline::masks::Scene sc{plan.frame,
                                                plan.width,
                                                plan.height,
                                                *host.wbnr,
                                                static_cast<float>(st.light.exposure),
                                                *host.log_lum,
                                                plan.mattes.get()};
                alpha = pipeline::masks::evaluate_one(*overlay_mask, sc);
            }
            if (ctx::failure()) return std::nullopt;
        }
        // A mask overlay whose mask was not found is skipped and the picture stays plain; the
        // other kinds are drawn without an alpha plane.
        if (overlay.kind != pipeline::Overlay::Kind::Mask || overlay_mask)
            pipeline::visualize::apply(result.image, overlay, st, plan.scale, alpha ? &*alpha : nullptr);
    }
    // Cropping comes last because the overlay and its alpha plane use the untrimmed size.
    if (trim) result.image = std::move(result.image).into_crop(trim->x, trim->y, trim->width, trim->height);
    return result;
}

}  // namespace render

// --- GpuStages ---

std::uint64_t GpuStages::bytes() const {
    std::vector<const ctx::Buf*> seen;
    // Counts a buffer once however many holders it has, comparing by address; sampled, for one,
    // can be the source buffer itself.
    const auto add = [&](const render::SharedBuf& b) {
        if (b && std::find(seen.begin(), seen.end(), b.get()) == seen.end()) seen.push_back(b.get());
    };
    {
        std::lock_guard lock(entries_mutex_);
        for (const auto& e : entries_) {
            add(e.sampled);
            add(e.wbnr);
            add(e.planes.log_lum);
            add(e.planes.base.buf);
            add(e.planes.clar.buf);
            add(e.planes.tex.buf);
            add(e.planes.dark);
        }
    }
    {
        std::lock_guard lock(source_mutex_);
        if (source_) add(source_->second);
    }
    std::uint64_t sum = 0;
    for (const auto* b : seen) sum += b->len();
    return 4 * sum;
}

void GpuStages::clear() {
    // Takes the entries out under the lock and frees them at the end of the function, with
    // entries_mutex_ already released. The three mutexes are taken in turn, not nested, so no lock
    // order arises between them. The process-wide slot is left alone.
    std::vector<Entry> drop;
    {
        std::lock_guard lock(entries_mutex_);
        drop.swap(entries_);
    }
    {
        std::lock_guard lock(source_mutex_);
        source_.reset();
    }
    std::lock_guard lock(finite_mutex_);
    finite_source_.reset();
    finite_.reset();
}

// Sources match by pointer, not by content: an equal image in another allocation is a miss.
std::optional<GpuStages::Entry> GpuStages::lookup(const pipeline::RgbPtr& source,
                                                  std::uint64_t geometry_key) const {
    std::lock_guard lock(entries_mutex_);
    for (const auto& e : entries_)
        if (e.source == source && e.geometry_key == geometry_key) return e;
    return std::nullopt;
}

void GpuStages::store(Entry entry) {
    // Declared before the lock, so replaced and evicted entries are freed after the mutex is
    // released.
    std::vector<Entry> drop;
    std::lock_guard lock(entries_mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->source == entry.source && it->geometry_key == entry.geometry_key) {
            drop.push_back(std::move(*it));
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    entries_.push_back(std::move(entry));
    // The front is the entry stored longest ago. Since render stores again after a hit, reuse
    // moves an entry to the back, and the one dropped is the least recently rendered.
    while (entries_.size() > kCapacity) {
        drop.push_back(std::move(entries_.front()));
        entries_.erase(entries_.begin());
    }
}

std::vector<GpuStages::Entry> GpuStages::entries() const {
    std::lock_guard lock(entries_mutex_);
    return entries_;
}

pipeline::RgbPtr GpuStages::finite_of(const pipeline::RgbPtr& source) {
    {
        std::lock_guard lock(finite_mutex_);
        // A null finite_ is a valid remembered answer: the source can be read as it is. The scan
        // is thus not repeated while the same source stays in use.
        if (finite_source_.lock() == source) return finite_;
    }
    // Done without the lock, so a long scan does not block others. Two threads may both make a
    // copy; the later one is kept and each returns its own.
    pipeline::RgbPtr copy = pipeline::finite_copy(*source);
    std::lock_guard lock(finite_mutex_);
    finite_source_ = source;
    finite_ = copy;
    return copy;
}

render::SharedBuf GpuStages::source_buffer(Gpu& gpu, const pipeline::RgbPtr& source) {
    const pipeline::RgbPtr finite = finite_of(source);
    const pipeline::RgbImage& pixels = finite ? *finite : *source;
    if (source->width * source->height <= kSlotPixels) {
        // Held during the upload too, so a second caller with the same source waits and gets this
        // buffer instead of uploading again.
        std::lock_guard lock(source_mutex_);
        if (source_ && source_->first == source) return source_->second;
        // Lets go of the old buffer before the new upload, so that the slot does not hold two
        // sources at once.
        source_.reset();
        auto buf = render::upload_image(gpu, pixels);
        source_ = std::pair{source, buf};
        return buf;
    }
    // Above kSlotPixels all caches share one slot: a large source opened through another cache
    // replaces this one, and renders already holding the old buffer keep it.
    auto& s = render::shared_source();
    std::lock_guard lock(s.mutex);
    if (s.buf && s.image.lock() == source) return s.buf;
    s.buf.reset();
    s.buf = render::upload_image(gpu, pixels);
    s.image = source;
    return s.buf;
}

std::shared_ptr<GpuStages> stages_of(pipeline::StageCache& cache) {
    return cache.extension<GpuStages>();
}
std::shared_ptr<GpuStages> peek_stages(const pipeline::StageCache& cache) {
    return cache.peek_extension<GpuStages>();
}
std::uint64_t stage_bytes(const pipeline::StageCache& cache) {
    // A cache with no stages yields null here and counts as 0 bytes.
    const auto stages = peek_stages(cache);
    return stages ? stages->bytes() : 0;
}

// --- the entry point ---

std::optional<pipeline::Rendered> render_photo(const pipeline::RgbPtr& source,
                                               const pipeline::SourceInfo& info,
                                               const develop::DevelopSettings& settings,
                                               const pipeline::RenderOptions& options,
                                               pipeline::StageCache* cache) {
    // These early exits return nullopt without recording a fallback, because nothing was attempted
    // on the device.
    if (!source) return std::nullopt;
    const auto effective = settings.effective();
    if (!enabled() || env_disabled()) return std::nullopt;
    if (options.deep != 0 || options.proof) return std::nullopt;
    const auto& dev = device();
    // Asked again because the state may have changed during the call to device().
    if (!enabled()) return std::nullopt;
    if (!dev) return std::nullopt;
    Gpu& gpu = **dev;
    std::shared_ptr<GpuStages> stages = cache ? stages_of(*cache) : nullptr;

    // Otherwise a failure left by an earlier render would be read below as this one's.
    ctx::clear_failure();
    std::optional<pipeline::Rendered> result;
    std::optional<std::string> fault;
    std::optional<ctx::Failure> scope_failure;
    {
        ctx::RenderScope scope;
        ctx::ErrorScopes::push();
        auto run = base::catch_fault(
            [&] { return render::render(gpu, source, info, *effective, options, stages.get(), cache); });
        if (run)
            result = std::move(*run);
        else
            fault = run.error();
        // catch_fault hands a fault back as an error value, so the pop runs in that case too and
        // stays paired with the push.
        scope_failure = ctx::ErrorScopes::pop();
    }
    const auto recorded = ctx::failure();
    std::optional<ctx::Failure> failure;
    // A size refusal comes first: it is about this image and must not lead to the GPU being marked
    // broken. After it, an error caught by the scope outranks one recorded during the render.
    if (recorded && recorded->kind == FailureKind::TooLarge)
        failure = recorded;
    else if (scope_failure)
        failure = scope_failure;
    else
        failure = recorded;

    if (fault) {
        base::log::record(base::log::Level::Error, kTargetRender,
                          "gpu: render failed; using the CPU pipeline from now on");
        mark_broken("a GPU render panicked");
        record_fallback("a GPU render panicked; the GPU is not used again");
        return std::nullopt;
    }
    if (ctx::saw_device_loss()) {
        // Marked broken where the loss was found; the failure recorded with it only stopped the render.
        record_fallback(
            fmt::format("device failure during the render: {}", unavailable_reason().value_or("")));
        return std::nullopt;
    }
    if (!failure) {
        // Even a complete result is discarded if the device was marked broken in the meantime.
        if (result && broken()) {
            record_fallback(
                fmt::format("device failure during the render: {}", unavailable_reason().value_or("")));
            return std::nullopt;
        }
        return result;
    }
    // Drops the buffers made around the failure, so the next render cannot start from them.
    if (stages) stages->clear();
    const std::string label =
        result ? fmt::format("{}×{}", result->image.width, result->image.height) : std::string("GPU render");
    std::string message;
    // Only Error rules the GPU out for later renders. Running out of memory, an oversized image
    // and a black result affect this render alone.
    switch (failure->kind) {
        case FailureKind::OutOfMemory:
            // Follows the clear above, so the stages have already let go of their buffers when the
            // pool is trimmed.
            gpu.trim(0);
            message = fmt::format("{}: {}", label, failure->message);
            break;
        case FailureKind::Error:
            mark_broken(failure->message);
            message = fmt::format("{}: {}; the GPU is not used again", label, failure->message);
            break;
        default:
            message = fmt::format("{}: {}", label, failure->message);
            break;
    }
    base::log::record(base::log::Level::Warn, kTargetRender, "gpu: rendering on the CPU instead: {}",
                      message);
    if (pipeline::profiling())
        std::fprintf(stderr, "%s", fmt::format("  gpu fallback to the CPU: {}\n", message).c_str());
    record_fallback(message);
    return std::nullopt;
}

}  // namespace vm::gpu
