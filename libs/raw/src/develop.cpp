// Black and white scaling, full development and its final steps.
#include <cmath>
#include <limits>
#include <raw/demosaic.hpp>
#include <raw/develop.hpp>
#include <raw/opcodes.hpp>

#include "memory_gate.hpp"

namespace vm::raw {

namespace {

// Repeat patterns up to this many rows have their black levels laid out per row once.
constexpr std::size_t kMaxTabledBlackRows = 64;

// Non-finite float samples become 0 so that later clamps stay defined.
inline float finite_or_zero(float v) {
    return std::fabs(v) <= std::numeric_limits<float>::max() ? v : 0.0f;
}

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

namespace {

// Scales samples of the active area so that black reads 0 and white 1. The black level of a sample is its
// pattern value plus its column delta (one row of these per row of the repeat pattern, made once from a
// row past the row deltas) plus its row delta.
class Scaler {
  public:
    explicit Scaler(const RawImage& image)
        : black_(image.black_level), a_(image.active_area), W_(image.width), ch_(image.channels) {
        for (std::size_t k = 0; k < ch_; ++k) scale_[k] = channel_scale(image, k);
        row_len_ = a_.width * ch_;
        pattern_rows_ = black_.values.empty() || black_.repeat_rows == 0 ? 1 : black_.repeat_rows;
        if (pattern_rows_ <= kMaxTabledBlackRows) {
            black_rows_.resize(pattern_rows_ * row_len_);
            const std::size_t past =
                (black_.delta_v.size() + pattern_rows_ - 1) / pattern_rows_ * pattern_rows_;
            for (std::size_t r = 0; r < pattern_rows_; ++r)
                for (std::size_t c = 0; c < a_.width; ++c)
                    for (std::size_t k = 0; k < ch_; ++k)
                        black_rows_[r * row_len_ + c * ch_ + k] = black_.at(past + r, c, k, ch_);
        }
    }

    std::size_t row_len() const { return row_len_; }

    // Columns c0..c1-1 of active-area row r into out (channels interleaved); source(i) reads sample i of
    // the whole image.
    template <class Source>
    void row(std::size_t r, std::size_t c0, std::size_t c1, Source source, float* out) const {
        const bool tabled = !black_rows_.empty();
        const float* base = tabled ? black_rows_.data() + (r % pattern_rows_) * row_len_ : nullptr;
        const bool has_delta = r < black_.delta_v.size();
        const float delta = has_delta ? black_.delta_v[r] : 0.0f;
        const std::size_t from = ((a_.y + r) * W_ + a_.x) * ch_;
        if (base && ch_ == 1) {
            // The common case, in loops without branches so that they vectorise.
            const float scale = scale_[0];
            float* const o = out - c0;
            if (has_delta)
                for (std::size_t c = c0; c < c1; ++c)
                    o[c] = finite_or_zero((static_cast<float>(source(from + c)) - (base[c] + delta)) * scale);
            else
                for (std::size_t c = c0; c < c1; ++c)
                    o[c] = finite_or_zero((static_cast<float>(source(from + c)) - base[c]) * scale);
            return;
        }
        for (std::size_t c = c0; c < c1; ++c)
            for (std::size_t k = 0; k < ch_; ++k) {
                const std::size_t j = c * ch_ + k;
                const float v = static_cast<float>(source(from + j));
                float b = 0.0f;
                if (base) {
                    b = base[j];
                    if (has_delta) b += delta;
                } else {
                    b = black_.at(r, c, k, ch_);
                }
                out[j - c0 * ch_] = finite_or_zero((v - b) * scale_[k]);
            }
    }

  private:
    const BlackLevel& black_;
    Rect a_;
    std::size_t W_, ch_;
    std::array<float, 4> scale_{};
    std::size_t row_len_ = 0, pattern_rows_ = 1;
    std::vector<float> black_rows_;
};

// Mosaic rows scaled from the sensor data as the demosaicing reads them, so that no scaled copy of the
// whole mosaic is made.
template <class T>
class ScaledRows final : public demosaic::MosaicRows {
  public:
    ScaledRows(const Scaler& scaler, const raster::PixelBuffer<T>& data) : scaler_(scaler), data_(data) {}
    void fill(std::size_t y, std::size_t x0, std::size_t x1, float* out) const override {
        const T* d = data_.data();
        scaler_.row(
            y, x0, x1, [d](std::size_t i) { return d[i]; }, out);
    }

  private:
    const Scaler& scaler_;
    const raster::PixelBuffer<T>& data_;
};

}  // namespace

namespace {

Result<Normalized> normalized_unguarded(const RawImage& image) {
    if (auto ok = image.check(true); !ok) return fail(ok.error());
    if (image.channels == 2) return fail(RawError::unsupported("2 samples per pixel"));
    if (auto ok = memory_gate::admit(image.active_area.width, image.active_area.height); !ok)
        return fail(ok.error());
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
    const Rect& a = image.active_area;
    Normalized n;
    n.width = a.width;
    n.height = a.height;
    n.channels = ch;
    n.data.resize(a.width * a.height * ch);
    const Scaler scaler(image);
    auto fill = [&](auto source) {
        raster::par_rows(std::span(n.data), scaler.row_len(), [&](std::size_t r, std::span<float> row) {
            scaler.row(r, 0, a.width, source, row.data());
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

}  // namespace

Result<Normalized> normalized(const RawImage& image) {
    return memory_gate::guarded([&] { return normalized_unguarded(image); });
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

namespace {

// With `clip`, `*none_clipped` tells whether the result is known to have no channel at or above it.
Result<RgbImage> develop_with(const RawImage& image, std::uint8_t method, std::optional<float> clip,
                              bool* none_clipped) {
    // AHD on a Bayer mosaic without opcode lists 1 and 2 reads its samples scaled as it goes.
    const Rect& a = image.active_area;
    if (auto ok = memory_gate::admit(a.width, a.height); !ok) return fail(ok.error());
    if (method >= 2 && image.channels == 1 && image.cfa && image.opcodes.list1.empty() &&
        image.opcodes.list2.empty() && a.width >= 4 && a.height >= 4 && image.check(true)) {
        const Cfa cfa = image.cfa->shifted(a.x, a.y);
        if (cfa.is_bayer()) {
            const Scaler scaler(image);
            bool any = true;
            RgbImage out = std::visit(
                [&](const auto& data) {
                    using T = std::remove_cvref_t<decltype(data[0])>;
                    const ScaledRows<T> rows(scaler, data);
                    return demosaic::ahd::ahd(rows, cfa, a.width, a.height, clip, clip ? &any : nullptr);
                },
                image.data);
            // The default crop only takes pixels away; OpcodeList3 may change their values.
            if (none_clipped) *none_clipped = clip && !any && image.opcodes.list3.empty();
            return finish_demosaiced(image, std::move(out));
        }
    }
    auto n = normalized(image);
    if (!n) return fail(n.error());
    return finish_demosaiced(image, demosaic::demosaic(*n, method));
}

}  // namespace

Result<RgbImage> develop(const RawImage& image, std::uint8_t method) {
    return memory_gate::guarded([&] { return develop_with(image, method, std::nullopt, nullptr); });
}

Result<RgbImage> develop(const RawImage& image, std::uint8_t method, float clip, bool& none_clipped) {
    none_clipped = false;
    return memory_gate::guarded([&] { return develop_with(image, method, clip, &none_clipped); });
}

}  // namespace vm::raw
