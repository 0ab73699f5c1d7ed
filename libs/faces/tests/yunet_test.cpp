#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <faces/yunet.hpp>
#include <functional>
#include <onnx_writer.hpp>
#include <string>
#include <utility>
#include <vector>

#include "plain_letterbox.hpp"
#include "resample.hpp"
#include "suppress.hpp"

namespace vm::faces::yunet {
namespace {

using namespace vm::onnx_test;

constexpr int kStrides[] = {8, 16, 32};

struct CraftOptions {
    std::vector<Dim> input{std::int64_t{1}, std::int64_t{3}, std::int64_t{64}, std::int64_t{64}};
    std::string leave_out;   // an output not to declare
    int firing_stride = 32;  // the only stride whose class head sees the picture
    std::vector<float> box_bias{0.5F, 0.5F, 0.0F, 0.0F};
};

// A YuNet-shaped network with crafted weights: every head is one convolution of kernel and stride s
// over the input. The class head of the firing stride is the mean red (plane 2) of its cell over 255,
// objectness is 1, boxes and landmarks are their biases, so a red cell yields a face of score
// sqrt(mean red / 255) at a known place.
std::vector<std::uint8_t> crafted(const CraftOptions& o = {}) {
    GraphParts g;
    g.inputs = {value_info("x", kFloat, o.input)};
    for (const int s : kStrides) {
        const struct {
            const char* name;
            int k;
        } heads[] = {{"cls", 1}, {"obj", 1}, {"bbox", 4}, {"kps", 10}};
        for (const auto& h : heads) {
            const std::string id = std::string(h.name) + "_" + std::to_string(s);
            std::vector<float> w(static_cast<std::size_t>(h.k) * 3 * s * s, 0.0F);
            std::vector<float> b(static_cast<std::size_t>(h.k), 0.0F);
            if (std::string_view(h.name) == "cls" && s == o.firing_stride)
                for (int i = 0; i < s * s; ++i)
                    w[static_cast<std::size_t>(2 * s * s + i)] = 1.0F / (255.0F * s * s);
            if (std::string_view(h.name) == "obj") b[0] = 1.0F;
            if (std::string_view(h.name) == "bbox") b = o.box_bias;
            if (std::string_view(h.name) == "kps")
                for (int j = 0; j < 5; ++j) b[2 * j] = 0.1F * j, b[2 * j + 1] = 0.2F * j;
            g.initializers.push_back(float_tensor("w_" + id, {h.k, 3, s, s}, w));
            g.initializers.push_back(float_tensor("b_" + id, {h.k}, b));
            g.initializers.push_back(int64_tensor("shape_" + id, {3}, {1, -1, h.k}));
            g.nodes.push_back(node("Conv", {"x", "w_" + id, "b_" + id}, {"c_" + id},
                                   {attr_ints("kernel_shape", {s, s}), attr_ints("strides", {s, s})}));
            g.nodes.push_back(node("Transpose", {"c_" + id}, {"t_" + id}, {attr_ints("perm", {0, 2, 3, 1})}));
            g.nodes.push_back(node("Reshape", {"t_" + id, "shape_" + id}, {id}));
            if (id != o.leave_out) g.outputs.push_back(value_info(id, kFloat, {}));
        }
    }
    return model(vm::onnx_test::graph(g)).to_bytes();
}

// An RGB picture, black but for a red rectangle.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, std::uint32_t x0, std::uint32_t y0,
                                  std::uint32_t x1, std::uint32_t y1, std::uint8_t red = 255) {
    std::vector<std::uint8_t> p(std::size_t{w} * h * 3, 0);
    for (std::uint32_t y = y0; y < y1; ++y)
        for (std::uint32_t x = x0; x < x1; ++x) p[(std::size_t{y} * w + x) * 3] = red;
    return p;
}

Detector make(const CraftOptions& o = {}) {
    auto d = Detector::create(crafted(o));
    EXPECT_TRUE(d) << (d ? "" : d.error().text());
    return std::move(*d);
}

void expect_face(const Face& f, std::array<float, 4> bbox, float x_unit, float y_unit) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(f.bbox[k], bbox[k], 1e-6F) << k;
    for (int j = 0; j < 5; ++j) {
        EXPECT_NEAR(f.landmarks[2 * j], (0.1F * j) * x_unit + bbox[0], 1e-6F) << j;
        EXPECT_NEAR(f.landmarks[2 * j + 1], (0.2F * j) * y_unit + bbox[1], 1e-6F) << j;
    }
}

