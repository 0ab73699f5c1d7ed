// Watermark text from outside on small pictures: any bytes as text (controls, long lines, broken
// UTF-8), any size, inset, anchor and direction. Drawing never crashes, never writes outside the
// picture (the sanitizer's business) and never touches an 8-bit picture's alpha.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <formats/export/watermark.hpp>
#include <pipeline/output.hpp>
#include <raster/image.hpp>
#include <string>

namespace {

constexpr std::size_t kHeader = 6;
constexpr std::uint8_t kAlpha = 0x5A;
constexpr unsigned kMaxSide = 48;

float fraction(std::uint8_t b, float scale) {
    return static_cast<float>(b) / 255.0f * scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vm;
    if (size < kHeader) return 0;
    const std::uint64_t width = data[0] % kMaxSide;
    const std::uint64_t height = data[1] % kMaxSide;
    formats::exports::Watermark w;
    w.size = fraction(data[2], 0.7f) - 0.05f;  // a little past both clamps
    w.inset = fraction(data[3], 0.6f) - 0.05f;
    w.anchor = static_cast<formats::exports::Anchor>(data[4] % 9);
    w.vertical = (data[5] & 1) != 0;
    w.shadow = (data[5] & 2) != 0;
    w.opacity = (data[5] & 4) != 0 ? 1.0f : 0.6f;
    w.space = static_cast<std::uint8_t>((data[5] >> 3) % 6);  // 5: unset
    w.text.assign(reinterpret_cast<const char*>(data + kHeader), size - kHeader);

    raster::Image<raster::Rgba8> picture(width, height);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) picture.pixels[i].a = kAlpha;
    // A text mark never fails.
    if (!formats::exports::draw_watermark(picture, w)) std::abort();
    for (std::size_t i = 0; i < picture.pixels.size(); ++i)
        if (picture.pixels[i].a != kAlpha) std::abort();

    pipeline::DeepImage deep;
    deep.width = width;
    deep.height = height;
    deep.format = (data[5] & 0x80) != 0 ? pipeline::DeepImage::Format::F32 : pipeline::DeepImage::Format::U16;
    if (deep.format == pipeline::DeepImage::Format::F32)
        deep.f32.assign(width * height * 3, 0.5f);
    else
        deep.u16.assign(width * height * 3, 30000);
    if (!formats::exports::draw_watermark_deep(deep, w)) std::abort();
    return 0;
}
