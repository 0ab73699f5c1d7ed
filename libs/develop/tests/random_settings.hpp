// Random develop settings for round-trip tests: every section touched, every float finite, all
// thirteen mask-shape kinds present across a handful of seeds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <develop/settings.hpp>
#include <random>
#include <string>

namespace vm::develop::testing {

// One engine feeds all members, so the values depend on the seed and on the order of calls: adding
// a draw in the middle changes what follows it. The members are filled through braced lists, whose
// elements are evaluated left to right.
class RandomSettings {
  public:
    explicit RandomSettings(std::uint64_t seed) : rng_(seed) {}

    // A finite double: small integers, plain fractions, extremes, signed zeros or raw bit patterns.
    double num() {
        // Cases 0 to 5 get one draw in eight each; the default takes the remaining two, so a
        // quarter of the numbers are raw bit patterns.
        switch (pick(8)) {
            case 0:
                // Covers -200 to 200. The cast to int has to come before the subtraction, which
                // would otherwise wrap in the unsigned type.
                return static_cast<double>(static_cast<int>(pick(401)) - 200);
            case 1:
                return std::uniform_real_distribution<double>(-100.0, 100.0)(rng_);
            case 2:
                // Negative zero compares equal to zero, so a lost sign shows in the written text
                // or the bits but not in a comparison of values.
                return pick(2) ? 0.0 : -0.0;
            case 3:
                // Exponents run from -1000 to 999, within the normal range of a double, so the
                // result is finite and nonzero.
                return std::ldexp(1.0, static_cast<int>(pick(2000)) - 1000) * (pick(2) ? 1 : -1);
            case 4:
                // The smallest positive double, a subnormal; a reader that flushes it to zero
                // would be caught.
                return 5e-324;
            case 5:
                return pick(2) ? 1e16 : 0.000001;
            default: {
                for (;;) {
                    // The 64 random bits may spell an infinity or a NaN, which JSON cannot hold.
                    // That takes an exponent of all ones, about one pattern in 2048, so the loop
                    // seldom repeats.
                    const double d = std::bit_cast<double>(rng_());
                    if (std::isfinite(d)) return d;
                }
            }
        }
    }
    // A third of the draws give the largest u32, which does not fit a signed 32-bit integer and is
    // the last value a reader may accept.
    std::uint32_t u32() { return pick(3) == 0 ? 4294967295u : static_cast<std::uint32_t>(rng_()); }
    bool flag() { return pick(2) == 1; }
    std::string text() {
        // Quotes, backslashes and control characters need escaping in JSON, while the multi-byte
        // pieces should come through whole. Joining complete pieces cannot split a character. Up
        // to five are joined, and none gives an empty string.
        static const char* const pieces[] = {"a",    "Mask", " ", "\"",   "\\",   "/",      "\n", "\t",
                                             "\x1b", "\x7f", "é", "日本", "\x01", "\b\f\r", "0"};
        std::string s;
        const std::size_t n = pick(6);
        for (std::size_t i = 0; i < n; ++i) s += pieces[pick(std::size(pieces))];
        return s;
    }
    Point point() { return {num(), num()}; }
    std::vector<Point> points(std::size_t max = 4) {
        std::vector<Point> v(pick(max + 1));
        for (Point& p : v) p = point();
        return v;
    }
    Hsl hsl() { return {num(), num(), num()}; }
    Wheel wheel() { return {num(), num(), num()}; }
    SegMask seg() {
        SegMask m;
        m.side = u32();
        // The data may be arbitrary or empty text, so code that uses these settings cannot count
        // on it decoding.
        m.data = pick(2) ? "eJwDAAAAAAE=" : text();
        if (flag()) m.rect = std::array<double, 4>{num(), num(), num(), num()};
        return m;
    }
    std::vector<SegMask> details() {
        // Includes the maximum but does not exceed it: the reader drops entries beyond the limit,
        // so a longer list would not come back equal.
        std::vector<SegMask> v(pick(max_detail_segmentations + 1));
        for (SegMask& m : v) m = seg();
        return v;
    }

    // Kinds run from 0 to 12 in the order of the variant's own tags; anything above 11 gives a
    // Landscape.
    MaskShape shape(std::size_t kind) {
        switch (kind) {
            case 0: {
                shape::Brush b;
                // The stroke count is drawn once, in the initialiser; drawing it in the condition
                // would change the limit on each pass.
                for (std::size_t n = pick(3); n > 0; --n)
                    b.strokes.push_back({points(), num(), num(), num(), num(), flag(), flag()});
                return b;
            }
            case 1:
                return shape::Linear{point(), point()};
            case 2:
                return shape::Radial{point(), num(), num(), num(), num(), flag()};
            case 3: {
                shape::ColorRange c;
                c.samples.resize(pick(3));
                for (auto& s : c.samples) s = {num(), num(), num()};
                c.refine = num();
                return c;
            }
            case 4:
                return shape::LuminanceRange{num(), num(), num(), num()};
            case 5:
                return shape::DepthRange{num(), num(), num()};
            case 6:
                return shape::Subject{};
            case 7:
                return shape::Sky{};
            case 8:
                return shape::Background{};
            case 9: {
                shape::Object o;
                o.hint = points();
                o.exclude = points();
                if (flag()) o.seg = seg();
                o.detail = details();
                // Half the draws give exactly zero, which num alone would produce only about one
                // time in eight.
                o.edge = pick(2) ? 0.0 : num();
                return o;
            }
            case 10: {
                shape::Prompt p;
                p.text = text();
                if (flag()) p.seg = seg();
                p.detail = details();
                p.edge = pick(2) ? 0.0 : num();
                return p;
            }
            case 11: {
                shape::People p;
                p.person = u32();
                p.parts.resize(pick(3));
                for (std::string& s : p.parts) s = text();
                return p;
            }
            default:
                return shape::Landscape{text()};
        }
    }

