#include <gtest/gtest.h>

#include <array>
#include <base/log.hpp>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <ui/kit/softpaint.hpp>
#include <vector>

namespace vm::ui::kit::softpaint {
namespace {

constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
const std::unordered_map<std::uint64_t, CpuTexture> kNoOutside;

Vertex vert(float x, float y, std::array<std::uint8_t, 4> c, float u = 0.0f, float v = 0.0f) {
    Vertex out{x, y, u, v, {}};
    for (int i = 0; i < 4; ++i) out.rgba[i] = c[static_cast<std::size_t>(i)];
    return out;
}

Mesh quad(float x0, float y0, float x1, float y1, std::array<std::uint8_t, 4> c,
          std::vector<std::uint32_t> idx, std::uint64_t texture = 0) {
    Mesh m;
    m.vertices = {vert(x0, y0, c, 0, 0), vert(x1, y0, c, 1, 0), vert(x1, y1, c, 1, 1), vert(x0, y1, c, 0, 1)};
    m.indices = std::move(idx);
    m.texture = texture;
    m.clip_max_x = m.clip_max_y = 1000.0f;
    return m;
}

std::array<std::uint8_t, 4> px(const Image& im, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = im.rgba.data() + (static_cast<std::size_t>(y) * im.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The pixels that differ from the background, as "x,y" in row order.
std::string changed(const Image& im) {
    std::string out;
    for (std::uint32_t y = 0; y < im.height; ++y)
        for (std::uint32_t x = 0; x < im.width; ++x)
            if (px(im, x, y) != std::array<std::uint8_t, 4>{0, 0, 0, 255})
                out += (out.empty() ? "" : " ") + std::to_string(x) + "," + std::to_string(y);
    return out;
}

TEST(SoftPaint, CoverageTable) {
    const std::array<std::uint8_t, 4> half{128, 0, 0, 128};
    struct Row {
        const char* what;
        std::vector<Mesh> meshes;
        float density;
        std::string covered;
    };
    Mesh clipped = quad(0, 0, 2, 2, half, {0, 1, 2, 0, 2, 3});
    clipped.clip_min_x = 1.0f;  // the clip keeps column 1 only
    Mesh outside = quad(0, 0, 2, 2, half, {0, 1, 2, 0, 2, 3});
    outside.clip_min_x = 5.0f;
    outside.clip_max_x = 9.0f;
    const Row rows[] = {
        {"diagonal split", {quad(1, 1, 3, 3, half, {0, 1, 2, 0, 2, 3})}, 1.0f, "1,1 2,1 1,2 2,2"},
        {"other winding", {quad(1, 1, 3, 3, half, {0, 2, 1, 0, 3, 2})}, 1.0f, "1,1 2,1 1,2 2,2"},
        // Centres on the left and bottom edges are in, on the right and top edges out, as the window's
        // rasterizer decides them.
        {"bottom-left rule",
         {quad(0.5f, 0.5f, 2.5f, 2.5f, half, {0, 1, 2, 0, 2, 3})},
         1.0f,
         "0,1 1,1 0,2 1,2"},
        // Corners a millionth of a pixel off a centre are snapped onto it (1/256 pixel), so the same rule
        // holds.
        {"snapped corners",
         {quad(0.500001f, 0.500001f, 2.5f, 2.5f, half, {0, 1, 2, 0, 2, 3})},
         1.0f,
         "0,1 1,1 0,2 1,2"},
        {"five indices", {quad(0, 0, 2, 2, half, {0, 1, 2, 0, 2})}, 1.0f, "0,0 1,0 1,1"},
        {"density 2", {quad(0, 0, 1, 1, half, {0, 1, 2, 0, 2, 3})}, 2.0f, "0,0 1,0 0,1 1,1"},
        {"clip", {clipped}, 1.0f, "1,0 1,1"},
        {"clip outside", {outside}, 1.0f, ""},
        {"index out of range", {quad(0, 0, 2, 2, half, {0, 1, 7, 0, 2, 3})}, 1.0f, "0,1"},
        {"zero area", {quad(0, 0, 0, 2, half, {0, 1, 2, 0, 2, 3})}, 1.0f, ""},
    };
    for (const Row& r : rows) {
        const TextureStore none;
        const Image im = paint(r.meshes, none, 4, 4, r.density, kBlack).value();
        ASSERT_EQ(im.width, 4U) << r.what;
        EXPECT_EQ(changed(im), r.covered) << r.what;
        // Every covered pixel was blended once: half red over opaque black (twice would give 192).
        for (std::uint32_t y = 0; y < 4; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                if (px(im, x, y)[0] == 0) continue;
                EXPECT_EQ(px(im, x, y), (std::array<std::uint8_t, 4>{128, 0, 0, 255})) << r.what << x << y;
            }
        }
    }
}

TEST(SoftPaint, TexturesAndSampling) {
    // Two texels, red then blue, premultiplied and opaque.
    auto strip = std::make_shared<Image>(Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 255}});
    TextureStore store;
    store.apply({{{7, ImageDelta{std::nullopt, strip, Filter::Linear, Filter::Linear}}}, {}});
    const std::array<std::uint8_t, 4> white{255, 255, 255, 255};
    const Image linear =
        paint(std::vector{quad(0, 0, 8, 1, white, {0, 1, 2, 0, 2, 3}, 7)}, store, 8, 1, 1.0f, kBlack).value();
    // The edge texels repeat at the borders instead of blending with black; the middle blends.
    EXPECT_EQ(px(linear, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(linear, 7, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(px(linear, 3, 0)[0], 159);  // u 7/16: x = 0.375, between red and blue
    EXPECT_EQ(px(linear, 3, 0)[2], 96);

    store.apply({{{8, ImageDelta{std::nullopt, strip, Filter::Nearest, Filter::Nearest}}}, {}});
    const Image nearest =
        paint(std::vector{quad(0, 0, 8, 1, white, {0, 1, 2, 0, 2, 3}, 8)}, store, 8, 1, 1.0f, kBlack).value();
    EXPECT_EQ(px(nearest, 3, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(px(nearest, 4, 0), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));

    // An unknown texture draws the vertex colours alone.
    const Image unknown = paint(std::vector{quad(0, 0, 8, 1, {0, 200, 0, 255}, {0, 1, 2, 0, 2, 3}, 99)},
                                store, 8, 1, 1.0f, kBlack)
                              .value();
    EXPECT_EQ(px(unknown, 3, 0), (std::array<std::uint8_t, 4>{0, 200, 0, 255}));
}

TEST(SoftPaint, TextureStoreKeepsAFreedTextureForItsFrame) {
    auto a = std::make_shared<Image>(Image{2, 2, std::vector<std::uint8_t>(16, 10)});
    auto patch = std::make_shared<Image>(Image{3, 1, std::vector<std::uint8_t>(12, 99)});
    TextureStore store;
    store.apply({{{1, ImageDelta{std::nullopt, a, Filter::Linear, Filter::Linear}}}, {}});
    // A patch cut to the texture's width goes into a private copy; the shared image is untouched.
    store.apply({{{1, ImageDelta{std::pair{1U, 1U}, patch, Filter::Nearest, Filter::Nearest}},
                  {2, ImageDelta{std::pair{0U, 0U}, patch, Filter::Nearest, Filter::Nearest}}},
                 {1}});
    ASSERT_NE(store.texture(1), nullptr) << "freed this frame, still drawable";
    EXPECT_EQ(store.texture(2), nullptr) << "a patch for an unknown texture is ignored";
    const Image& now = *store.texture(1)->image;
    EXPECT_EQ(now.rgba,
              (std::vector<std::uint8_t>{10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 99, 99, 99, 99}));
    EXPECT_EQ(a->rgba, std::vector<std::uint8_t>(16, 10));
    EXPECT_EQ(store.texture(1)->magnify, Filter::Nearest);
    store.apply({});
    EXPECT_EQ(store.texture(1), nullptr);
    const std::unordered_map<std::uint64_t, CpuTexture> outside{{1, CpuTexture{a}}};
    EXPECT_EQ(Layered(outside, store).texture(1)->image, a);
}

TEST(SoftPaint, SizesAndWorkers) {
    const TextureStore none;
    const std::vector<Mesh> nothing;
    struct Row {
        std::uint32_t w, h;
        float d;
        bool painted;
    };
    for (const Row& r : {Row{16385, 1, 1, false}, Row{1, 0, 1, false}, Row{4, 4, 0, false},
                         Row{8000, 8001, 1, false}, Row{1, 1, 1, true}, Row{16384, 1, 1, true}}) {
        const Image im = paint(nothing, none, r.w, r.h, r.d, kBlack).value();
        EXPECT_EQ(im.width != 0, r.painted) << r.w << "x" << r.h << " at " << r.d;
    }
    EXPECT_EQ(workers_for(1, 8), 1U);
    EXPECT_EQ(workers_for(100, 8), 4U);  // four bands of 32 rows
    EXPECT_EQ(workers_for(1000, 8), 8U);
    EXPECT_EQ(workers_for(1000, 64), 16U);
    EXPECT_EQ(workers_for(1000, 0), 1U);

    // 100 rows over four workers paint the same picture as one row at a time: a quad over every band, one
    // drawn over it that starts at a band's first row (31.5 to 64.5 covers rows 32 to 64, a centre on the
    // bottom edge being in) and ends in the first row of the band after, and a triangle with a coordinate
    // that is not a number, which paints nothing.
    Mesh not_a_number = quad(1.0f, 1.0f, 4.0f, 90.0f, {0, 200, 0, 255}, {0, 1, 2});
    not_a_number.vertices[1].y = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Mesh> tall{quad(0.3f, 0.7f, 9.6f, 99.2f, {100, 50, 25, 200}, {0, 1, 2, 0, 2, 3}),
                                 quad(2.0f, 31.5f, 7.0f, 64.5f, {0, 0, 90, 90}, {0, 1, 2, 0, 2, 3}),
                                 not_a_number};
    const Image many = paint(tall, none, 10, 100, 1.0f, kBlack).value();
    EXPECT_NE(px(many, 4, 32), px(many, 4, 31));
    EXPECT_EQ(px(many, 4, 64), px(many, 4, 32));
    EXPECT_NE(px(many, 4, 65), px(many, 4, 64));
    EXPECT_EQ(px(many, 4, 65), px(many, 4, 31));
    Image bands{10, 100, {}};
    for (std::uint32_t y = 0; y < 100; y += 1) {
        std::vector<Mesh> row = tall;
        for (Mesh& m : row) {
            m.clip_min_y = static_cast<float>(y);
            m.clip_max_y = static_cast<float>(y + 1);
        }
        const Image one = paint(row, none, 10, 100, 1.0f, kBlack).value();
        bands.rgba.insert(bands.rgba.end(), one.rgba.begin() + y * 40, one.rgba.begin() + (y + 1) * 40);
    }
    EXPECT_EQ(many.rgba, bands.rgba);
}

// A large flat translucent triangle blends every pixel as a small one does: 160 x 96 pixels (a band of 32
// rows of it is large) of each alpha over a background of many byte values (a gradient quad, opaque),
// against the same area painted as 8 x 8 tiles, which are blended pixel by pixel. Also a thin triangle whose
// covered run of each row lies inside its bounding box, with pixels on both sides of it.
TEST(SoftPaint, LargeTranslucentAreasBlendAsSmallOnes) {
    const TextureStore none;
    constexpr float kWide = 160.0f;
    constexpr float kHigh = 96.0f;
    constexpr float kTile = 8.0f;
    Mesh ground = quad(0, 0, kWide, kHigh, {0, 0, 0, 255}, {0, 1, 2, 0, 2, 3});
    ground.vertices[1] = vert(kWide, 0, {255, 0, 128, 255});
    ground.vertices[2] = vert(kWide, kHigh, {255, 255, 0, 255});
    ground.vertices[3] = vert(0, kHigh, {0, 255, 255, 255});
    for (const std::uint8_t alpha : {1, 77, 128, 254}) {
        const std::array<std::uint8_t, 4> colour{40, 90, static_cast<std::uint8_t>(alpha / 2), alpha};
        // One colour and one texture place at every corner, as the interface's untextured shapes have.
        const auto flat = [&](float x0, float y0, float x1, float y1) {
            Mesh m = quad(x0, y0, x1, y1, colour, {0, 1, 2, 0, 2, 3});
            for (Vertex& v : m.vertices) v.u = v.v = 0.0f;
            return m;
        };
        const std::vector<Mesh> whole{ground, flat(0, 0, kWide, kHigh)};
        std::vector<Mesh> tiled{ground};
        for (float y = 0; y < kHigh; y += kTile)
            for (float x = 0; x < kWide; x += kTile) tiled.push_back(flat(x, y, x + kTile, y + kTile));
        const auto w = static_cast<std::uint32_t>(kWide), h = static_cast<std::uint32_t>(kHigh);
        EXPECT_EQ(paint(whole, none, w, h, 1.0f, kBlack).value().rgba,
                  paint(tiled, none, w, h, 1.0f, kBlack).value().rgba)
            << "alpha " << int(alpha);
    }
    // The thin triangle painted whole, and column by column through clips one pixel wide.
    Mesh thin = quad(0, 0, 1, 1, {200, 0, 0, 255}, {0, 1, 2});
    thin.vertices = {vert(1.5f, 0.0f, {200, 0, 0, 255}), vert(30.0f, 4.0f, {0, 200, 0, 255}),
                     vert(3.5f, 4.0f, {0, 0, 200, 255})};
    const Image whole = paint(std::vector{thin}, none, 32, 4, 1.0f, kBlack).value();
    Image columns{32, 4, std::vector<std::uint8_t>(32 * 4 * 4)};
    for (std::uint32_t x = 0; x < 32; ++x) {
        Mesh one = thin;
        one.clip_min_x = static_cast<float>(x);
        one.clip_max_x = static_cast<float>(x + 1);
        const Image column = paint(std::vector{one}, none, 32, 4, 1.0f, kBlack).value();
        for (std::uint32_t y = 0; y < 4; ++y)
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t at = (static_cast<std::size_t>(y) * 32 + x) * 4 + c;
                columns.rgba[at] = column.rgba[at];
            }
    }
    EXPECT_EQ(whole.rgba, columns.rgba);
    EXPECT_NE(px(whole, 3, 2), px(whole, 0, 2));   // covered
    EXPECT_EQ(px(whole, 31, 2), px(whole, 0, 2));  // and not, on both sides of the run
}

// A fault in one band, on a worker or on the calling thread, is logged and is the painting's error;
// the next painting is whole.
TEST(SoftPaint, AFaultInABandIsThePaintingsError) {
    std::mutex mutex;
    std::vector<std::string> logged;
    base::log::set_sink({[](base::log::Level, std::string_view) { return true; },
                         [&](base::log::Level level, std::string_view target, std::string_view message) {
                             if (level != base::log::Level::Error || target != "velmora_ui") return;
                             const std::lock_guard lock(mutex);
                             logged.emplace_back(message);
                         }});
    struct Restore {
        ~Restore() {
            detail::set_before_band({});
            base::log::set_sink({});
        }
    } restore;
    const TextureStore none;
    struct Row {
        std::uint32_t height, faulty_row;
    };
    for (const Row& r : {Row{100, 64}, Row{1, 0}}) {
        const std::vector<Mesh> meshes{
            quad(0, 0, 10, static_cast<float>(r.height), {9, 9, 9, 255}, {0, 1, 2, 0, 2, 3})};
        detail::set_before_band([&](std::uint32_t row) {
            if (row == r.faulty_row) throw std::runtime_error("band " + std::to_string(row) + " broke");
        });
        const std::string message = "band " + std::to_string(r.faulty_row) + " broke";
        const auto faulted = paint(meshes, none, 10, r.height, 1.0f, kBlack);
        ASSERT_FALSE(faulted) << r.height;
        EXPECT_EQ(faulted.error(), message);
        {
            const std::lock_guard lock(mutex);
            EXPECT_EQ(logged, std::vector<std::string>{"painting a picture failed: " + message});
            logged.clear();
        }
        detail::set_before_band({});
        const auto whole = paint(meshes, none, 10, r.height, 1.0f, kBlack);
        ASSERT_TRUE(whole);
        EXPECT_EQ(px(*whole, 9, r.height - 1), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));
    }
}

}  // namespace
}  // namespace vm::ui::kit::softpaint
