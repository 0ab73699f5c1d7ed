/*
 * Finds faces in a picture of three bytes per pixel with an ONNX detector, giving scores, boxes
 * and landmarks as fractions of the picture's width and height. Detector::create checks the
 * model's input and output shapes once. detect then letterboxes the picture into the square input,
 * runs the network, decodes the grid cells of each stride, sorts the candidates by score and lets
 * suppress drop the overlapping ones. The scale that letterbox picks ties both ends together:
 * decoding divides by it to return to picture coordinates.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <faces/network.hpp>
#include <faces/shape.hpp>
#include <faces/taps.hpp>
#include <faces/yunet.hpp>
#include <limits>

#include "buffers.hpp"
#include "resample.hpp"
#include "suppress.hpp"

namespace vm::faces::yunet {

namespace {

constexpr std::uint64_t kMinSide = 64;
constexpr std::uint64_t kMaxSide = 4096;
constexpr std::uint64_t kSideStep = 32;
constexpr std::size_t kChannels = 3;
constexpr std::array<std::uint32_t, 3> kStrides{8, 16, 32};
constexpr std::size_t kPoints = 5;
// Limits the exponent of a box size: exp(10) is about 22026, so even an extreme or infinite
// prediction gives a finite side.
constexpr float kMaxLogSize = 10.0F;

struct Head {
    std::string_view prefix;
    std::uint64_t per_cell;
};
// The order matters, because detect reads the heads by position. The ten values of `kps` are five
// points of x and y.
constexpr std::array<Head, 4> kHeads{{{"cls", 1}, {"obj", 1}, {"bbox", 4}, {"kps", 10}}};

vm::unexpected<DetectError> model_error(std::string message) {
    return vm::unexpected(DetectError{DetectError::Kind::Model, std::move(message)});
}
vm::unexpected<DetectError> picture_error(std::string message) {
    return vm::unexpected(DetectError{DetectError::Kind::Picture, std::move(message)});
}

std::string head_name(const Head& h, std::uint32_t stride) {
    return fmt::format("{}_{}", h.prefix, stride);
}

// Rounded half away from zero; negative gives 0, then at least 1 and at most `side`.
std::uint32_t resized(std::uint32_t length, float scale, std::uint32_t side) {
    const float r = std::round(static_cast<float>(length) * scale);
    // Written as a negation so that NaN ends here too. A 4000 × 3 picture on a side of 640 has
    // scale 0.16; its height of 0.48 rounds to 0 and becomes 1, which keeps the divisions in
    // letterbox valid.
    if (!(r >= 1.0F)) return 1;
    if (r >= static_cast<float>(side)) return side;
    return static_cast<std::uint32_t>(r);
}

float clamp01(float v) {
    return std::clamp(v, 0.0F, 1.0F);
}

// Clamping would let NaN through, so a value that is not finite takes the fallback instead.
float sanitised(float v, float fallback) {
    return std::isfinite(v) ? clamp01(v) : fallback;
}

}  // namespace

std::string DetectError::text() const {
    return kind == Kind::Model ? "the detector model is not usable: " + message : message;
}

Result<Detector> Detector::create(std::span<const std::uint8_t> model) {
    auto g = graph::load(model);
    if (!g) return model_error(g.error().message());
    // The output names and input sizes are copied now, because the graph is moved into the network
    // below.
    const std::vector<std::string> outputs = g->outputs;
    std::vector<std::uint64_t> input;
    if (!g->inputs.empty()) input = g->inputs.front().sizes;
    auto built = net::Net::create(std::move(*g));
    if (!built) return model_error(built.error().message());
    // The length test comes first because it guards the indexing. A multiple of 32 divides evenly
    // by all three strides, so the grids cover the whole input.
    const bool square = input.size() == 4 && input[0] == 1 && input[1] == kChannels && input[2] == input[3] &&
                        input[2] >= kMinSide && input[2] <= kMaxSide && input[2] % kSideStep == 0;
    if (!square)
        return model_error(
            "the model's input is not a fixed square image [1, 3, N, N] with N a multiple of 32");
    const std::uint64_t side = input[2];
    auto shapes = net::shape::infer(built->graph(), {1, kChannels, side, side});
    if (!shapes) return model_error(shapes.error().message());
    for (const std::uint32_t stride : kStrides) {
        // A side of 640 has 80 × 80 = 6400 cells at stride 8, so `bbox_8` must hold 25600 values.
        const std::uint64_t cells = (side / stride) * (side / stride);
        for (const Head& h : kHeads) {
            const std::string name = head_name(h, stride);
            const auto at = std::find(outputs.begin(), outputs.end(), name);
            if (at == outputs.end()) return model_error(fmt::format("the model has no output `{}`", name));
            // The shapes are looked up by the output's place in the graph's list of names.
            const auto k = static_cast<std::size_t>(at - outputs.begin());
            const auto count =
                k < shapes->size() ? net::shape::elements((*shapes)[k]) : net::Result<std::uint64_t>{};
            if (k >= shapes->size() || !count || *count != cells * h.per_cell)
                return model_error(fmt::format("the output `{}` has the wrong shape", name));
        }
    }
    return Detector(std::make_shared<const net::Net>(std::move(*built)), static_cast<std::uint32_t>(side));
}

// Fits the picture into the square at the top left with its proportions kept, so mapping back
// needs a scale but no offset. For 1920 × 1080 on a side of 640 the scale is 1/3, the picture
// fills 640 × 360 and rows 360 to 639 are zero. Neither picture side may be 0.
Letterbox letterbox(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                    std::uint32_t side) {
    const auto n = static_cast<float>(side);
    Letterbox out;
    out.scale = std::min(n / static_cast<float>(width), n / static_cast<float>(height));
    const std::uint32_t w = resized(width, out.scale, side), h = resized(height, out.scale, side);
    // The ratio uses the rounded size and not 1 / scale, so that the w outputs span exactly the
    // source's width; the same holds for the height.
    const auto across = taps(static_cast<float>(width) / static_cast<float>(w), width, w);
    const auto down = taps(static_cast<float>(height) / static_cast<float>(h), height, h);

    // The tensor's memory comes from the runtime's keep, where the previous run's input went: a
    // steady caller touches no fresh pages. Only what lies outside the picture is cleared.
    const std::size_t plane = std::size_t{side} * side;
    out.planes = net::buffers::take(kChannels * plane);
    for (std::size_t c = 0; c < kChannels; ++c) {
        float* p = out.planes.data() + c * plane;
        for (std::size_t y = 0; y < h; ++y) std::fill(p + y * side + w, p + (y + 1) * side, 0.0F);
        std::fill(p + std::size_t{h} * side, p + plane, 0.0F);
    }
    float* blue = out.planes.data();
    // The planes are handed over from last to first, which leaves blue in plane 0 of the tensor.
    resample(pixels, width, height, across, down, {blue + 2 * plane, blue + plane, blue, side});
    return out;
}

Result<std::vector<Face>> Detector::detect(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                           std::uint32_t height, const DetectOptions& options) const {
    if (width < 1 || width > kMaxPictureSide || height < 1 || height > kMaxPictureSide)
        return picture_error(fmt::format("a {} × {} picture cannot be searched", width, height));
    // Widened to 64 bits before multiplying, so that the product is not formed in 32.
    if (std::uint64_t{width} * height * kChannels != pixels.size())
        return picture_error("the pixel data does not match the picture's size");
    const std::size_t max_faces = std::min(options.max_faces, kMaxFaces);
    const float min_score = sanitised(options.score, kDefaultScore);
    const float nms_iou = sanitised(options.nms_iou, kDefaultNmsIou);

    // The letterbox's values are weighted sums of bytes, as many as the shape holds. `Net::run` checks
    // its input's size and values, so the tensor is assembled directly: `Tensor::make`'s check would
    // read the 3 × N × N values a second time.
    Letterbox box = letterbox(pixels, width, height, side_);
    auto results = net_->run(net::Tensor{{1, kChannels, side_, side_}, std::move(box.planes)});
    if (!results) return model_error(results.error().message());

    std::vector<Face> candidates;
    for (const std::uint32_t stride : kStrides) {
        std::array<const std::vector<float>*, kHeads.size()> heads{};
        for (std::size_t k = 0; k < kHeads.size(); ++k) {
            const std::string name = head_name(kHeads[k], stride);
            const auto at = std::find_if(results->begin(), results->end(),
                                         [&](const auto& r) { return r.first == name; });
            if (at == results->end()) return model_error(fmt::format("the model has no output `{}`", name));
            // Points into `results`, which has to stay alive and unchanged while the cells are
            // decoded.
            heads[k] = &at->second.data;
        }
        const std::uint64_t c = side_ / stride;
        const std::uint64_t cells = c * c;
        // The decoding below indexes without bounds checks, up to 10 × cells − 1 in `kps`, so the
        // sizes must match first.
        for (std::size_t k = 0; k < kHeads.size(); ++k)
            if (heads[k]->size() != cells * kHeads[k].per_cell)
                return model_error(fmt::format("the outputs for stride {} have the wrong size", stride));
        const auto& cls = *heads[0];
        const auto& obj = *heads[1];
        const auto& bbox = *heads[2];
        const auto& kps = *heads[3];
        const auto s = static_cast<float>(stride);
        for (std::uint64_t i = 0; i < cells; ++i) {
            if (std::isnan(cls[i]) || std::isnan(obj[i])) continue;
            // The geometric mean of the two scores: 0.9 and 0.4 give 0.6.
            const float score = std::sqrt(clamp01(cls[i]) * clamp01(obj[i]));
            if (!(score >= min_score)) continue;
            // Cells run row by row: with side 640 and stride 32, c is 20 and cell 45 is row 2,
            // column 5.
            const auto row = static_cast<float>(i / c), col = static_cast<float>(i % c);
            const float* b = &bbox[4 * i];
            // Centres are offsets in cells and sizes are logarithms of cells: at column 5 and
            // stride 32, an offset of 0.5 gives cx = 176, and a size of 0 gives a width of 32.
            const float cx = (b[0] + col) * s, cy = (b[1] + row) * s;
            const float bw = std::exp(std::clamp(b[2], -kMaxLogSize, kMaxLogSize)) * s;
            const float bh = std::exp(std::clamp(b[3], -kMaxLogSize, kMaxLogSize)) * s;
            Face f;
            f.score = score;
            // With cx = 176, bw = 32, scale 1/3 and width 1920, the left edge is 160 × 3 / 1920 =
            // 0.25. Edges may fall outside 0..1 here; suppress clamps them and drops a box with a
            // NaN edge.
            f.bbox = {(cx - bw / 2.0F) / box.scale / static_cast<float>(width),
                      (cy - bh / 2.0F) / box.scale / static_cast<float>(height),
                      (cx + bw / 2.0F) / box.scale / static_cast<float>(width),
                      (cy + bh / 2.0F) / box.scale / static_cast<float>(height)};
            for (std::size_t j = 0; j < kPoints; ++j) {
                f.landmarks[2 * j] = (kps[10 * i + 2 * j] + col) * s / box.scale / static_cast<float>(width);
                f.landmarks[2 * j + 1] =
                    (kps[10 * i + 2 * j + 1] + row) * s / box.scale / static_cast<float>(height);
            }
            candidates.push_back(f);
        }
    }
    // suppress keeps the first of two overlapping boxes, so the best score must lead. Equal scores
    // stay in stride and cell order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Face& a, const Face& b) { return std::strong_order(a.score, b.score) > 0; });
    // Cut only after sorting, so that the lowest scores are the ones lost; this also bounds the
    // comparisons in suppress.
    if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);

    return suppress(candidates, max_faces, nms_iou);
}

}  // namespace vm::faces::yunet
