#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>
#include <pipeline/ca.hpp>
#include <pipeline/defringe.hpp>
#include <pipeline/local.hpp>
#include <pipeline/masks.hpp>
#include <pipeline/plan.hpp>
#include <pipeline/profiles.hpp>
#include <pipeline/redeye.hpp>
#include <pipeline/spots.hpp>
#include <pipeline/stage_cache.hpp>
#include <pipeline/upright.hpp>
#include <pipeline/visualize.hpp>

#include "siphash.hpp"
#include "text.hpp"

namespace vm::pipeline {
namespace {

std::uint64_t round_side(double v) {
    const double r = std::round(v);
    if (!(r >= 1.0)) return 1;  // negative, zero and NaN
    if (r >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(r);
}

void spot_text(std::string& out, const develop::Spot& s) {
    out += "Spot{";
    text::num(out, "mode", static_cast<std::uint64_t>(s.mode));
    text::field(out, "points");
    out += '[';
    for (const auto& p : s.points) fmt::format_to(std::back_inserter(out), "({},{}),", p.x, p.y);
    out += "];";
    text::num(out, "size", s.size);
    text::num(out, "feather", s.feather);
    text::num(out, "opacity", s.opacity);
    if (s.source_offset)
        fmt::format_to(std::back_inserter(out), "source_offset=({},{});", s.source_offset->x,
                       s.source_offset->y);
    else
        text::none(out, "source_offset");
    out += "},";
}

void eye_text(std::string& out, const EyeK& e) {
    out += "EyeK{";
    text::num(out, "cx", static_cast<double>(e.cx));
    text::num(out, "cy", static_cast<double>(e.cy));
    text::num(out, "r", static_cast<double>(e.r));
    text::num(out, "darken", static_cast<double>(e.darken));
    text::flag(out, "pet", e.pet);
    if (e.catchlight)
        fmt::format_to(std::back_inserter(out), "catchlight=({},{},{});", (*e.catchlight)[0],
                       (*e.catchlight)[1], (*e.catchlight)[2]);
    else
        text::none(out, "catchlight");
    out += "},";
}

void optics_text(std::string& out, const develop::Optics& o) {
    out += "Optics{";
    text::flag(out, "remove_ca", o.remove_ca);
    text::flag(out, "lens_profile", o.lens_profile);
    text::num(out, "profile_distortion", o.profile_distortion);
    text::num(out, "profile_vignetting", o.profile_vignetting);
    text::num(out, "defringe_purple_amount", o.defringe_purple_amount);
    text::num(out, "defringe_purple_hue_lo", o.defringe_purple_hue_lo);
    text::num(out, "defringe_purple_hue_hi", o.defringe_purple_hue_hi);
    text::num(out, "defringe_green_amount", o.defringe_green_amount);
    text::num(out, "defringe_green_hue_lo", o.defringe_green_hue_lo);
    text::num(out, "defringe_green_hue_hi", o.defringe_green_hue_hi);
    text::num(out, "distortion", o.distortion);
    text::num(out, "vignetting", o.vignetting);
    text::num(out, "vignetting_midpoint", o.vignetting_midpoint);
    text::num(out, "ca_red", o.ca_red);
    text::num(out, "ca_blue", o.ca_blue);
    out += "}";
}

// The long side of the frame that the dehaze airlight is measured on.
constexpr double kAirlightSide = 384.0;

bool needs_airlight(const develop::DevelopSettings& s) {
    if (!s.section_enabled("effects")) return false;
    if (s.effects.dehaze != 0.0) return true;
    return std::any_of(s.masks.begin(), s.masks.end(),
                       [](const develop::Mask& m) { return m.adjust.dehaze != 0.0; });
}

// How far around a pixel, in output pixels, a Gaussian of deviation sigma reads (the rest of its
// weight changes no 8-bit level), and the self-guided filter, whose coefficients are blurred once more.
constexpr double kGaussianReach = 3.0;
constexpr double kGuidedReach = kGaussianReach * std::numbers::sqrt2;
// Blurs of the semantic mask estimates, relative to the long side (the subject's two in a row).
constexpr double kSemanticBlur = 0.045;
// The first semantic shape in the mask shape variant; those before it are drawn without a matte.
constexpr std::size_t kFirstSemanticShape = 6;
// Defringe's size factor is the scale relative to a frame of this many output pixels on its long side.
constexpr double kDefringeScaleSide = 4000.0;

// How far the neighbourhood stages of the render (noise reduction, defringe, the local planes, the
// refinement and the estimates of masks) read around a pixel, in output pixels. A window grown by it
// computes them from the same pixels as the whole picture does.
std::uint64_t neighbourhood_reach(const develop::DevelopSettings& s, bool uncapped, double scale,
                                  std::uint64_t source_long, std::uint64_t output_long) {
    double reach = 0.0;
    const auto gaussian = [&](std::optional<float> sigma) {
        if (sigma) reach = std::max(reach, kGaussianReach * static_cast<double>(*sigma));
    };
    const auto guided = [&](std::optional<float> radius) {
        if (radius) reach = std::max(reach, kGuidedReach * static_cast<double>(*radius));
    };
    const PlaneSigmas r = local::plane_sigmas(s, uncapped, scale);
    guided(r.base);
    guided(r.clarity);
    gaussian(r.texture);
    gaussian(r.dark);
    gaussian(r.chroma);
    const NrParams nr = local::nr_params(s, source_long, output_long);
    if (nr.luminance) guided(nr.luminance->radius);
    if (nr.colour) gaussian(nr.colour->sigma);
    const auto& o = s.optics;
    if (s.section_enabled("optics") && (o.defringe_purple_amount > 0.0 || o.defringe_green_amount > 0.0)) {
        reach = std::max(reach, optics::defringe_radius(o, scale / kDefringeScaleSide) + 1.0);
    }
    const double E = static_cast<double>(output_long);
    for (const auto& m : s.masks) {
        if (m.refine > 0.0) guided(masks::refine_radius(m.refine, E));
        for (const auto& c : m.components)
            if (c.shape.index() >= kFirstSemanticShape) gaussian(static_cast<float>(kSemanticBlur * E));
    }
    if (!(reach > 0.0)) return 0;
    return round_side(std::ceil(reach));
}

// The largest cell the fast guided filter reduces the planes by is this many pixels wide, so a cell
// grid that is a multiple of every step stays small.
constexpr std::uint64_t kMaxGrid = 240;

// The grid of the cells that the fast guided filter of the planes reduces the image to: a window whose
// top left corner lies on it is reduced to the same cells as the whole picture, whole cells up to its
// other sides when they lie on it too (or on the picture's).
std::uint64_t planes_grid(const develop::DevelopSettings& s, bool uncapped, double scale) {
    const PlaneSigmas r = local::plane_sigmas(s, uncapped, scale);
    std::uint64_t grid = 1;
    for (const auto& radius : {r.base, r.clarity})
        if (radius) {
            const auto step = static_cast<std::uint64_t>(local::guided_fast_step(*radius));
            const std::uint64_t both = std::lcm(grid, step);
            grid = both <= kMaxGrid ? both : std::max(grid, step);
        }
    return grid;
}

// The window grown by `by` pixels on every side, its sides then moved out onto the grid, within the
// image.
PixelWindow grown(const PixelWindow& w, std::uint64_t by, std::uint64_t grid, std::uint64_t width,
                  std::uint64_t height) {
    const auto outward = [&](std::uint64_t start, std::uint64_t size, std::uint64_t limit) {
        std::uint64_t a = start > by ? start - by : 0;
        const std::uint64_t end = start + size;
        std::uint64_t b = limit - end > by ? end + by : limit;
        a -= a % grid;
        if (b % grid != 0) b = limit - b > grid - b % grid ? b + (grid - b % grid) : limit;
        return std::pair{a, b - a};
    };
    PixelWindow r;
    std::tie(r.x, r.width) = outward(w.x, w.width, width);
    std::tie(r.y, r.height) = outward(w.y, w.height, height);
    return r;
}

}  // namespace

PixelWindow PixelWindow::clamped(const PixelWindow& win, std::uint64_t w, std::uint64_t h) {
    PixelWindow r;
    r.x = std::min(win.x, w == 0 ? 0 : w - 1);
    r.y = std::min(win.y, h == 0 ? 0 : h - 1);
    r.width = win.width == 0 ? 1 : std::min(win.width, std::max<std::uint64_t>(w, 1) - r.x);
    r.height = win.height == 0 ? 1 : std::min(win.height, std::max<std::uint64_t>(h, 1) - r.y);
    return r;
}

std::pair<double, double> wb_target(const SourceInfo& info, const develop::DevelopSettings& s) {
    using develop::WbMode;
    const bool presets = info.raw && !info.fixed_wb;
    switch (s.wb.mode) {
        case WbMode::AsShot:
            return {info.as_shot_temp, info.as_shot_tint};
        case WbMode::Daylight:
            if (presets) return {5500.0, 10.0};
            break;
        case WbMode::Cloudy:
            if (presets) return {6500.0, 10.0};
            break;
        case WbMode::Shade:
            if (presets) return {7500.0, 10.0};
            break;
        case WbMode::Tungsten:
            if (presets) return {2850.0, 0.0};
            break;
        case WbMode::Fluorescent:
            if (presets) return {3800.0, 21.0};
            break;
        case WbMode::Flash:
            if (presets) return {5500.0, 0.0};
            break;
        case WbMode::Auto:
        case WbMode::Custom:
            break;
    }
    return {s.wb.temp, s.wb.tint};
}

geometry::Frame frame_for(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                          const develop::DevelopSettings& settings, bool apply_crop) {
    geometry::Frame f = geometry::Frame::with_lens(std::max<std::uint64_t>(source.width, 1),
                                                   std::max<std::uint64_t>(source.height, 1), settings,
                                                   apply_crop, info.lens);
    if (settings.section_enabled("optics") && settings.optics.remove_ca) {
        const auto [red, blue] = optics::estimate_lateral_ca(source);
        if (red != 0.0 || blue != 0.0) {
            if (!f.warp) {
                optics::Warp w;
                w.w = f.ow;
                w.h = f.oh;
                f.warp = w;
            }
            f.warp->ca[0] += red;
            f.warp->ca[2] += blue;
        }
    }
    return f;
}

std::pair<double, double> native_output_size(std::uint64_t w, std::uint64_t h,
                                             const develop::DevelopSettings& s) {
    const auto f = geometry::Frame::with_lens(w, h, s, true, std::nullopt);
    return {f.ow * (f.crop.rect.x1 - f.crop.rect.x0), f.oh * (f.crop.rect.y1 - f.crop.rect.y0)};
}

namespace {

// What the whole-frame airlight reads besides the source: the frame, the measured size and the
// white-balance matrix.
std::uint64_t airlight_inputs_key(const geometry::Frame& frame, std::uint64_t width, std::uint64_t height,
                                  const std::optional<std::array<float, 9>>& wb) {
    std::string t;
    frame.append_text(t);
    SipHasher13 h;
    h.text(t);
    h.u64(width);
    h.u64(height);
    h.u64(wb ? 1 : 0);
    if (wb)
        for (const float v : *wb) h.u64(std::bit_cast<std::uint32_t>(v));
    return h.finish();
}

// The airlight of the whole frame; with a stage cache, the one measured there from the same source
// (`shared`, as the cache knows it) and the same inputs, else measured and kept there.
float whole_frame_airlight(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
                           const develop::DevelopSettings& s, const geometry::Frame& frame,
                           std::uint64_t width, std::uint64_t height, StageCache* cache,
                           const RgbPtr* shared) {
    if (cache == nullptr || shared == nullptr || !*shared)
        return local::frame_airlight(source, info, s, frame, width, height);
    const std::uint64_t key = airlight_inputs_key(frame, width, height, local::wb_matrix_for(info, s));
    if (const auto known = cache->airlight(*shared, key)) return *known;
    const float measured = local::frame_airlight(source, info, s, frame, width, height);
    cache->keep_airlight(*shared, key, measured);
    return measured;
}

Plan make_plan(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
               const develop::DevelopSettings& settings, const RenderOptions& options, StageCache* cache,
               const RgbPtr* shared) {
    Plan p;
    // The built-in profile is applied first, so everything after it reads the changed sliders. An automatic
    // upright mode without a stored transform is measured, and a point-colour overlay adjusts the settings;
    // each takes a copy only when it changes something.
    p.settings_ref = &settings;
    if (auto looked = profiles::effective(settings))
        p.owned = std::make_shared<const develop::DevelopSettings>(std::move(*looked));
    if (auto measured = upright::resolve(source, info, p.settings())) p.owned = std::move(measured);
    if (auto adjusted = visualize::adjust_settings(options.overlay, p.settings()))
        p.owned = std::move(adjusted);
    // A window shows the same automatic spot sources as the whole picture: they are picked on the source.
    const auto& spot_list = p.settings().spots;
    if (options.window && std::any_of(spot_list.begin(), spot_list.end(),
                                      [](const develop::Spot& sp) { return !sp.source_offset; })) {
        auto picked = std::make_shared<develop::DevelopSettings>(p.settings());
        for (auto& sp : picked->spots)
            if (!sp.source_offset)
                sp.source_offset = spots::pick_source(source, info, p.settings(), sp, std::nullopt);
        p.owned = std::move(picked);
    }
    const auto& s = p.settings();
    p.frame = frame_for(source, info, s, options.apply_crop);
    auto& fr = p.frame;
    const double cw = fr.ow * (fr.crop.rect.x1 - fr.crop.rect.x0);
    const double ch = fr.oh * (fr.crop.rect.y1 - fr.crop.rect.y0);
    const double a = cw / ch;
    const double bw = static_cast<double>(std::max<std::uint64_t>(options.max_width, 1));
    const double bh = static_cast<double>(std::max<std::uint64_t>(options.max_height, 1));
    std::uint64_t width, height;
    if (options.exact_size) {
        width = static_cast<std::uint64_t>(bw);
        height = static_cast<std::uint64_t>(bh);
    } else if (bw / bh > a) {
        height = static_cast<std::uint64_t>(bh);
        width = round_side(bh * a);
    } else {
        width = static_cast<std::uint64_t>(bw);
        height = round_side(bw / a);
    }
    p.scale = (std::isnan(fr.oh) ? fr.ow : std::max(fr.ow, fr.oh)) * static_cast<double>(width) / cw;
    p.width = width;
    p.height = height;
    // Dehaze measures its airlight on the whole frame at a small size, the same for the whole picture
    // and for each of its windows, so that a window's haze removal equals the whole picture's there.
    if (needs_airlight(s)) {
        const double f = std::min(kAirlightSide / static_cast<double>(std::max(width, height)), 1.0);
        const auto aw = round_side(static_cast<double>(width) * f),
                   ah = round_side(static_cast<double>(height) * f);
        p.airlight = whole_frame_airlight(source, info, s, fr, aw, ah, cache, shared);
    }
    if (options.window) {
        const PixelWindow win = PixelWindow::clamped(*options.window, width, height);
        // The neighbourhood stages, spots and edge-aware strokes read outside the window: it is grown to
        // cover their reads and the asked-for part is trimmed from the result. Deep renders keep the asked
        // window.
        PixelWindow R = win;
        if (options.deep == 0) {
            const std::uint64_t reach =
                neighbourhood_reach(s, options.uncapped_base, p.scale, std::max(source.width, source.height),
                                    std::max(width, height));
            const std::uint64_t grid = reach > 0 ? planes_grid(s, options.uncapped_base, p.scale) : 1;
            const PixelWindow near = grown(win, reach, grid, width, height);
            R = spots::window_for_reads_checked(s, fr, width, height, near, p.scale).value_or(near);
        }
        if (R != win) p.trim = PixelWindow{win.x - R.x, win.y - R.y, win.width, win.height};
        const double W = static_cast<double>(width), H = static_cast<double>(height);
        double sx = static_cast<double>(R.x) / W, ex = static_cast<double>(R.x + R.width) / W;
        double sy = static_cast<double>(R.y) / H, ey = static_cast<double>(R.y + R.height) / H;
        if (fr.flip_h) std::tie(sx, ex) = std::pair{1.0 - ex, 1.0 - sx};
        if (fr.flip_v) std::tie(sy, ey) = std::pair{1.0 - ey, 1.0 - sy};
        auto& c = fr.crop.rect;
        const geom::Rect old = c;
        c.x0 = old.x0 + sx * (old.x1 - old.x0);
        c.x1 = old.x0 + ex * (old.x1 - old.x0);
        c.y0 = old.y0 + sy * (old.y1 - old.y0);
        c.y1 = old.y0 + ey * (old.y1 - old.y0);
        fr.view = geometry::ViewWindow{static_cast<double>(R.x), static_cast<double>(R.y), W, H};
        p.width = R.width;
        p.height = R.height;
    }
    {
        std::string t;
        fr.append_text(t);
        SipHasher13 h;
        h.text(t);
        h.u64(p.width);
        h.u64(p.height);
        p.geometry_key = h.finish();
    }
    const auto [temp, tint] = wb_target(info, s);
    p.eyes =
        redeye::resolve(s.red_eye, source, fr.orient, fr,
                        fr.norm_to_out(static_cast<double>(p.width), static_cast<double>(p.height)), p.scale);
    {
        SipHasher13 h;
        h.u64(p.geometry_key);
        const double wb[4] = {temp, tint, info.as_shot_temp, info.as_shot_tint};
        h.doubles(wb);
        std::string spots(1, '[');
        for (const auto& sp : s.spots) spot_text(spots, sp);
        spots += ']';
        h.text(spots);
        std::string eyes(1, '[');
        for (const auto& e : p.eyes) eye_text(eyes, e);
        eyes += ']';
        h.text(eyes);
        // Defringe reads the optics section only while the section is on: a switched-off section
        // hashes as such, whatever its values.
        std::string optics;
        if (s.section_enabled("optics"))
            optics_text(optics, s.optics);
        else
            optics = "Optics{off}";
        h.text(optics);
        const auto& d = s.detail;
        const double nr[5] = {d.nr_luminance, d.nr_detail, d.nr_color, d.nr_color_detail,
                              d.nr_color_smoothness};
        h.doubles(nr);
        p.source_long_side = std::max(source.width, source.height);
        h.u64(p.source_long_side);
        p.lin_key = h.finish();
    }
    p.mattes = info.mattes;
    return p;
}

}  // namespace

Plan plan(const raster::Image<raster::RgbF>& source, const SourceInfo& info,
          const develop::DevelopSettings& settings, const RenderOptions& options) {
    return make_plan(source, info, settings, options, nullptr, nullptr);
}

Plan plan_cached(const raster::Image<raster::RgbF>& source, const RgbPtr& shared, const SourceInfo& info,
                 const develop::DevelopSettings& settings, const RenderOptions& options, StageCache& cache) {
    return make_plan(source, info, settings, options, &cache, &shared);
}

}  // namespace vm::pipeline
