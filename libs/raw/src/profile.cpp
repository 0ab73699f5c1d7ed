// Camera-profile tables from DNG tags.
#include <algorithm>
#include <cmath>
#include <raw/profile.hpp>

namespace vm::raw {

std::optional<HsvTable> hsv_from_tags(std::span<const std::uint64_t> dims, std::span<const double> data,
                                      std::uint64_t encoding) {
    if (dims.size() != 3) return std::nullopt;
    const std::uint64_t H = dims[0], S = dims[1], V = dims[2];
    if (H < 1 || H > 4096 || S < 2 || S > 4096 || V < 1 || V > 4096 || H * S * V > 1048576)
        return std::nullopt;
    if (data.size() != 3 * H * S * V) return std::nullopt;
    if (!std::all_of(data.begin(), data.end(), [](double d) { return std::isfinite(d); }))
        return std::nullopt;
    HsvTable t;
    t.hue_divisions = H;
    t.sat_divisions = S;
    t.val_divisions = V;
    t.srgb_value = V > 1 && encoding == 1;
    t.data.reserve(H * S * V);
    for (std::size_t i = 0; i < data.size(); i += 3)
        t.data.push_back({static_cast<float>(data[i]), std::max(static_cast<float>(data[i + 1]), 0.0f),
                          std::max(static_cast<float>(data[i + 2]), 0.0f)});
    return t;
}

namespace profile {

std::optional<ToneCurve> from_tag(std::span<const double> values) {
    if (values.size() % 2 != 0 || values.size() < 4 || values.size() > 131072) return std::nullopt;
    ToneCurve c;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        const float x = static_cast<float>(values[i]), y = static_cast<float>(values[i + 1]);
        if (!(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)) return std::nullopt;
        if (!c.points.empty() && !(x > c.points.back().first)) return std::nullopt;
        c.points.emplace_back(x, y);
    }
    return c;
}

float eval(const ToneCurve& curve, float x) {
    const auto& p = curve.points;
    const std::size_t n = p.size();
    if (n == 0) return std::clamp(x, 0.0f, 1.0f);
    if (n == 1) return std::clamp(p[0].second, 0.0f, 1.0f);
    x = std::clamp(x, p.front().first, p.back().first);
    std::size_t i = 0;
    while (i < n && p[i].first <= x) ++i;
    i = std::clamp<std::size_t>(i, 1, n - 1);
    auto slope = [&](std::size_t k) {
        return (p[k + 1].second - p[k].second) / (p[k + 1].first - p[k].first);
    };
    auto tangent = [&](std::size_t k) {
        if (k == 0) return slope(0);
        if (k == n - 1) return slope(n - 2);
        const float d0 = slope(k - 1), d1 = slope(k);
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
