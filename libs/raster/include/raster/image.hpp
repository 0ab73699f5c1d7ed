#pragma once
// The in-memory raster: a width, a height and a row-major array of pixels of one pixel type.

#include <algorithm>
#include <base/cast.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <geom/orientation.hpp>
#include <optional>
#include <raster/buffer.hpp>
#include <raster/detail/checks.hpp>
#include <raster/par_rows.hpp>
#include <raster/pixel.hpp>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace vm::raster {

using geom::Orientation;

template <class P>
struct Image {
    using Pixel = P;

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // width × height pixels, top row first, each row left to right: pixel (x, y) is y × width + x.
    PixelBuffer<P> pixels;

    Image() = default;
    // An image of the given size with every pixel zero.
    Image(std::uint64_t w, std::uint64_t h)
        : width(w), height(h), pixels(detail::pixel_count(w, h, sizeof(P))) {}
    // An image of the given size whose pixels the caller writes in full before reading any of them.
    static Image uninitialized(std::uint64_t w, std::uint64_t h) {
        Image im;
        im.pixels = PixelBuffer<P>::uninitialized(detail::pixel_count(w, h, sizeof(P)));
        im.width = w;
        im.height = h;
        return im;
    }

    bool empty() const noexcept { return pixels.empty(); }

    // ---- pixel access -------------------------------------------------------------------------------

    P get(std::uint64_t x, std::uint64_t y) const {
        if (x >= width || y >= height) detail::out_of_bounds("Image::get", x, y, width, height);
        return pixels[y * width + x];
    }
    P& get_mut(std::uint64_t x, std::uint64_t y) {
        if (x >= width || y >= height) detail::out_of_bounds("Image::get_mut", x, y, width, height);
        return pixels[y * width + x];
    }
    // Reads outside the image return the nearest edge pixel. The image must have pixels.
    P get_clamped(std::int64_t x, std::int64_t y) const {
        if (empty()) detail::empty_image("Image::get_clamped");
        const auto cx = x < 0 ? std::uint64_t{0} : std::min(static_cast<std::uint64_t>(x), width - 1);
        const auto cy = y < 0 ? std::uint64_t{0} : std::min(static_cast<std::uint64_t>(y), height - 1);
        return pixels[cy * width + cx];
    }
    std::span<const P> row(std::uint64_t y) const {
        if (y >= height) detail::out_of_bounds("Image::row", 0, y, width, height);
        return {pixels.data() + y * width, static_cast<std::size_t>(width)};
    }

    // ---- construction and per-pixel operations ------------------------------------------------------