    Mask mask() {
        Mask m;
        m.id = u32();
        m.name = text();
        m.visible = flag();
        m.invert = flag();
        m.components.resize(pick(3));
        for (MaskComponent& c : m.components) {
            if (flag()) c.name = text();
            // The cast has no check of its own, so the bound must equal the number of enumerators.
            // The same holds for the other enumeration casts in this class.
            c.op = static_cast<MaskOp>(pick(3));
            c.invert = flag();
            c.shape = shape(pick(13));
        }
        LocalAdjustments& a = m.adjust;
        // All the local adjustments are set through this list of pointers. A field added to the
        // struct but not here would keep its default, and a round-trip test could not notice its
        // loss.
        for (double* f :
             {&a.temp,   &a.tint,    &a.exposure, &a.contrast,  &a.highlights, &a.shadows,    &a.whites,
              &a.blacks, &a.texture, &a.clarity,  &a.dehaze,    &a.hue,        &a.saturation, &a.sharpness,
              &a.noise,  &a.moire,   &a.defringe, &a.color_hue, &a.color_sat,  &a.amount})
            *f = num();
        m.refine = pick(2) ? 0.0 : num();
        return m;
    }

    // Settings holding one mask per shape kind (in random order) plus random masks.
    DevelopSettings settings() {
        DevelopSettings s;
        s.version = u32();
        // The structs from here on are filled by position. Exchanging two members of the same type
        // in their declaration still compiles, and one left off the end of a list silently keeps
        // its default.
        s.profile = {text(), num()};
        s.treatment = static_cast<Treatment>(pick(2));
        s.wb = {static_cast<WbMode>(pick(9)), num(), num()};
        s.light = {num(), num(), num(), num(), num(), num()};
        s.curve = {num(), num(),    num(),    num(),    num(),    num(),
                   num(), points(), points(), points(), points(), num()};
        s.color = {num(), num()};
        s.mixer = {hsl(), hsl(), hsl(), hsl(), hsl(), hsl(), hsl(), hsl()};
        s.point_colors.resize(pick(3));
        for (PointColor& c : s.point_colors)
            c = {num(), num(), num(), num(), num(), num(), num(), num(), num(), num(), num()};
        s.bw_mix = {num(), num(), num(), num(), num(), num(), num(), num()};
        s.grading = {wheel(), wheel(), wheel(), wheel(), num(), num()};
        s.effects = {num(), num(), num()};
        s.vignette = {num(), num(), num(), num(), num(), static_cast<VignetteStyle>(pick(3))};
        s.grain = {num(), num(), num(), u32()};
        s.detail = {num(), num(), num(), num(), num(), num(), num(), num(), num(), num()};
        s.optics = {flag(), flag(), num(), num(), num(), num(), num(), num(),
                    num(),  num(),  num(), num(), num(), num(), num()};
        Geometry& g = s.geometry;
        g.upright = static_cast<Upright>(pick(6));
        g.guides.resize(pick(3));
        for (Guide& gd : g.guides) gd = {point(), point()};
        if (flag()) {
            geom::Homography h;
            for (double& v : h.h) v = num();
            g.upright_transform = h;
        }
        g.vertical = num();
        g.horizontal = num();
        g.rotate = num();
        g.aspect = num();
        g.scale = num();
        g.offset_x = num();
        g.offset_y = num();
        g.constrain_crop = flag();
        s.crop.geometry = {geom::Rect{num(), num(), num(), num()}, num()};
        if (flag()) s.crop.aspect = std::pair{u32(), u32()};
        s.crop.flip_h = flag();
        s.crop.flip_v = flag();
        s.orientation = static_cast<geom::Orientation>(pick(8));

        std::vector<std::size_t> kinds(13);
        for (std::size_t i = 0; i < kinds.size(); ++i) kinds[i] = i;
        // The shuffle draws from the same engine, so the order of the masks is repeatable for a
        // seed as well.
        std::shuffle(kinds.begin(), kinds.end(), rng_);
        for (std::size_t k : kinds) {
            Mask m = mask();
            // Appended after the random components, so kind k is present even when the mask drew
            // none.
            m.components.push_back({std::nullopt, MaskOp::Add, false, shape(k)});
            s.masks.push_back(std::move(m));
        }
        s.spots.resize(pick(3));
        for (Spot& sp : s.spots) {
            sp = {static_cast<SpotMode>(pick(3)), points(), num(), num(), num(), std::nullopt};
            if (flag()) sp.source_offset = point();
        }
        s.red_eye.resize(pick(3));
        for (RedEye& r : s.red_eye) {
            r = {point(), num(), num(), num(), num(), flag(), std::nullopt};
            if (flag()) r.catchlight = point();
        }
        s.lens_blur = {flag(), num(), num(), num()};
        s.enhance = {num(), std::nullopt, flag(), flag()};
        // Gives three states: unset, false and true. A round trip has to keep unset apart from
        // false.
        if (flag()) s.enhance.denoise_on = flag();
        s.calibration = {num(), num(), num(), num(), num(), num(), num()};
        s.disabled_sections.resize(pick(3));
        // Section names are free text here, since the reader takes any string.
        for (std::string& d : s.disabled_sections) d = text();
        return s;
    }

  private:
    // The bounds are inclusive, hence n - 1. The argument must be at least 1, as 0 would wrap to
    // the largest size and give a huge index.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // Yields 64 bits per call, just enough to fill a double in num.
    std::mt19937_64 rng_;
};

}  // namespace vm::develop::testing
