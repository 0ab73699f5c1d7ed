#include <array>
#include <base/cast.hpp>
#include <base/wide_copy.hpp>
#include <cmath>
#include <memory>
#include <scenes/noise.hpp>

namespace vm::scenes::noise {

namespace {

constexpr float kInv24 = 0x1p-24f;
constexpr float kTwoPi = 6.2831855f;
constexpr std::uint32_t kFbmSeedStep = 101;
constexpr std::uint32_t kRidgedSeedStep = 131;
constexpr float kFbmLacunarity = 2.03f;
constexpr float kRidgedLacunarity = 2.1f;

constexpr std::uint32_t kFoldMask = 0xFFFFFFu;
constexpr std::size_t kGradientSlots = std::size_t{1} << 14;
constexpr std::size_t kCellSlots = std::size_t{1} << 10;

// The 24-bit value a hash folds to.
std::uint32_t fold_bits(std::uint32_t h) noexcept {
    return (h >> 15) ^ (h & kFoldMask);
}

float fade(float t) noexcept {
    return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f);
}

// A table of this thread, made on its first use: threads that never paint hold none.
template <typename Table>
Table& thread_table() {
    thread_local std::unique_ptr<Table> table;
    if (!table) table = std::make_unique<Table>();
    return *table;
}

// The unit gradient of a folded hash: cosine and sine of the folded value times 2π.
struct Gradient {
    std::uint32_t tag = 0;  // folded value + 1; 0 marks an empty slot
    float c = 0;
    float s = 0;
};

// Recently used gradients of this thread, indexed by the low bits of the folded value: neighbouring
// samples share their lattice corners, and the cosine and sine are the costly part of a corner. A slot
// holds exactly what the functions returned, so a hit gives the same values as a new evaluation.
using GradientTable = std::array<Gradient, kGradientSlots>;

const Gradient& gradient(std::uint32_t folded) noexcept {
    Gradient& slot = thread_table<GradientTable>()[folded & (kGradientSlots - 1)];
    if (slot.tag != folded + 1u) {
        const float angle = static_cast<float>(folded) * kInv24 * kTwoPi;
        slot = {folded + 1u, std::cos(angle), std::sin(angle)};
    }
    return slot;
}

// The gradients of a lattice cell's four corners, in the order (0, 0), (1, 0), (0, 1), (1, 1).
struct Cell {
    std::uint32_t seed = 0;
    std::uint32_t ix = 0;
    std::uint32_t iy = 0;
    bool filled = false;
    std::array<Gradient, 4> corners;
};

// Recently used cells of this thread: consecutive samples mostly fall into the cell of the sample before
// them for each octave and seed.
using CellTable = std::array<Cell, kCellSlots>;

Gradient corner_gradient(std::uint32_t seed, std::uint32_t cx, std::uint32_t cy) noexcept {
    return gradient(fold_bits(hash_bits(seed, static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy))));
}

// Out of line: the look-up that finds its cell stays small enough to be inlined.
[[gnu::noinline]] void fill(Cell& slot, std::uint32_t seed, std::uint32_t ix, std::uint32_t iy) noexcept {
    slot.seed = seed;
    slot.ix = ix;
    slot.iy = iy;
    slot.filled = true;
    slot.corners = {corner_gradient(seed, ix, iy), corner_gradient(seed, ix + 1u, iy),
                    corner_gradient(seed, ix, iy + 1u), corner_gradient(seed, ix + 1u, iy + 1u)};
}

[[gnu::always_inline]] inline const Cell& cell(CellTable& cells, std::uint32_t seed, std::uint32_t ix,
                                               std::uint32_t iy) noexcept {
    std::uint32_t h = (seed * 0x9E3779B1u) ^ (ix * 0x85EBCA77u) ^ (iy * 0xC2B2AE3Du);
    h ^= h >> 15;
    Cell& slot = cells[h & (kCellSlots - 1)];
    if (!slot.filled || slot.seed != seed || slot.ix != ix || slot.iy != iy) fill(slot, seed, ix, iy);
    return slot;
}

// Dot product of a corner's gradient with the offset (dx, dy) from that corner.
float dot(const Gradient& g, float dx, float dy) noexcept {
    return g.c * dx + g.s * dy;
}