    // Pixel (x, y) = f(x, y), called on this thread row by row from the top, left to right.
    template <class F>
    static Image from_fn(std::uint64_t w, std::uint64_t h, F&& f) {
        Image im = uninitialized(w, h);
        P* out = im.pixels.data();
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) *out++ = f(x, y);
        return im;
    }

    // Pixel (x, y) = f(pixel (x, y)), rows in parallel; f must be safe to call from several threads.
    template <class F>
    auto map(F&& f) const -> Image<std::remove_cvref_t<std::invoke_result_t<F&, const P&>>> {
        using Q = std::remove_cvref_t<std::invoke_result_t<F&, const P&>>;
        auto out = Image<Q>::uninitialized(width, height);
        const P* src = pixels.data();
        const std::size_t w = width;
        par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<Q> row) {
            const P* s = src + y * w;
            for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(s[x]);
        });
        return out;
    }

    // Pixel (x, y) = f(this pixel (x, y), other pixel (x, y)); both images must have the same size.
    template <class Q, class F>
    auto zip_map(const Image<Q>& other, F&& f) const
        -> Image<std::remove_cvref_t<std::invoke_result_t<F&, const P&, const Q&>>> {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, const P&, const Q&>>;
        if (width != other.width || height != other.height)
            detail::size_mismatch("zip_map: size mismatch", width, height, other.width, other.height);
        auto out = Image<R>::uninitialized(width, height);
        const P* a = pixels.data();
        const Q* b = other.pixels.data();
        const std::size_t w = width;
        par_rows(out.pixels.span(), w, [&](std::size_t y, std::span<R> row) {
            const P* s = a + y * w;
            const Q* t = b + y * w;
            for (std::size_t x = 0; x < row.size(); ++x) row[x] = f(s[x], t[x]);
        });
        return out;
    }

    // Rec.2020 luminance of every pixel.
    Image<GrayF> luminance() const requires std::same_as<P, RgbF> {
        return map([](const RgbF& p) { return 0.2627f * p.r + 0.678f * p.g + 0.0593f * p.b; });
    }

    // The image turned a quarter turn clockwise: result pixel (x, y) is source pixel (y, height − 1 − x).
    Image rotate_cw() const {
        const std::uint64_t h = height;
        return from_fn(height, width,
                       [&](std::uint64_t x, std::uint64_t y) { return pixels[(h - 1 - x) * width + y]; });
    }

    // The image as the orientation asks for it to be shown; this image is not changed.
    Image oriented(Orientation o) const {
        const auto [mirror, reverse, turn] = geom::pixel_steps(o);
        Image out = *this;
        if (mirror)
            for (std::uint64_t y = 0; y < height; ++y)
                std::reverse(out.pixels.data() + y * width, out.pixels.data() + (y + 1) * width);
        if (reverse) std::reverse(out.pixels.begin(), out.pixels.end());
        if (turn) return out.rotate_cw();
        return out;
    }

    // A copy of the rectangle clipped to the image; a rectangle starting at or beyond the right or
    // bottom edge gives an image without pixels.
    Image crop(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) const {
        const auto [x0, y0, cw, ch] = clip(x, y, w, h);
        Image out = uninitialized(cw, ch);
        if (cw == 0) return out;
        for (std::uint64_t r = 0; r < ch; ++r)
            std::memcpy(static_cast<void*>(out.pixels.data() + r * cw), pixels.data() + (y0 + r) * width + x0,
                        cw * sizeof(P));
        return out;
    }

    // The same as crop, reusing this image's storage: rows are moved down in place.
    Image into_crop(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) && {
        const auto [x0, y0, cw, ch] = clip(x, y, w, h);
        P* base = pixels.data();
        for (std::uint64_t r = 0; cw != 0 && r < ch; ++r)
            std::memmove(static_cast<void*>(base + r * cw), base + (y0 + r) * width + x0, cw * sizeof(P));
        pixels.resize(cw * ch);
        Image out;
        out.width = cw;
        out.height = ch;
        out.pixels = std::move(pixels);
        width = height = 0;
        return out;
    }

    // Bilinear sample at (x, y) in continuous pixel coordinates (pixel centres at +0.5), repeating the
    // edge pixels outside the image. The image must have pixels.
    RgbF sample_bilinear(float x, float y) const requires std::same_as<P, RgbF> {
        if (empty()) detail::empty_image("Image::sample_bilinear");
        const float u = x - 0.5f;
        const float v = y - 0.5f;
        const float fu0 = std::floor(u);
        const float fv0 = std::floor(v);
        const auto i = base::saturating_cast<std::int64_t>(fu0);
        const auto j = base::saturating_cast<std::int64_t>(fv0);
        const float fu = u - fu0;
        const float fv = v - fv0;
        const std::int64_t i1 = detail::sat_add(i, 1);
        const std::int64_t j1 = detail::sat_add(j, 1);
        const RgbF p00 = get_clamped(i, j), p10 = get_clamped(i1, j);
        const RgbF p01 = get_clamped(i, j1), p11 = get_clamped(i1, j1);
        const RgbF top = p00 + (p10 - p00) * fu;
        const RgbF bottom = p01 + (p11 - p01) * fu;
        return top + (bottom - top) * fv;
    }

    // Wraps red, green, blue, alpha bytes; no image unless there are exactly width × height × 4 bytes.
    static std::optional<Image> from_bytes(
        std::uint64_t w, std::uint64_t h,
        std::span<const std::uint8_t> bytes) requires std::same_as<P, Rgba8> {
        std::uint64_t n = 0, want = 0;
        if (__builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, std::uint64_t{4}, &want) ||
            want != bytes.size())
            return std::nullopt;
        Image im = uninitialized(w, h);
        if (n != 0) detail::copy_bytes(im.pixels.data(), bytes.data(), bytes.size());
        return im;
    }

    // The pixels as red, green, blue, alpha bytes in order.
    std::vector<std::uint8_t> as_bytes() const requires std::same_as<P, Rgba8> {
        std::vector<std::uint8_t> out(pixels.size() * 4);
        if (!out.empty()) std::memcpy(out.data(), pixels.data(), out.size());
        return out;
    }

    friend bool operator==(const Image& a, const Image& b) noexcept {
        return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
    }

  private:
    struct Clip {
        std::uint64_t x0, y0, w, h;
    };
    Clip clip(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h) const noexcept {
        const std::uint64_t x0 = std::min(x, width);
        const std::uint64_t y0 = std::min(y, height);
        return {x0, y0, std::min(width - x0, w), std::min(height - y0, h)};
    }
};

// par_rows over the pixel rows of an image: f(y, row) for every row y of `image`.
template <class P, class F>
void par_rows(Image<P>& image, F&& f) {
    par_rows(image.pixels.span(), static_cast<std::size_t>(image.width), std::forward<F>(f));
}

}  // namespace vm::raster