TEST(Detector, SquarePictureIsFedUnresampled) {
    std::vector<std::uint8_t> p(64 * 64 * 3);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 % 251);
    const Letterbox box = letterbox(p, 64, 64, 64);
    EXPECT_EQ(box.scale, 1.0F);
    for (std::size_t px = 0; px < 64 * 64; ++px)
        for (std::size_t c = 0; c < 3; ++c)
            ASSERT_EQ(box.planes[(2 - c) * 64 * 64 + px], p[px * 3 + c]) << px;

    // A red cell of stride 32 (column 0, row 1) gives one face, in fractions of 64.
    const Detector d = make();
    const auto faces = d.detect(picture(64, 64, 0, 32, 32, 64), 64, 64);
    ASSERT_TRUE(faces) << faces.error().text();
    ASSERT_EQ(faces->size(), 1U);
    EXPECT_EQ((*faces)[0].score, 1.0F);
    expect_face((*faces)[0], {0.0F, 0.5F, 0.5F, 1.0F}, 0.5F, 0.5F);
}

TEST(Detector, WidePictureIsLetterboxedAtTheTop) {
    // 128 × 64 into 64: scale 0.5, the picture fills the upper half, the lower half stays 0.
    std::vector<std::uint8_t> p(128 * 64 * 3);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i % 200);
    const Letterbox box = letterbox(p, 128, 64, 64);
    EXPECT_EQ(box.scale, 0.5F);
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < 64; ++y)
            for (std::size_t x = 0; x < 64; ++x) {
                const float v = box.planes[(2 - c) * 64 * 64 + y * 64 + x];
                if (y >= 32) {
                    ASSERT_EQ(v, 0.0F);
                } else {
                    float mean = 0.0F;  // the 2 × 2 area average
                    for (std::size_t dy = 0; dy < 2; ++dy)
                        for (std::size_t dx = 0; dx < 2; ++dx)
                            mean += p[((2 * y + dy) * 128 + 2 * x + dx) * 3 + c];
                    ASSERT_NEAR(v, mean / 4.0F, 1e-3F) << x << "," << y;
                }
            }

    // The red left half of the picture is the first stride-32 cell: a face in fractions of 128 and 64.
    const Detector d = make();
    const auto faces = d.detect(picture(128, 64, 0, 0, 64, 64), 128, 64);
    ASSERT_TRUE(faces) << faces.error().text();
    ASSERT_EQ(faces->size(), 1U);
    expect_face((*faces)[0], {0.0F, 0.0F, 0.5F, 1.0F}, 0.5F, 1.0F);
}

TEST(Detector, LetterboxGivesThePlainTwoPassValues) {
    // Shrinking by whole, odd and near-1 ratios, enlarging, the unresampled square, single rows and
    // columns, sides that are no multiple of the vector widths; shrinking by 6.25 (a 12-megapixel
    // picture's ratio) and by 45, whose runs are too long for the byte permutes.
    struct Case {
        std::uint32_t w, h, side;
    };
    const Case cases[] = {{64, 64, 64}, {1000, 750, 64}, {1283, 961, 160}, {203, 117, 64},  {37, 23, 64},
                          {1, 300, 64}, {300, 1, 64},    {1, 1, 64},       {129, 130, 128}, {90, 500, 96},
                          {65, 17, 64}, {17, 65, 64},    {1000, 750, 160}, {2900, 40, 64}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> p(std::size_t{c.w} * c.h * 3);
        for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 24);
        const auto want = plain::letterbox(p, c.w, c.h, c.side);
        // The detector's letterbox, and the eight-row and portable loops on the same tensor.
        const auto f = plain::fit(c.w, c.h, c.side);
        const std::size_t plane = std::size_t{c.side} * c.side;
        const auto run = [&](Kernels kernels) {
            std::vector<float> out(3 * plane, 0.0F);
            resample(p, c.w, c.h, f.across, f.down, {&out[2 * plane], &out[plane], &out[0], c.side}, kernels);
            return out;
        };
        const std::pair<const char*, std::vector<float>> results[] = {
            {"letterbox", letterbox(p, c.w, c.h, c.side).planes},
            {"eights", run(Kernels::Eights)},
            {"portable", run(Kernels::Portable)}};
        for (const auto& [name, got] : results) {
            ASSERT_EQ(got.size(), want.size());
            const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
            EXPECT_TRUE(diff.first == got.end())
                << name << " " << c.w << " x " << c.h << " into " << c.side << ": value "
                << diff.first - got.begin() << " is " << *diff.first << ", not " << *diff.second;
        }
    }
}

