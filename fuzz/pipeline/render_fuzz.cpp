// Renders a tiny picture whose pixels and slider values come from the input bytes (any float bit pattern,
// NaN and infinities included), and parses the same bytes as an output space name.
#include <cstdint>
#include <cstring>
#include <pipeline/render.hpp>
#include <string_view>

using namespace vm;

namespace {

// Turns the input into a render job by consuming it front to back: settings, then options, then
// source size and pixels. The order of the reads is therefore the input layout, and moving one
// changes what existing inputs mean. Exhausted input yields zeros, so even an empty input renders.
// A float read with one to three bytes left consumes nothing, leaving them for later byte reads.
struct Reader {
    const std::uint8_t* p;
    std::size_t n;
    float f32() {
        float v = 0.0f;
        if (n >= 4) {
            std::memcpy(&v, p, 4);
            p += 4;
            n -= 4;
        }
        return v;
    }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pipeline::parse_output_space(std::string_view(reinterpret_cast<const char*>(data), size));
    Reader r{data, size};
    develop::DevelopSettings s;
    s.light.exposure = r.f32();
    s.light.highlights = r.f32();
    s.light.contrast = r.f32();
    s.effects.clarity = r.f32();
    s.effects.dehaze = r.f32();
    s.grain.amount = r.f32();
    s.vignette.amount = r.f32();
    // Braced initialisers evaluate left to right, so these four reads have a fixed order.
    s.crop.geometry.rect = {r.f32(), r.f32(), r.f32(), r.f32()};
    s.crop.geometry.angle = r.f32();
    s.geometry.vertical = r.f32();
    s.optics.distortion = r.f32();
    s.orientation = static_cast<geom::Orientation>(r.byte() % 8);
    pipeline::RenderOptions o;
    // Gives 1 to 24, never zero: a byte of 255 leaves 15 and becomes 16.
    o.max_width = 1 + r.byte() % 24;
    o.max_height = 1 + r.byte() % 24;
    o.deep = r.byte() % 3;
    o.space = static_cast<pipeline::OutputSpace>(r.byte() % 5);
    if (r.byte() & 1) o.window = pipeline::PixelWindow{r.byte(), r.byte(), r.byte(), r.byte()};
    pipeline::SourceInfo info;
    info.raw = r.byte() & 1;
    // With enough input, pixel data starts at offset 65, or 69 when a window was read: 14 floats
    // take 56 bytes and single bytes the rest.
    const auto src = raster::Image<raster::RgbF>::from_fn(1 + r.byte() % 9, 1 + r.byte() % 9,
                                                          [&](std::uint64_t, std::uint64_t) {
                                                              return raster::RgbF{r.f32(), r.f32(), r.f32()};
                                                          });
    const auto out = pipeline::render(src, info, s, o);
    // Only the first pixel's alpha is checked, and an empty image is accepted.
    if (!out.image.empty() && out.image.pixels[0].a != 255) __builtin_trap();
    return 0;
}