// The noise with this thread's cell table at hand: the octave sums fetch the table once.
[[gnu::always_inline]] inline float noise_at(CellTable& cells, std::uint32_t seed, float x,
                                             float y) noexcept {
    const float flx = std::floor(x);
    const float fly = std::floor(y);
    const auto ix = static_cast<std::uint32_t>(base::saturating_cast<std::int32_t>(flx));
    const auto iy = static_cast<std::uint32_t>(base::saturating_cast<std::int32_t>(fly));
    const float fx = x - flx;
    const float fy = y - fly;
    const Cell& c = cell(cells, seed, ix, iy);
    const float p = dot(c.corners[0], fx, fy);
    const float q = dot(c.corners[1], fx - 1.0f, fy);
    const float r = dot(c.corners[2], fx, fy - 1.0f);
    const float s = dot(c.corners[3], fx - 1.0f, fy - 1.0f);
    const float ux = fade(fx);
    const float uy = fade(fy);
    const float a = p + (q - p) * ux;
    const float b = r + (s - r) * ux;
    return a + (b - a) * uy;
}

}  // namespace

namespace {

// The noise and its octave sums, written once and compiled twice below: for every x86-64 processor and
// for those with the x86-64-v3 instructions, where floor and the conversions to integers are single
// instructions. Both copies give the same bits: products and sums stay apart (the project compiles
// without contraction into fused multiply-adds), and every step is an IEEE operation that rounds alike.
[[gnu::always_inline]] inline float noise_one(std::uint32_t seed, float x, float y) noexcept {
    return noise_at(thread_table<CellTable>(), seed, x, y);
}

[[gnu::always_inline]] inline float fbm_sum(std::uint32_t seed, float x, float y, int octaves) noexcept {
    float sum = 0.0f;
    float weights = 0.0f;
    float weight = 1.0f;
    float frequency = 1.0f;
    CellTable& cells = thread_table<CellTable>();
    for (int k = 0; k < octaves; ++k) {
        const std::uint32_t s = seed + kFbmSeedStep * static_cast<std::uint32_t>(k);
        sum += weight * noise_at(cells, s, x * frequency, y * frequency);
        weights += weight;
        weight *= 0.5f;
        frequency *= kFbmLacunarity;
    }
    return sum / weights;
}

[[gnu::always_inline]] inline float ridged_sum(std::uint32_t seed, float x, float y, int octaves) noexcept {
    float sum = 0.0f;
    float weights = 0.0f;
    float weight = 1.0f;
    float frequency = 1.0f;
    CellTable& cells = thread_table<CellTable>();
    for (int k = 0; k < octaves; ++k) {
        const std::uint32_t s = seed + kRidgedSeedStep * static_cast<std::uint32_t>(k);
        const float crest = 1.0f - std::fabs(1.4f * noise_at(cells, s, x * frequency, y * frequency));
        sum += weight * (crest * crest);
        weights += weight;
        weight *= 0.5f;
        frequency *= kRidgedLacunarity;
    }
    return sum / weights;
}

#if VM_WIDE_COPY
[[gnu::target("arch=x86-64-v3"), gnu::flatten]] float noise_wide(std::uint32_t seed, float x,
                                                                 float y) noexcept {
    return noise_one(seed, x, y);
}
[[gnu::target("arch=x86-64-v3"), gnu::flatten]] float fbm_wide(std::uint32_t seed, float x, float y,
                                                               int octaves) noexcept {
    return fbm_sum(seed, x, y, octaves);
}
[[gnu::target("arch=x86-64-v3"), gnu::flatten]] float ridged_wide(std::uint32_t seed, float x, float y,
                                                                  int octaves) noexcept {
    return ridged_sum(seed, x, y, octaves);
}
#endif

// Whether this process uses the x86-64-v3 copy of the octave sums; chosen once from the processor.
base::WideCopy& wide() noexcept {
    static base::WideCopy copy;
    return copy;
}

}  // namespace

float noise(std::uint32_t seed, float x, float y) noexcept {
#if VM_WIDE_COPY
    if (wide().on()) return noise_wide(seed, x, y);
#endif
    return noise_one(seed, x, y);
}

float fbm(std::uint32_t seed, float x, float y, int octaves) noexcept {
#if VM_WIDE_COPY
    if (wide().on()) return fbm_wide(seed, x, y, octaves);
#endif
    return fbm_sum(seed, x, y, octaves);
}

float ridged(std::uint32_t seed, float x, float y, int octaves) noexcept {
#if VM_WIDE_COPY
    if (wide().on()) return ridged_wide(seed, x, y, octaves);
#endif
    return ridged_sum(seed, x, y, octaves);
}

bool wide_available() noexcept {
    return base::wide_copy_available();
}

bool use_wide(bool on) noexcept {
    return wide().use(on);
}

}  // namespace vm::scenes::noise
