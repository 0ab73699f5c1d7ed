// The software painter on a frame shaped like the interface's at 1600 × 1000 pixels: seven flat
// panels and 12,000 glyph quads (about 150 lines of 80 characters) sampling a 512 × 512 atlas with
// bilinear filtering, half of them translucent. The goal is 30 ms with 8 cores.

#include <benchmark/benchmark.h>

#include <base/thread.hpp>
#include <cstdint>
#include <laps.hpp>
#include <memory>
#include <ui/kit/softpaint.hpp>
#include <vector>

namespace {

using namespace vm::ui::kit::softpaint;

constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1000;
constexpr std::uint32_t kAtlas = 512;
constexpr std::uint64_t kAtlasId = 1;
constexpr int kLines = 150;
constexpr int kColumns = 80;
constexpr float kGlyphW = 8.0f;
constexpr float kGlyphH = 14.0f;
// Less than half of kGlyphH, so neighbouring lines overlap and many pixels are covered more than
// once; it also lets all 150 lines fit, the last one reaching from 978.5 to 992.5 of the 1000
// pixels.
constexpr float kLineH = 6.5f;
constexpr std::uint8_t kBackground[4] = {12, 12, 12, 255};

Vertex v(float x, float y, float u, float t, std::uint8_t grey, std::uint8_t a) {
    return Vertex{x, y, u, t, {grey, grey, grey, a}};
}

void add_quad(Mesh& m, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
              std::uint8_t grey, std::uint8_t a) {
    // Read before the corners are appended, since the indices count from the quad's first vertex:
    // the second quad of a mesh gets base 4 and the indices 4, 5, 6, 4, 6, 7, two triangles
    // sharing the diagonal from (x0, y0) to (x1, y1).
    const auto base = static_cast<std::uint32_t>(m.vertices.size());
    m.vertices.push_back(v(x0, y0, u0, v0, grey, a));
    m.vertices.push_back(v(x1, y0, u1, v0, grey, a));
    m.vertices.push_back(v(x1, y1, u1, v1, grey, a));
    m.vertices.push_back(v(x0, y1, u0, v1, grey, a));
    for (std::uint32_t i : {0U, 1U, 2U, 0U, 2U, 3U}) m.indices.push_back(base + i);
}

std::vector<Mesh> frame() {
    std::vector<Mesh> meshes;
    Mesh panels;
    panels.texture = 0;
    panels.clip_max_x = kWidth;
    panels.clip_max_y = kHeight;
    const float rects[7][4] = {{0, 0, 1600, 42},      {0, 952, 1600, 1000},  {0, 42, 260, 952},
                               {1282, 42, 1552, 952}, {1552, 42, 1600, 952}, {260, 42, 1282, 952},
                               {300, 80, 1240, 900}};
    for (const auto& r : rects) add_quad(panels, r[0], r[1], r[2], r[3], 0, 0, 0, 0, 30, 255);
    meshes.push_back(std::move(panels));
    Mesh text;
    text.texture = kAtlasId;
    text.clip_max_x = kWidth;
    text.clip_max_y = kHeight;
    for (int line = 0; line < kLines; ++line) {
        for (int c = 0; c < kColumns; ++c) {
            const float x = 20.0f + static_cast<float>(c) * (kGlyphW + 11.0f);
            const float y = 10.0f + static_cast<float>(line) * kLineH;
            // The remainders by 60 and 30 keep each quad's far edge inside the atlas: u ends at
            // 59/64 + 8/512 = 0.9375 at most, t at 27/32 + 14/512, about 0.87. A quad spans 8 × 14
            // texels, one per pixel.
            const float u = static_cast<float>((c * 7) % 60) / 64.0f;
            const float t = static_cast<float>((line * 3) % 30) / 32.0f;
            add_quad(text, x, y, x + kGlyphW, y + kGlyphH, u, t, u + 8.0f / kAtlas, t + 14.0f / kAtlas, 230,
                     (c % 2) == 0 ? 255 : 128);
        }
    }
    meshes.push_back(std::move(text));
    return meshes;
}

void BM_PaintInterfaceFrame(benchmark::State& state) {
    auto atlas =
        std::make_shared<Image>(Image{kAtlas, kAtlas, std::vector<std::uint8_t>(kAtlas * kAtlas * 4)});
    for (std::size_t i = 0; i < atlas->rgba.size(); i += 4) {
        // 37 is odd, so 256 texels in a row take each coverage value once; texel 7, for example,
        // gets 259 % 256 = 3.
        const auto a = static_cast<std::uint8_t>((i / 4 * 37) % 256);
        atlas->rgba[i] = atlas->rgba[i + 1] = atlas->rgba[i + 2] = a;  // white glyph coverage, premultiplied
        atlas->rgba[i + 3] = a;
    }
    TextureStore store;
    // Done once before the timed loop, so filling the atlas stays out of the figures; the id has
    // to match the text mesh's texture.
    store.apply({{{kAtlasId, ImageDelta{std::nullopt, atlas, Filter::Linear, Filter::Linear}}}, {}});
    const std::vector<Mesh> meshes = frame();
    vm::bench::Laps laps(state, "PaintInterfaceFrame");
    for (auto _ : state) {
        laps.next();
        // Each pass gets its own image and releases it at the end of the loop body, so that cost
        // counts toward the time.
        const Image im = paint(meshes, store, kWidth, kHeight, 1.0f, kBackground).value();
        benchmark::DoNotOptimize(im.rgba.data());
    }
    laps.done();
    state.counters["workers"] = workers_for(kHeight, vm::base::usable_cores());
}
// The processor time covers the whole process, worker threads included, while wall time decides
// how many iterations fill the two seconds.
BENCHMARK(BM_PaintInterfaceFrame)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace
BENCHMARK_MAIN();
