// Camera-profile tables from DNG tags.
#include <algorithm>
#include <cmath>
#include <color/space.hpp>
#include <raw/profile.hpp>

namespace vm::raw {

// Checks the tag values and packs them into triples of hue shift, saturation scale and value
// scale. Any bad size or number refuses the whole table, so the lookup can rely on its shape.
std::optional<HsvTable> hsv_from_tags(std::span<const std::uint64_t> dims, std::span<const double> data,
                                      std::uint64_t encoding) {
    if (dims.size() != 3) return std::nullopt;
    const std::uint64_t H = dims[0], S = dims[1], V = dims[2];
    // The single limits are tested first, which keeps the product within 64 bits. At least two
    // saturation steps are required because hsv_lookup interpolates between neighbours.
    if (H < 1 || H > 4096 || S < 2 || S > 4096 || V < 1 || V > 4096 || H * S * V > 1048576)
        return std::nullopt;
    // Each entry has three numbers: 90 x 30 x 1 divisions make 2700 entries and need exactly 8100
    // values.
    if (data.size() != 3 * H * S * V) return std::nullopt;
    if (!std::all_of(data.begin(), data.end(), [](double d) { return std::isfinite(d); }))
        return std::nullopt;
    HsvTable t;
    t.hue_divisions = H;
    t.sat_divisions = S;
    t.val_divisions = V;
    // With a single value plane the value is not used in the lookup, so the encoding is ignored
    // then.
    t.srgb_value = V > 1 && encoding == 1;
    t.data.reserve(H * S * V);
    // A hue shift may be negative, but a negative scale would give a colour with no meaning and is
    // raised to 0.
    for (std::size_t i = 0; i < data.size(); i += 3)
        t.data.push_back({static_cast<float>(data[i]), std::max(static_cast<float>(data[i + 1]), 0.0f),
                          std::max(static_cast<float>(data[i + 2]), 0.0f)});
    return t;
}

namespace {

float srgb_encode(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}
float srgb_decode(float x) {
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
std::array<float, 3> lerp3(const std::array<float, 3>& p, const std::array<float, 3>& q, float t) {
    return {(q[0] - p[0]) * t + p[0], (q[1] - p[1]) * t + p[1], (q[2] - p[2]) * t + p[2]};
}

}  // namespace

// Interpolates along hue, saturation and value. Hue wraps around, the other two are clamped to
// their ends. An entry outside the data reads as {0, 1, 1}, which changes nothing.
std::array<float, 3> hsv_lookup(const HsvTable& t, float h, float s, float v) {
    const std::size_t H = t.hue_divisions, S = t.sat_divisions, V = t.val_divisions;
    if (H == 0) return {0, 1, 1};
    auto entry = [&](std::size_t vi, std::size_t hi, std::size_t si) -> std::array<float, 3> {
        // Value is the outermost index and saturation the innermost. With H = 90 and S = 30, entry
        // (1, 2, 3) is at (90 + 2) * 30 + 3 = 2763.
        const std::size_t i = (vi * H + hi) * S + si;
        return i < t.data.size() ? t.data[i] : std::array<float, 3>{0, 1, 1};
    };
    float hh = std::fmod(h, 360.0f);
    if (hh < 0) hh += 360.0f;
    hh = std::clamp(hh / 360.0f * static_cast<float>(H), 0.0f, static_cast<float>(H));
    // The last hue step is followed by the first: with H = 90, a hue of 358 gives 89.5, halfway
    // between entries 89 and 0. If rounding makes hh equal to H, h0 stays at H - 1 with a fraction
    // of 1, which is again entry 0.
    const std::size_t h0 = std::min(static_cast<std::size_t>(hh), H - 1), h1 = (h0 + 1) % H;
    const float fh = std::clamp(hh - static_cast<float>(h0), 0.0f, 1.0f);
    const float ss = std::clamp(s, 0.0f, 1.0f) * static_cast<float>(S - 1);
    // S points enclose S - 1 intervals. Full saturation with S = 30 gives 29, so s0 is held at 28
    // with a fraction of 1 and s1 stays inside the table.
    const std::size_t s0 = S < 2 ? 0 : std::min(static_cast<std::size_t>(ss), S - 2);
    const std::size_t s1 = std::min(s0 + 1, S - 1);
    const float fs = std::clamp(ss - static_cast<float>(s0), 0.0f, 1.0f);
    auto plane = [&](std::size_t vi) {
        return lerp3(lerp3(entry(vi, h0, s0), entry(vi, h0, s1), fs),
                     lerp3(entry(vi, h1, s0), entry(vi, h1, s1), fs), fh);
    };
    if (V <= 1) return plane(0);
    const float vv = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(V - 1);
    const std::size_t va = std::min(static_cast<std::size_t>(vv), V - 2), vb = va + 1;
    const float fv = std::clamp(vv - static_cast<float>(va), 0.0f, 1.0f);
    return lerp3(plane(va), plane(vb), fv);
}

// w is the share of a: 1 returns a and 0 returns b. Tables of different shape have no matching
// entries and cannot be blended. The value encoding is taken from a.
std::optional<HsvTable> hsv_blend(const HsvTable& a, const HsvTable& b, double w) {
    if (a.hue_divisions != b.hue_divisions || a.sat_divisions != b.sat_divisions ||
        a.val_divisions != b.val_divisions)
        return std::nullopt;
    const float t = static_cast<float>(std::clamp(w, 0.0, 1.0));
    HsvTable out = a;
    out.data.resize(std::min(a.data.size(), b.data.size()));
    for (std::size_t i = 0; i < out.data.size(); ++i)
        for (int c = 0; c < 3; ++c) out.data[i][c] = t * a.data[i][c] + (1 - t) * b.data[i][c];
    return out;
}

// Converts to HSV, applies the table and converts back. Values above 1 are kept as highlights
// instead of being clipped.
std::array<float, 3> hsv_apply(const HsvTable& t, const std::array<float, 3>& rgb) {
    const float r = rgb[0], g = rgb[1], b = rgb[2];
    const float v = std::fmax(std::fmax(r, g), b);
    // Black, negative and non-finite maxima are returned unchanged, which also protects the
    // division by v.
    if (!(std::isfinite(v) && v > 0)) return rgb;
    const float m = std::fmin(std::fmin(r, g), b);
    const float d = v - m, s = d / v;
    float hue = 0.0f;
    if (d > 0) {
        if (v == r) {
            hue = std::fmod((g - b) / d, 6.0f);
            if (hue < 0) hue += 6.0f;
        } else if (v == g) {
            hue = (b - r) / d + 2;
        } else {
            hue = (r - g) / d + 4;
        }
        hue *= 60.0f;
    }
    const float lookup_v = t.srgb_value ? srgb_encode(std::fmin(v, 1.0f)) : v;
    const auto [dh, ks, kv] = hsv_lookup(t, hue, s, lookup_v);
    // s exceeds 1 when a channel is negative. Such a colour may lose saturation but not gain it:
    // at s = 1.2 a scale of 1.5 leaves 1.2 and a scale of 0.5 gives 0.6, while s = 0.8 with 1.5
    // stops at 1.
    const float ns = s <= 1 ? std::fmin(s * ks, 1.0f) : s * std::fmin(ks, 1.0f);
    float nv;
    // Up to 1 the result is capped at 1; above 1 the table may only darken. Both branches agree at
    // v = 1, so there is no step in the highlights. With a linear table, v = 2 and a scale of 1.2
    // stays 2, and 0.5 gives 1.
    if (t.srgb_value)
        nv = v <= 1 ? srgb_decode(std::fmin(kv * srgb_encode(v), 1.0f))
                    : std::fmin(srgb_decode(std::fmin(kv, 1.0f)), 1.0f) * v;
    else
        nv = v <= 1 ? std::fmin(kv * v, 1.0f) : std::fmin(kv, 1.0f) * v;
    float nh = std::fmod(hue + dh, 360.0f);
    if (nh < 0) nh += 360.0f;
    const float h6 = nh / 60.0f;
    // If rounding brings nh to 360, i is held at 5 with f = 1, which gives the same red as hue 0.
    const int i = h6 < 0 ? 0 : std::min(static_cast<int>(h6), 5);
    const float f = h6 - static_cast<float>(i);
    const float p = (1 - ns) * nv, q = (1 - f * ns) * nv, tt = (1 - (1 - f) * ns) * nv;
    switch (i) {
        case 0:
            return {nv, tt, p};
        case 1:
            return {q, nv, p};
        case 2:
            return {p, nv, tt};
        case 3:
            return {p, q, nv};
        case 4:
            return {tt, p, nv};
        default:
            return {nv, p, q};
    }
}

// Maps of different shape cannot be blended, so the first is used alone. With just one map
// present, w has no effect.
std::optional<HsvTable> hue_sat_for(const ProfileLook& look, double w) {
    if (look.hue_sat_map1 && look.hue_sat_map2) {
        if (auto b = hsv_blend(*look.hue_sat_map1, *look.hue_sat_map2, w)) return b;
        return look.hue_sat_map1;
    }
    if (look.hue_sat_map1) return look.hue_sat_map1;
    return look.hue_sat_map2;
}

std::optional<ProfileTables> ProfileTables::make(const ProfileLook& look, double w) {
    auto hs = hue_sat_for(look, w);
    if (!hs && !look.look_table) return std::nullopt;
    using vm::color::Mat3;
    namespace spaces = vm::color::spaces;
    // Read from right to left: linear Rec. 2020 to XYZ, then the white point adaptation, then XYZ
    // to ProPhoto.
    const Mat3 to = Mat3::mul(Mat3::mul(vm::color::RgbSpace::from_xyz(spaces::prophoto),
                                        vm::color::bradford(0.3127, 0.3290, 0.3457, 0.3585)),
                              vm::color::RgbSpace::to_xyz(spaces::rec2020));
    // Written as a negated comparison so that a NaN determinant is refused as well as a singular
    // matrix.
    if (!(std::fabs(to.det()) >= 1e-300)) return std::nullopt;
    ProfileTables t;
    t.hue_sat = std::move(hs);
    t.look = look.look_table;
    t.to_prophoto = Mat3::to_f32(to);
    t.from_prophoto = Mat3::to_f32(to.inverse());
    return t;
}

namespace profile {

// Reads x, y pairs, at least two and at most 65,536.
std::optional<ToneCurve> from_tag(std::span<const double> values) {
    if (values.size() % 2 != 0 || values.size() < 4 || values.size() > 131072) return std::nullopt;
    ToneCurve c;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const float x = static_cast<float>(values[i]), y = static_cast<float>(values[i + 1]);
        if (!(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)) return std::nullopt;
        // x must rise strictly because eval divides by the distance between neighbours. The test
        // uses the narrowed floats, so two values that become equal as floats are refused.
        if (!c.points.empty() && !(x > c.points.back().first)) return std::nullopt;
        c.points.emplace_back(x, y);
    }
    return c;
}

// Piecewise cubic through the points. Inputs beyond the ends take the end point's value; an empty
// curve passes x through, limited to 0 to 1.
float eval(const ToneCurve& curve, float x) {
    const auto& p = curve.points;
    const std::size_t n = p.size();
    if (n == 0) return std::clamp(x, 0.0f, 1.0f);
    if (n == 1) return std::clamp(p[0].second, 0.0f, 1.0f);
    x = std::clamp(x, p.front().first, p.back().first);
    std::size_t i = 0;
    while (i < n && p[i].first <= x) ++i;
    // i is the first point to the right of x. At the last point there is none, so the final
    // segment is used.
    i = std::clamp<std::size_t>(i, 1, n - 1);
    auto slope = [&](std::size_t k) {
        return (p[k + 1].second - p[k].second) / (p[k + 1].first - p[k].first);
    };
    auto tangent = [&](std::size_t k) {
        if (k == 0) return slope(0);
        if (k == n - 1) return slope(n - 2);
        const float d0 = slope(k - 1), d1 = slope(k);
        // A peak, dip or flat stretch gets a level tangent, which prevents overshoot and a
        // division by zero below. Otherwise the harmonic mean leans to the flatter side: slopes 1
        // and 3 give 1.5.
        if (d0 * d1 <= 0) return 0.0f;
        return 2.0f / (1.0f / d0 + 1.0f / d1);
    };
    const auto [x0, y0] = p[i - 1];
    const auto [x1, y1] = p[i];
    const float w = x1 - x0, t = (x - x0) / w, t2 = t * t, t3 = t2 * t;
    const float y = (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * w * tangent(i - 1) +
                    (3 * t2 - 2 * t3) * y1 + (t3 - t2) * w * tangent(i);
    return std::clamp(y, 0.0f, 1.0f);
}

}  // namespace profile

namespace dng {

std::optional<HsvTable> profile_look(const tiff::Ifd* first, const tiff::Ifd* second, std::uint16_t dims_tag,
                                     std::uint16_t data_tag, std::uint16_t encoding_tag) {
    // Dimensions, data and encoding are all read from the one chosen IFD, so tables from two
    // directories are never mixed.
    const tiff::Ifd* ifd = first && first->contains(dims_tag) ? first : second;
    if (!ifd) return std::nullopt;
    const auto dims = ifd->u64s(dims_tag);
    const auto data = ifd->f64s(data_tag);
    if (!dims || !data) return std::nullopt;
    const std::uint64_t encoding = ifd->u64(encoding_tag).value_or(0);
    return hsv_from_tags(*dims, *data, encoding);
}

}  // namespace dng

}  // namespace vm::raw
