/*
 * Works out a camera for each photo that can join a panorama. Features are found on reduced,
 * brightness-matched copies, and each pair of photos is matched and checked with a RANSAC
 * homography in full-size pixels. The largest connected group goes on; its homographies help
 * choose a shared starting focal length and are chained into rotations from an anchor frame.
 * Bundle adjustment and straightening then refine the cameras. Results stay indexed by the
 * original frame number, so photos outside the group keep an empty camera slot.
 */
#include <algorithm>
#include <cmath>
#include <merge/align.hpp>
#include <merge/bundle.hpp>
#include <merge/matching.hpp>
#include <merge/project.hpp>
#include <merge/ransac.hpp>
#include <merge/register.hpp>
#include <mutex>
#include <numeric>
#include <raster/par_for.hpp>

namespace vm::merge::pano {

namespace {

constexpr std::uint64_t kWorkEdge = 1000;
constexpr std::size_t kMaxFeatures = 1200;
constexpr float kMidGrey = 0.18f;
constexpr float kMinMedian = 1e-6f;
constexpr float kRatio = 0.8f;
constexpr std::size_t kMinMatches = 12;
constexpr double kInlierPx = 3.0;
constexpr std::size_t kMinInliers = 12;
constexpr std::uint64_t kSeedStride = 1000;
constexpr double kInlierShare = 0.3;
constexpr double kInlierMargin = 8.0;
constexpr double kUsableDenominator = 1e-12;
constexpr double kMinInverseDet = 1e-300;
constexpr double kMinRotationDet = 1e-12;
constexpr double kFilmDiagonal = 36.0;  // the 35 mm film width the equivalent focal length refers to
constexpr double kLowestFocal = 0.1;
constexpr double kHighestFocal = 20.0;
constexpr double kFallbackFocal = 1.07;
constexpr std::size_t kBundleSamples = 60;
constexpr const char* kNoOverlap = "the photos don't overlap enough to be stitched";

using linalg::Mat3;

Mat3 to_mat(const geom::Homography& h) {
    return {{{h.h[0], h.h[1], h.h[2]}, {h.h[3], h.h[4], h.h[5]}, {h.h[6], h.h[7], h.h[8]}}};
}

Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

double det(const Mat3& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The inverse by the adjugate; nothing for a determinant below 1e-300 in magnitude.
std::optional<Mat3> inverse(const Mat3& m) {
    const double d = det(m);
    // Written as a negated comparison so that a NaN determinant is rejected too.
    if (!(std::abs(d) >= kMinInverseDet)) return std::nullopt;
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Cyclic indices build the cofactor's sign in, so no alternating factor is needed.
            // Rows follow j and columns follow i, which supplies the adjugate's transpose.
            const int a0 = (j + 1) % 3, a1 = (j + 2) % 3, b0 = (i + 1) % 3, b1 = (i + 2) % 3;
            r[i][j] = (m[a0][b0] * m[a1][b1] - m[a0][b1] * m[a1][b0]) / d;
        }
    return r;
}

Mat3 translation(double x, double y) {
    return {{{1, 0, x}, {0, 1, y}, {0, 0, 1}}};
}

// T(n)⁻¹ · m · T(k): centred coordinates of frame k to centred coordinates of frame n.
Mat3 centred(const Mat3& m, std::pair<std::uint64_t, std::uint64_t> from,
             std::pair<std::uint64_t, std::uint64_t> to) {
    // With the origin at the image centre, later steps can describe a camera by a focal length
    // alone, without centre offsets in the matrix.
    const Mat3 tk =
        translation(static_cast<double>(from.first) / 2.0, static_cast<double>(from.second) / 2.0);
    const Mat3 tn = translation(-static_cast<double>(to.first) / 2.0, -static_cast<double>(to.second) / 2.0);
    return mul(tn, mul(m, tk));
}

geom::Point centre_of(std::pair<std::uint64_t, std::uint64_t> size) {
    return {static_cast<double>(size.first) / 2.0, static_cast<double>(size.second) / 2.0};
}

std::size_t find_root(std::vector<std::size_t>& parent, std::size_t k) {
    std::size_t root = k;
    while (parent[root] != root) root = parent[root];
    // Second walk: hangs every node on the path directly under the root, so later lookups are
    // short. This is why a lookup needs a mutable parent list.
    while (parent[k] != root) {
        const std::size_t next = parent[k];
        parent[k] = root;
        k = next;
    }
    return root;
}

}  // namespace

namespace camera {

// Compares every pair of frames in parallel. scales holds each work image's size relative to the
// full photo, and the returned homographies and points are in full-size pixels.
std::vector<PairMatch> match_pairs(std::span<const features::Features> features,
                                   std::span<const double> scales) {
    const std::size_t n = features.size();
    std::vector<std::pair<std::size_t, std::size_t>> candidates;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) candidates.emplace_back(i, j);
    // One slot per candidate lets the tasks write without a lock and keeps the order independent
    // of which finishes first. A rejected pair leaves its slot empty.
    std::vector<std::optional<PairMatch>> found(candidates.size());
    raster::par_for(candidates.size(), [&](std::size_t c) {
        const auto [i, j] = candidates[c];
        const auto matches = features::match_features(features[i], features[j], kRatio);
        if (matches.size() < kMinMatches) return;
        std::vector<geom::Point> a, b;
        a.reserve(matches.size());
        b.reserve(matches.size());
        for (const auto& [mi, mj] : matches) {
            const auto& ka = features[i].keypoints[mi];
            const auto& kb = features[j].keypoints[mj];
            a.push_back({static_cast<double>(ka.x), static_cast<double>(ka.y)});
            b.push_back({static_cast<double>(kb.x), static_cast<double>(kb.y)});
        }
        // The seed comes from the pair itself, for instance 2005 for frames 2 and 5, so results
        // don't depend on thread scheduling.
        const auto fit = ransac::ransac(ransac::MotionModel::Homography, a, b, kInlierPx, kMinInliers,
                                        static_cast<std::uint64_t>(i) * kSeedStride + j);
        if (!fit) return;
        const double k = static_cast<double>(fit->inliers.size());
        // Demands more inliers as matches increase: 100 matches need over 38, while with the
        // minimum of 12 matches all 12 must fit, since the limit is 11.6.
        if (!(k > kInlierShare * static_cast<double>(matches.size()) + kInlierMargin)) return;
        const double si = scales[i], sj = scales[j];
        PairMatch p;
        p.i = i;
        p.j = j;
        const geom::Homography to_work{{si, 0, 0, 0, si, 0, 0, 0, 1}};
        const geom::Homography from_work{{1 / sj, 0, 0, 0, 1 / sj, 0, 0, 0, 1}};
        // Read from the right: shrink a full-size point of i to its work image, apply the fitted
        // map, then enlarge to full-size j. At a scale of 0.25, work coordinate 100 is full-size
        // 400.
        p.h = from_work.mul(fit->homography.mul(to_work));
        for (const std::uint32_t m : fit->inliers) {
            p.points.emplace_back(geom::Point{a[m].x / si, a[m].y / si},
                                  geom::Point{b[m].x / sj, b[m].y / sj});
            const auto [mi, mj] = matches[m];
            // The coarser of the two keypoint levels stands for the pair. levels runs parallel to
            // points, so both must be filled together.
            p.levels.push_back(std::max(features[i].keypoints[mi].level, features[j].keypoints[mj].level));
        }
        found[c] = std::move(p);
    });
    std::vector<PairMatch> out;
    for (auto& f : found)
        if (f) out.push_back(std::move(*f));
    return out;  // candidates are listed in (i, j) order
}

// Groups frames linked directly or through others by union-find. With four frames and pairs (0, 1)
// and (1, 2), the result is {0, 1, 2}. A frame without pairs is a group of one, and members come
// out in ascending order.
std::vector<std::size_t> largest_component(std::size_t frames, std::span<const PairMatch> pairs) {
    std::vector<std::size_t> parent(frames);
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    for (const auto& p : pairs) {
        const std::size_t ri = find_root(parent, p.i);
        const std::size_t rj = find_root(parent, p.j);
        if (ri != rj) parent[ri] = rj;
    }
    std::vector<std::vector<std::size_t>> members(frames);
    for (std::size_t k = 0; k < frames; ++k) members[find_root(parent, k)].push_back(k);
    std::vector<std::size_t> best;
    for (auto& m : members)
        if (!m.empty() && m.size() >= best.size()) best = m;
    return best;
}

// Expects a homography in centred coordinates. For a rotating camera, removing the focal lengths
// must leave a rotation up to scale, whose rows and columns are orthogonal and equally long. The
// row conditions give the source focal length, returned first; the column conditions give the
// target's.
std::array<std::optional<double>, 2> focals_from_homography(const geom::Homography& hom) {
    const auto& h = hom.h;
    const auto pick = [](double na, double da, double nb, double db) -> std::optional<double> {
        // Each quotient estimates a squared focal length, so it must be positive to have a root. A
        // pure shift makes the denominators zero and yields no value.
        const bool ua = std::abs(da) > kUsableDenominator && na / da > 0.0;
        const bool ub = std::abs(db) > kUsableDenominator && nb / db > 0.0;
        // With two usable estimates, the one with the larger denominator is less sensitive to
        // noise.
        if (ua && ub) return std::abs(da) > std::abs(db) ? std::sqrt(na / da) : std::sqrt(nb / db);
        if (ua) return std::sqrt(na / da);
        if (ub) return std::sqrt(nb / db);
        return std::nullopt;
    };
    const auto first = pick(-h[2] * h[5], h[0] * h[3] + h[1] * h[4], h[5] * h[5] - h[2] * h[2],
                            h[0] * h[0] + h[1] * h[1] - h[3] * h[3] - h[4] * h[4]);
    const auto second =
        pick(-(h[0] * h[1] + h[3] * h[4]), h[6] * h[7], h[1] * h[1] + h[4] * h[4] - h[0] * h[0] - h[3] * h[3],
             h[6] * h[6] - h[7] * h[7]);
    return {first, second};
}

// Gives all placed frames the focal length f0 and finds their rotations by walking outwards from
// an anchor. Frames that can't be reached through an invertible homography stay empty.
Cameras initial_cameras(std::span<const std::size_t> group,
                        std::span<const std::pair<std::uint64_t, std::uint64_t>> sizes,
                        std::span<const PairMatch> pairs, double f0) {
    Cameras cams(sizes.size());
    if (group.empty()) return cams;
    std::vector<bool> in_group(sizes.size(), false);
    for (const std::size_t g : group) in_group[g] = true;
    std::vector<std::size_t> weight(sizes.size(), 0);
    for (const auto& p : pairs) {
        weight[p.i] += p.points.size();
        weight[p.j] += p.points.size();
    }
    std::size_t anchor = group.front();
    for (const std::size_t g : group)
        if (weight[g] > weight[anchor]) anchor = g;
    cams[anchor] = Camera{f0, Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, centre_of(sizes[anchor])};

    std::vector<const PairMatch*> work;
    for (const auto& p : pairs)
        if (in_group[p.i] && in_group[p.j]) work.push_back(&p);
    // Strongest pairs come first, so a frame reachable by several links tends to be placed by the
    // best supported one. Stable sorting keeps ties in pair order.
    std::stable_sort(work.begin(), work.end(), [](const PairMatch* a, const PairMatch* b) {
        return a->points.size() > b->points.size();
    });
    const Mat3 k{{{f0, 0, 0}, {0, f0, 0}, {0, 0, 1}}};
    const Mat3 k_inv{{{1 / f0, 0, 0}, {0, 1 / f0, 0}, {0, 0, 1}}};
    // A pair may be visited before either of its frames is placed, so the list is walked again
    // until a whole pass adds nothing.
    for (bool placed = true; placed;) {
        placed = false;
        for (const PairMatch* p : work) {
            const bool a = cams[p->i].has_value(), b = cams[p->j].has_value();
            // Skips pairs with both frames placed or neither. A placed camera isn't changed here.
            if (a == b) continue;
            Mat3 m = to_mat(p->h);
            std::size_t known = p->i, fresh = p->j;
            // The homography runs from i to j. If only j is placed, it is inverted so that it
            // leads from the known frame to the new one.
            if (!a) {
                const auto inv = inverse(m);
                if (!inv) continue;
                m = *inv;
                std::swap(known, fresh);
            }
            Mat3 q = mul(k_inv, mul(centred(m, sizes[known], sizes[fresh]), k));
            const double d = det(q);
            if (!std::isfinite(d) || std::abs(d) < kMinRotationDet) continue;
            // A homography has an arbitrary factor c, which multiplies its determinant by c cubed.
            // The cube root keeps the sign, so both 8 and -8 lead to a determinant of 1 after
            // division.
            const double c = std::cbrt(d);
            for (auto& row : q)
                for (double& v : row) v /= c;
            // Noise and an inexact f0 leave q only close to a rotation. Once it is orthonormal, it
            // is applied after the known frame's rotation, giving world to known to new camera.
            const Mat3 rel = linalg::orthonormalize(q);
            cams[fresh] = Camera{f0, mul(rel, cams[known]->rotation), centre_of(sizes[fresh])};
            placed = true;
        }
    }
    return cams;
}

}  // namespace camera