TEST(Detector, ThresholdsAreSanitised) {
    const Detector d = make();
    // Mean red 92 scores sqrt(92 / 255) = 0.6006, red 91 scores 0.5974 (the default threshold is 0.6).
    const auto above = picture(64, 64, 0, 0, 32, 32, 92), below = picture(64, 64, 0, 0, 32, 32, 91);
    struct Case {
        const std::vector<std::uint8_t>* pixels;
        float score;
        std::size_t faces;
    };
    const auto full = picture(64, 64, 0, 0, 32, 32, 255);
    const Case cases[] = {
        {&above, std::nanf(""), 1},
        {&below, std::nanf(""), 0},
        {&above, INFINITY, 1},
        {&full, 1.5F, 1},
        {&above, 1.5F, 0},
        // Threshold 0: every cell of the three grids (64 + 16 + 4) is a face; none overlaps another by 0.3.
        {&below, -2.0F, 84},
    };
    for (const auto& c : cases) {
        DetectOptions o;
        o.score = c.score;
        const auto faces = d.detect(*c.pixels, 64, 64, o);
        ASSERT_TRUE(faces);
        EXPECT_EQ(faces->size(), c.faces) << c.score;
    }
    DetectOptions none;
    none.max_faces = 0;
    EXPECT_TRUE(d.detect(full, 64, 64, none)->empty());
}

TEST(Detector, SuppressionKeepsEqualOverlapAndDropsEmptyBoxes) {
    // Boxes twice the cell: neighbours overlap by a third (IoU 1/3 for side-by-side cells).
    CraftOptions o;
    o.box_bias = {0.5F, 0.5F, std::log(2.0F), 0.0F};
    const Detector d = make(o);
    const auto p = picture(64, 64, 0, 0, 64, 32);  // both cells of the top row
    DetectOptions opt;
    opt.nms_iou = 1.0F / 3.0F;
    const auto faces = d.detect(p, 64, 64, opt);
    ASSERT_TRUE(faces);
    // The boxes are clamped: -16..48 becomes 0..48 and 16..80 becomes 16..64, so their overlap is
    // 32 / 64 = 0.5 exactly: above 1/3 the second is dropped, at 0.5 both stay.
    EXPECT_EQ(faces->size(), 1U);
    opt.nms_iou = 0.5F;
    EXPECT_EQ(d.detect(p, 64, 64, opt)->size(), 2U);
    // Equal scores keep the lower cell first.
    EXPECT_NEAR((*d.detect(p, 64, 64, opt))[0].bbox[0], 0.0F, 1e-6F);

    CraftOptions flat;
    flat.box_bias = {0.5F, 0.5F, -10.0F, 0.0F};  // width e^-10 · 32 / 64: below 0.0001
    EXPECT_TRUE(make(flat).detect(p, 64, 64)->empty());
}

