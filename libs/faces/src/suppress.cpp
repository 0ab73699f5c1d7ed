#include "suppress.hpp"

#include <algorithm>
#include <cstring>

#include "avx2_copy.hpp"

namespace vm::faces::yunet {

namespace {

constexpr float kMinBoxSide = 0.0001F;

// Eight lanes of single precision and their comparison masks; every lane computes what the scalar
// expressions below compute.
using V8 = float __attribute__((vector_size(32)));
using M8 = std::int32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

// The kept boxes by coordinate, with their areas.
struct Kept {
    std::vector<float> x0, y0, x1, y1, area;
};

float clamp01(float v) {
    return std::clamp(v, 0.0F, 1.0F);
}

// Whether the box overlaps a kept box by more than `limit`. Per kept box: intersection =
// max(0, min of the x1s − max of the x0s) × max(0, min of the y1s − max of the y0s), union = kept area +
// area − intersection, overlap = intersection / union when union > 0, else 0.
VM_FACES_AVX2_COPY bool overlaps(const Kept& kept, const float* box, float area, float limit) {
    const std::size_t n = kept.area.size();
    std::size_t i = 0;
    V8 bx0, by0, bx1, by1, a, l;
    for (std::size_t k = 0; k < kLanes; ++k) {
        bx0[k] = box[0], by0[k] = box[1], bx1[k] = box[2], by1[k] = box[3];
        a[k] = area;
        l[k] = limit;
    }
    const V8 zero{};
    const auto load = [&](const std::vector<float>& v, V8& out) { std::memcpy(&out, &v[i], sizeof out); };
    for (; i + kLanes <= n; i += kLanes) {
        V8 kx0, ky0, kx1, ky1, ka;
        load(kept.x0, kx0);
        load(kept.y0, ky0);
        load(kept.x1, kx1);
        load(kept.y1, ky1);
        load(kept.area, ka);
        // std::min(k, b) is (b < k ? b : k), std::max(k, b) is (k < b ? b : k).
        V8 iw = (bx1 < kx1 ? bx1 : kx1) - (kx0 < bx0 ? bx0 : kx0);
        V8 ih = (by1 < ky1 ? by1 : ky1) - (ky0 < by0 ? by0 : ky0);
        iw = zero < iw ? iw : zero;
        ih = zero < ih ? ih : zero;
        const V8 inter = iw * ih;
        const V8 uni = ka + a - inter;
        const V8 overlap = zero < uni ? inter / uni : zero;
        const M8 over = overlap > l;
        M8 any = over;
        for (std::size_t k = 1; k < kLanes; ++k) any[0] |= over[k];
        if (any[0] != 0) return true;
    }
    for (; i < n; ++i) {
        const float iw = std::max(0.0F, std::min(kept.x1[i], box[2]) - std::max(kept.x0[i], box[0]));
        const float ih = std::max(0.0F, std::min(kept.y1[i], box[3]) - std::max(kept.y0[i], box[1]));
        const float inter = iw * ih;
        const float uni = kept.area[i] + area - inter;
        const float overlap = uni > 0.0F ? inter / uni : 0.0F;
        if (overlap > limit) return true;
    }
    return false;
}

}  // namespace

std::vector<Face> suppress(std::span<const Face> candidates, std::size_t max_faces, float nms_iou) {
    std::vector<Face> result;
    Kept kept;
    for (Face f : candidates) {
        if (result.size() >= max_faces) break;
        for (float& v : f.bbox) v = clamp01(v);
        const float fw = f.bbox[2] - f.bbox[0], fh = f.bbox[3] - f.bbox[1];
        if (!(fw > kMinBoxSide) || !(fh > kMinBoxSide)) continue;
        const float area = fw * fh;
        if (overlaps(kept, f.bbox.data(), area, nms_iou)) continue;
        kept.x0.push_back(f.bbox[0]);
        kept.y0.push_back(f.bbox[1]);
        kept.x1.push_back(f.bbox[2]);
        kept.y1.push_back(f.bbox[3]);
        kept.area.push_back(area);
        result.push_back(f);
    }
    return result;
}

}  // namespace vm::faces::yunet
