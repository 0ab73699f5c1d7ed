// Black and white scaling, full development and its final steps.
#include <cmath>
#include <raw/demosaic.hpp>
#include <raw/develop.hpp>
#include <raw/opcodes.hpp>

namespace vm::raw {

namespace {

// Repeat patterns up to this many rows have their black levels laid out per row once.
constexpr std::size_t kMaxTabledBlackRows = 64;

}  // namespace

float channel_scale(const RawImage& image, std::size_t k) {
    float mean = 0.0f;
    const auto& v = image.black_level.values;
    if (!v.empty()) {
        double sum = 0.0;
        for (float b : v) sum += b;
        mean = static_cast<float>(sum / static_cast<double>(v.size()));
    }
    const float range = image.white(k) - mean;
    return range > 0.0f ? 1.0f / range : 1.0f;
}

Result<Normalized> normalized(const RawImage& image) {
    if (auto ok = image.check(true); !ok) return fail(ok.error());
    if (image.channels == 2) return fail(RawError::unsupported("2 samples per pixel"));
    const std::size_t ch = image.channels, W = image.width;
    std::vector<float> list1;
    if (!image.opcodes.list1.empty()) {
        list1.resize(sample_count(image.data));
        std::visit(
            [&](const auto& b) {
                for (std::size_t i = 0; i < b.size(); ++i) list1[i] = static_cast<float>(b[i]);
            },
            image.data);
        opcodes::apply_list(image.opcodes.list1, list1, W, image.height, 65535.0f, ch, image.cfa);
    }
    std::array<float, 4> scale{};
    for (std::size_t k = 0; k < ch; ++k) scale[k] = channel_scale(image, k);
    const Rect& a = image.active_area;
    Normalized n;
    n.width = a.width;
    n.height = a.height;
    n.channels = ch;
    n.data.resize(a.width * a.height * ch);
    const std::size_t row_len = a.width * ch;
    // The black level of a sample is its pattern value plus its column delta (one row of these per row
    // of the repeat pattern, made once from a row past the row deltas) plus its row delta.
    const BlackLevel& black = image.black_level;
    const std::size_t pattern_rows = black.values.empty() || black.repeat_rows == 0 ? 1 : black.repeat_rows;
    const bool tabled = pattern_rows <= kMaxTabledBlackRows;
    std::vector<float> black_rows;
    if (tabled) {
        black_rows.resize(pattern_rows * row_len);
        const std::size_t past = (black.delta_v.size() + pattern_rows - 1) / pattern_rows * pattern_rows;
        for (std::size_t r = 0; r < pattern_rows; ++r)
            for (std::size_t c = 0; c < a.width; ++c)
                for (std::size_t k = 0; k < ch; ++k)
                    black_rows[r * row_len + c * ch + k] = black.at(past + r, c, k, ch);
    }
    auto fill = [&](auto source) {
        raster::par_rows(std::span(n.data), row_len, [&](std::size_t r, std::span<float> row) {
            const float* base = tabled ? black_rows.data() + (r % pattern_rows) * row_len : nullptr;
            const bool has_delta = r < black.delta_v.size();
            const float delta = has_delta ? black.delta_v[r] : 0.0f;
            const std::size_t from = ((a.y + r) * W + a.x) * ch;
            for (std::size_t c = 0; c < a.width; ++c)
                for (std::size_t k = 0; k < ch; ++k) {
                    const std::size_t j = c * ch + k;
                    const float v = static_cast<float>(source(from + j));
                    float b = 0.0f;
                    if (base) {
                        b = base[j];
                        if (has_delta) b += delta;
                    } else {
                        b = black.at(r, c, k, ch);
                    }
                    const float out = (v - b) * scale[k];
                    // Non-finite float samples become 0 so that later clamps stay defined.
                    row[j] = std::isfinite(out) ? out : 0.0f;
                }
        });
    };
    if (!list1.empty())
        fill([&](std::size_t i) { return list1[i]; });
    else
        std::visit([&](const auto& b) { fill([&](std::size_t i) { return b[i]; }); }, image.data);
    if (image.cfa) n.cfa = image.cfa->shifted(a.x, a.y);
    opcodes::apply_list(image.opcodes.list2, n.data, n.width, n.height, 1.0f, ch, n.cfa);
    return n;
}

Rect develop_crop(const RawImage& image, std::size_t w, std::size_t h) {
    const Rect r = image.default_crop.clipped(w, h);
    if (r.width == 0 || r.height == 0) return Rect{0, 0, w, h};
    return r;
}

RgbImage finish_demosaiced(const RawImage& image, RgbImage d) {
    opcodes::apply_list3(image.opcodes.list3, d);
    const Rect r = develop_crop(image, d.width, d.height);
    if (r.x == 0 && r.y == 0 && r.width == d.width && r.height == d.height) return d;
    return std::move(d).into_crop(r.x, r.y, r.width, r.height);
}

Result<RgbImage> develop(const RawImage& image, std::uint8_t method) {
    auto n = normalized(image);
    if (!n) return fail(n.error());
    return finish_demosaiced(image, demosaic::demosaic(*n, method));
}

}  // namespace vm::raw