// The greedy walk as written out: clamp, drop thin boxes, drop what overlaps a kept box too much.
std::vector<Face> plain_suppress(std::vector<Face> candidates, std::size_t max_faces, float nms_iou) {
    std::vector<Face> kept;
    for (Face& f : candidates) {
        if (kept.size() == max_faces) break;
        for (float& v : f.bbox) v = std::clamp(v, 0.0F, 1.0F);
        const float w = f.bbox[2] - f.bbox[0], h = f.bbox[3] - f.bbox[1];
        if (!(w > 0.0001F) || !(h > 0.0001F)) continue;
        bool skip = false;
        for (const Face& k : kept) {
            const float iw = std::max(0.0F, std::min(k.bbox[2], f.bbox[2]) - std::max(k.bbox[0], f.bbox[0]));
            const float ih = std::max(0.0F, std::min(k.bbox[3], f.bbox[3]) - std::max(k.bbox[1], f.bbox[1]));
            const float inter = iw * ih;
            const float uni = (k.bbox[2] - k.bbox[0]) * (k.bbox[3] - k.bbox[1]) + w * h - inter;
            if ((uni > 0.0F ? inter / uni : 0.0F) > nms_iou) {
                skip = true;
                break;
            }
        }
        if (!skip) kept.push_back(f);
    }
    return kept;
}

TEST(Detector, SuppressionOfManyBoxesKeepsWhatTheGreedyWalkKeeps) {
    // 3,000 boxes of all sizes, some reaching outside the picture, some thin or empty, a few NaN.
    std::vector<Face> candidates(3000);
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1664525U + 1013904223U;
        return static_cast<float>(seed >> 8) / static_cast<float>(1U << 24);
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Face& f = candidates[i];
        const float x = next() * 1.2F - 0.1F, y = next() * 1.2F - 0.1F;
        const float size = i % 7 == 0 ? 0.00005F : next() * next() * 0.4F;
        f.bbox = {x, y, x + size * (0.5F + next()), y + size * (0.5F + next())};
        if (i % 401 == 0) f.bbox[i % 4] = std::nanf("");
        f.score = 1.0F - static_cast<float>(i) / 4000.0F;
        f.landmarks[0] = next();
    }
    const struct {
        std::size_t max_faces;
        float nms_iou;
    } cases[] = {{kMaxFaces, 0.3F}, {kMaxFaces, 0.0F}, {kMaxFaces, 0.7F}, {kMaxFaces, 1.0F}, {37, 0.3F}};
    for (const auto& c : cases) {
        const auto want = plain_suppress(candidates, c.max_faces, c.nms_iou);
        EXPECT_GT(want.size(), 20U);
        EXPECT_EQ(suppress(candidates, c.max_faces, c.nms_iou), want) << c.max_faces << " " << c.nms_iou;
    }
}

TEST(Detector, BadPicturesAndModels) {
    const Detector d = make();
    const auto p = picture(64, 64, 0, 0, 1, 1);
    struct Case {
        std::uint32_t w, h;
        std::size_t bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {0, 64, 0, "a 0 × 64 picture cannot be searched"},
        {65537, 1, 65537 * 3, "a 65537 × 1 picture cannot be searched"},
        {64, 64, 64 * 64 * 3 - 1, "the pixel data does not match the picture's size"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(c.bytes);
        const auto r = d.detect(bytes, c.w, c.h);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, DetectError::Kind::Picture);
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_TRUE(d.detect(p, 64, 64));  // the detector stays usable

    CraftOptions missing;
    missing.leave_out = "kps_32";
    const auto m = Detector::create(crafted(missing));
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), "the detector model is not usable: the model has no output `kps_32`");

    for (const auto& dims :
         {std::vector<Dim>{std::int64_t{1}, std::int64_t{3}, std::int64_t{640}, std::int64_t{480}},
          std::vector<Dim>{std::int64_t{1}, std::int64_t{3}, std::int64_t{100}, std::int64_t{100}},
          std::vector<Dim>{std::int64_t{1}, std::int64_t{3}, std::string("N"), std::string("N")}}) {
        CraftOptions o;
        o.input = dims;
        const auto r = Detector::create(crafted(o));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(),
                  "the detector model is not usable: the model's input is not a fixed square image [1, 3, N, "
                  "N] with "
                  "N a multiple of 32");
    }
    const std::vector<std::uint8_t> junk{1, 2, 3};
    const auto j = Detector::create(junk);
    ASSERT_FALSE(j);
    EXPECT_TRUE(j.error().text().starts_with("the detector model is not usable: not an ONNX model: "))
        << j.error().text();
}

}  // namespace
}  // namespace vm::faces::yunet