Result<Registration> register_frames(std::span<const Frame> frames, const Progress& progress) {
    const std::size_t n = frames.size();
    std::vector<features::Features> feats(n);
    std::vector<double> scales(n, 1.0);
    raster::par_for(n, [&](std::size_t k) {
        const Frame& f = frames[k];
        // The factor brings the median to mid grey so that differently exposed photos give
        // comparable features: a median of 0.045 yields 4. The floor limits the factor for nearly
        // black frames.
        const float m = align::median_luma(f.image, f.white_level);
        auto work = align::work_image(f.image, kWorkEdge, kMidGrey / std::max(m, kMinMedian));
        scales[k] = work.scale;
        feats[k] = features::detect(work.image, kMaxFeatures);
    });
    // A false return from progress cancels. It is asked only between stages, so one already
    // running completes first.
    if (!progress(0.2f, "Matching")) return base::unexpected(MergeError::cancelled());
    const std::vector<PairMatch> pairs = camera::match_pairs(feats, scales);
    const std::vector<std::size_t> group = camera::largest_component(n, pairs);
    if (group.size() < 2) return base::unexpected(MergeError::message(kNoOverlap));
    if (!progress(0.3f, "Aligning")) return base::unexpected(MergeError::cancelled());

    std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes;
    // Covers all frames, not just the group, because pairs and cameras use original frame indices.
    sizes.reserve(n);
    for (const Frame& f : frames) sizes.emplace_back(f.image.width, f.image.height);
    std::vector<bool> in_group(n, false);
    for (const std::size_t g : group) in_group[g] = true;
    std::vector<double> estimates;
    for (const auto& p : pairs) {
        if (!in_group[p.i] || !in_group[p.j]) continue;
        const Mat3 c = centred(to_mat(p.h), sizes[p.i], sizes[p.j]);
        geom::Homography ch;
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q) ch.h[static_cast<std::size_t>(r * 3 + q)] = c[r][q];
        const auto [fa, fb] = camera::focals_from_homography(ch);
        // Uses a pair only if it yields both focal lengths, and takes their geometric mean because
        // one shared value is sought.
        if (fa && fb) estimates.push_back(std::sqrt(*fa * *fb));
    }
    const Frame& first = frames[group.front()];
    const double v = static_cast<double>(std::max(first.image.width, first.image.height));
    double f0 = kFallbackFocal * v;
    if (first.metadata.focal_35mm && *first.metadata.focal_35mm > 1.0) {
        // Metadata takes precedence over the estimates: 50 mm on a 6000-pixel long edge gives 50 /
        // 36 * 6000, about 8333 pixels.
        f0 = *first.metadata.focal_35mm / kFilmDiagonal * v;
    } else if (!estimates.empty()) {
        const double e = median(estimates);
        // An estimate outside 0.1 to 20 times the long edge is discarded, leaving the fallback of
        // 1.07 times that edge.
        if (e > kLowestFocal * v && e < kHighestFocal * v) f0 = e;
    }
    Cameras cams = camera::initial_cameras(group, sizes, pairs, f0);
    // Picks the first group member that really got a camera, since placement can leave some of the
    // group empty.
    std::size_t reference = group.front();
    for (const std::size_t g : group)
        if (cams[g]) {
            reference = g;
            break;
        }
    if (!progress(0.35f, "Aligning")) return base::unexpected(MergeError::cancelled());
    camera::Adjusted adjusted = camera::bundle_adjust(cams, pairs, reference, kBundleSamples);
    camera::straighten(adjusted.cameras);
    return Registration{std::move(adjusted.cameras), adjusted.rms_before, adjusted.rms_after};
}

}  // namespace vm::merge::pano
