// DNG opcode lists.
#include <algorithm>
#include <base/byte_reader.hpp>
#include <bit>
#include <cmath>
#include <raw/opcodes.hpp>

namespace vm::raw::opcodes {

namespace {

using base::ByteReader;
using base::Endian;

// Reinterprets the bits without converting them, so NaN and infinity come through and the callers
// test for them.
double f64(ByteReader& r) {
    return std::bit_cast<double>(r.u64());
}
float f32(ByteReader& r) {
    return std::bit_cast<float>(r.u32());
}

// Reads the eight 32-bit fields that open the blocks of cases 7 to 13. Nothing here compares the
// area with the image; each() clips it later.
std::optional<Rd> area(ByteReader& r) {
    if (r.remaining() < 32) return std::nullopt;
    Rd a;
    a.top = r.u32();
    a.left = r.u32();
    a.bottom = r.u32();
    a.right = r.u32();
    a.plane = r.u32();
    a.planes = r.u32();
    // A pitch of 0 becomes 1, because each() adds the pitch to its loop counter and would never
    // finish with 0.
    a.row_pitch = std::max<std::uint32_t>(r.u32(), 1);
    a.col_pitch = std::max<std::uint32_t>(r.u32(), 1);
    return a;
}

template <std::size_t N>
bool finite_all(const std::array<double, N>& a) {
    return std::all_of(a.begin(), a.end(), [](double v) { return std::isfinite(v); });
}

// Turns one opcode's parameter block into its typed form, or gives none when the id is unknown or
// a test fails; parse_list then keeps the block as Verbatim. Counts are tested against the bytes
// left before a table is reserved, so a false count cannot ask for a huge allocation. Bytes after
// the last field are ignored.
std::optional<Opcode> parse_one(std::uint32_t id, std::span<const std::uint8_t> block) {
    ByteReader r(block, Endian::Big);
    switch (id) {
        case 1:
        case 2: {
            const std::uint32_t n = r.u32();
            if (!r.ok() || n < 1 || n > 4) return std::nullopt;
            const std::size_t per = id == 1 ? 6 : 4;
            // The sets and the two centre coordinates are doubles of eight bytes: id 1 with 3
            // planes needs (3 * 6 + 2) * 8 = 160 bytes.
            if (r.remaining() < (n * per + 2) * 8) return std::nullopt;
            // Both warps are read into sets of six. For id 2 the last two slots keep their initial
            // zero, pass the finite test and are dropped below.
            std::vector<std::array<double, 6>> sets(n);
            for (auto& s : sets)
                for (std::size_t k = 0; k < per; ++k) s[k] = f64(r);
            const double cx = f64(r), cy = f64(r);
            for (const auto& s : sets)
                if (!finite_all(s)) return std::nullopt;
            if (!std::isfinite(cx) || !std::isfinite(cy)) return std::nullopt;
            if (id == 1) return op::WarpRectilinear{std::move(sets), cx, cy};
            op::WarpFisheye w{{}, cx, cy};
            for (const auto& s : sets) w.planes.push_back({s[0], s[1], s[2], s[3]});
            return w;
        }
        case 3: {
            if (r.remaining() < 56) return std::nullopt;
            op::FixVignetteRadial v;
            for (auto& k : v.k) k = f64(r);
            v.cx = f64(r);
            v.cy = f64(r);
            if (!finite_all(v.k) || !std::isfinite(v.cx) || !std::isfinite(v.cy)) return std::nullopt;
            return v;
        }
        case 4: {
            if (r.remaining() < 8) return std::nullopt;
            op::FixBadPixelsConstant c;
            c.constant = r.u32();
            c.bayer_phase = r.u32();
            return c;
        }
        case 5: {
            if (r.remaining() < 12) return std::nullopt;
            op::FixBadPixelsList l;
            l.bayer_phase = r.u32();
            const std::uint64_t p = r.u32(), q = r.u32();
            // p and q are held in 64 bits, so the sum cannot wrap even for the largest 32-bit
            // counts. Two points and one rectangle need 8 * 2 + 16 * 1 = 32 bytes.
            if (r.remaining() < 8 * p + 16 * q) return std::nullopt;
            l.points.reserve(p);
            for (std::uint64_t i = 0; i < p; ++i) {
                const std::uint32_t row = r.u32();
                l.points.push_back({row, r.u32()});
            }
            l.rectangles.reserve(q);
            for (std::uint64_t i = 0; i < q; ++i) {
                std::array<std::uint32_t, 4> rect{};
                for (auto& v : rect) v = r.u32();
                l.rectangles.push_back(rect);
            }
            return l;
        }
        case 6: {
            if (r.remaining() < 16) return std::nullopt;
            op::TrimBounds t;
            t.top = r.u32();
            t.left = r.u32();
            t.bottom = r.u32();
            t.right = r.u32();
            return t;
        }
        case 7: {
            auto a = area(r);
            if (!a) return std::nullopt;
            const std::uint64_t c = r.u32();
            // At least one entry is required, since apply_list takes size() - 1 as the last index.
            // 65536 entries cover the whole range of 16-bit codes.
            if (!r.ok() || c < 1 || c > 65536 || r.remaining() < 2 * c) return std::nullopt;
            op::MapTable t{*a, {}};
            t.table.reserve(c);
            for (std::uint64_t i = 0; i < c; ++i) t.table.push_back(r.u16());
            return t;
        }
        case 8: {
            auto a = area(r);
            if (!a) return std::nullopt;
            const std::uint32_t d = r.u32();
            // d is the degree, so d + 1 coefficients follow: degree 2 means 3 doubles, 24 bytes.
            // Testing the bound of 8 first keeps d + 1 from wrapping.
            if (!r.ok() || d > 8 || r.remaining() < 8 * (d + 1)) return std::nullopt;
            op::MapPolynomial m{*a, {}};
            for (std::uint32_t i = 0; i <= d; ++i) {
                const double c = f64(r);
                if (!std::isfinite(c)) return std::nullopt;
                m.coefficients.push_back(c);
            }
            return m;
        }
        case 9: {
            auto a = area(r);
            if (!a) return std::nullopt;
            op::GainMap g;
            g.area = *a;
            g.points_v = r.u32();
            g.points_h = r.u32();
            g.spacing_v = f64(r);
            g.spacing_h = f64(r);
            g.origin_v = f64(r);
            g.origin_h = f64(r);
            g.map_planes = r.u32();
            if (!r.ok()) return std::nullopt;
            for (double d : {g.spacing_v, g.spacing_h, g.origin_v, g.origin_h})
                if (!std::isfinite(d)) return std::nullopt;
            // Two 32-bit factors fit in 64 bits but a third may not, so the division tests the
            // product before it is formed. Zero points or planes are refused because apply_list
            // subtracts 1 from each of these counts.
            const std::uint64_t n = std::uint64_t{g.points_v} * g.points_h;
            if (n == 0 || g.map_planes == 0 || n > UINT64_MAX / g.map_planes) return std::nullopt;
            const std::uint64_t count = n * g.map_planes;
            if (count > r.remaining() / 4) return std::nullopt;
            g.gains.reserve(count);
            for (std::uint64_t i = 0; i < count; ++i) g.gains.push_back(f32(r));
            return g;
        }
        case 10:
        case 11:
        case 12:
        case 13: {
            auto a = area(r);
            if (!a) return std::nullopt;
            const std::uint64_t c = r.u32();
            // A count of 0 is accepted: the opcode then changes no sample, because apply_list
            // tests its index against values.size().
            if (!r.ok() || c > r.remaining() / 4) return std::nullopt;
            std::vector<float> values;
            values.reserve(c);
            for (std::uint64_t i = 0; i < c; ++i) values.push_back(f32(r));
            if (id == 10) return op::DeltaPerRow{*a, std::move(values)};
            if (id == 11) return op::DeltaPerColumn{*a, std::move(values)};
            if (id == 12) return op::ScalePerRow{*a, std::move(values)};
            return op::ScalePerColumn{*a, std::move(values)};
        }
        default:
            return std::nullopt;
    }
}

// Calls f(row, column, plane) over an area, rows outermost, planes innermost.
template <class F>
void each(const Rd& a, std::size_t width, std::size_t height, std::size_t cpp, F&& f) {
    // Bottom and right are exclusive. An area that starts beyond the clipped edge gives no calls
    // at all.
    const std::size_t bottom = std::min<std::size_t>(a.bottom, height),
                      right = std::min<std::size_t>(a.right, width);
    // A plane count of 0 is taken as 1. With cpp 3, plane 1 and planes 5, the end is min(3, 6) = 3
    // and planes 1 and 2 are visited.
    const std::size_t plane_end =
        std::min<std::size_t>(cpp, std::size_t{a.plane} + std::max<std::uint32_t>(a.planes, 1));
    for (std::size_t y = a.top; y < bottom; y += a.row_pitch)
        for (std::size_t x = a.left; x < right; x += a.col_pitch)
            for (std::size_t p = a.plane; p < plane_end; ++p) f(y, x, p);
}

// Collects bytes in big-endian order, the order in which parse_list and parse_one read them.
struct Writer {
    std::vector<std::uint8_t> out;
    void u32(std::uint32_t v) {
        // The highest byte goes first: 0x00010203 is pushed as 00, 01, 02, 03.
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void u16(std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
    void f64(double d) {
        const auto v = std::bit_cast<std::uint64_t>(d);
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void f32(float f) { u32(std::bit_cast<std::uint32_t>(f)); }
    // The field order has to match area(), which reads the fields back by position.
    void area(const Rd& a) {
        for (std::uint32_t v :
             {a.top, a.left, a.bottom, a.right, a.plane, a.planes, a.row_pitch, a.col_pitch})
            u32(v);
    }
};

// Gives an opcode's id and parameter bytes. It is the inverse of parse_one, so each branch must
// write its fields in the order the matching case reads them.
std::pair<std::uint32_t, std::vector<std::uint8_t>> block_of(const Opcode& o) {
    Writer w;
    // The id is the type's position in the Opcode variant plus one, so the variant's order must
    // follow the ids of parse_one: DeltaPerRow, read for id 10, has to sit at index 9. Verbatim
    // replaces this value with its own id.
    std::uint32_t id = static_cast<std::uint32_t>(o.index()) + 1;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, op::WarpRectilinear>) {
                w.u32(static_cast<std::uint32_t>(v.planes.size()));
                for (const auto& s : v.planes)
                    for (double d : s) w.f64(d);
                w.f64(v.cx);
                w.f64(v.cy);
            } else if constexpr (std::is_same_v<T, op::WarpFisheye>) {
                w.u32(static_cast<std::uint32_t>(v.planes.size()));
                for (const auto& s : v.planes)
                    for (double d : s) w.f64(d);
                w.f64(v.cx);
                w.f64(v.cy);
            } else if constexpr (std::is_same_v<T, op::FixVignetteRadial>) {
                for (double d : v.k) w.f64(d);
                w.f64(v.cx);
                w.f64(v.cy);
            } else if constexpr (std::is_same_v<T, op::FixBadPixelsConstant>) {
                w.u32(v.constant);
                w.u32(v.bayer_phase);
            } else if constexpr (std::is_same_v<T, op::FixBadPixelsList>) {
                w.u32(v.bayer_phase);
                w.u32(static_cast<std::uint32_t>(v.points.size()));
                w.u32(static_cast<std::uint32_t>(v.rectangles.size()));
                for (const auto& p : v.points) {
                    w.u32(p[0]);
                    w.u32(p[1]);
                }
                for (const auto& q : v.rectangles)
                    for (std::uint32_t x : q) w.u32(x);
            } else if constexpr (std::is_same_v<T, op::TrimBounds>) {
                for (std::uint32_t x : {v.top, v.left, v.bottom, v.right}) w.u32(x);
            } else if constexpr (std::is_same_v<T, op::MapTable>) {
                w.area(v.area);
                w.u32(static_cast<std::uint32_t>(v.table.size()));
                for (std::uint16_t e : v.table) w.u16(e);
            } else if constexpr (std::is_same_v<T, op::MapPolynomial>) {
                w.area(v.area);
                // Writes the degree, one less than the number of coefficients: three of them give
                // 2. The empty case is kept apart because size() - 1 would wrap.
                w.u32(v.coefficients.empty() ? 0 : static_cast<std::uint32_t>(v.coefficients.size() - 1));
                for (double c : v.coefficients) w.f64(c);
            } else if constexpr (std::is_same_v<T, op::GainMap>) {
                w.area(v.area);
                w.u32(v.points_v);
                w.u32(v.points_h);
                w.f64(v.spacing_v);
                w.f64(v.spacing_h);
                w.f64(v.origin_v);
                w.f64(v.origin_h);
                // No gain count is written. The reader derives it as points_v * points_h *
                // map_planes, so `gains` must hold exactly that many values.
                w.u32(v.map_planes);
                for (float g : v.gains) w.f32(g);
            } else if constexpr (std::is_same_v<T, op::Verbatim>) {
                id = v.id;
                // The stored block goes out untouched, so an opcode that parse_one could not read
                // keeps its parameter bytes.
                w.out = v.bytes;
            } else {  // the four per-line tables
                w.area(v.area);
                w.u32(static_cast<std::uint32_t>(v.values.size()));
                for (float f : v.values) w.f32(f);
            }
        },
        o);
    return {id, std::move(w.out)};
}

}  // namespace

// Walks a count and then, for each opcode, an id, four skipped bytes, flags, a block length and
// the block. Input that ends early is no error: the opcodes read up to that point are returned.
std::vector<Opcode> parse_list(std::span<const std::uint8_t> bytes) {
    std::vector<Opcode> out;
    ByteReader r(bytes, Endian::Big);
    const std::uint32_t count = std::min(r.u32(), kMaxOpcodes);
    if (!r.ok()) return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t id = r.u32();
        r.skip(4);
        const std::uint32_t flags = r.u32();
        const std::uint32_t n = r.u32();
        const auto block = r.bytes(n);
        if (!r.ok()) break;
        // A known id whose block fails its tests also ends as Verbatim. It stays in the list for
        // write_list, while apply_list passes over it.
        if (auto o = parse_one(id, block))
            out.push_back(std::move(*o));
        else
            out.push_back(op::Verbatim{id, flags, std::vector<std::uint8_t>(block.begin(), block.end())});
    }
    return out;
}

// The block's size is written ahead of the block, so block_of has to build each block completely
// before it is appended here.
std::vector<std::uint8_t> write_list(const std::vector<Opcode>& list) {
    Writer w;
    w.u32(static_cast<std::uint32_t>(list.size()));
    for (const Opcode& o : list) {
        auto [id, block] = block_of(o);
        // parse_one is not given the flags, so only Verbatim carries them over from parse_list;
        // the other kinds are written with 0.
        const std::uint32_t flags =
            std::holds_alternative<op::Verbatim>(o) ? std::get<op::Verbatim>(o).flags : 0;
        w.u32(id);
        // Fills the four bytes that parse_list skips, with the same value for each opcode.
        w.out.insert(w.out.end(), {0x01, 0x03, 0x00, 0x00});
        w.u32(flags);
        w.u32(static_cast<std::uint32_t>(block.size()));
        w.out.insert(w.out.end(), block.begin(), block.end());
    }
    // `out` is a member of a local object and would be copied without the explicit move.
    return std::move(w.out);
}

// Replaces each bad sample by the mean of its good neighbours, plane by plane. The pairs are
// (column, row) and must lie inside the image, since they index the bitmap and the samples without
// a test. Duplicates and the order of the list do not matter: only bad samples are written and
// only good ones are read.
void fix_pixels(std::span<float> samples, std::size_t width, std::size_t height, std::size_t cpp,
                const std::optional<Cfa>& cfa,
                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& bad) {
    if (bad.empty()) return;
    // A bitmap of the bad positions: one bit per pixel, bounded by the image.
    std::vector<bool> is_bad(width * height, false);
    for (const auto& [x, y] : bad) is_bad[std::size_t{y} * width + x] = true;
    // In a colour filter mosaic the adjacent pixels may have other colours, so the step is the
    // pattern's size: 2 for a 2 × 2 pattern, 6 for 6 × 6. Without a pattern the adjacent pixels
    // are used.
    const std::int64_t s = cfa ? static_cast<std::int64_t>(std::max(cfa->width, cfa->height)) : 1;
    const std::int64_t W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
    const std::int64_t offsets[8][2] = {{-s, 0}, {s, 0}, {0, -s}, {0, s}, {-s, -s}, {s, s}, {-s, s}, {s, -s}};
    for (const auto& [bx, by] : bad) {
        for (std::size_t p = 0; p < cpp; ++p) {
            float sum = 0.0f;
            int n = 0;
            for (const auto& o : offsets) {
                // Signed coordinates let a neighbour beyond the left or top edge come out negative
                // and be skipped: column 1 with a step of 2 gives -1.
                const std::int64_t x = std::int64_t{bx} + o[0], y = std::int64_t{by} + o[1];
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                const std::size_t i = static_cast<std::size_t>(y * W + x);
                if (is_bad[i]) continue;
                sum += samples[i * cpp + p];
                ++n;
            }
            // With no good neighbour in reach the sample keeps its value, which also avoids a
            // division by zero.
            if (n > 0) samples[(std::size_t{by} * width + bx) * cpp + p] = sum / static_cast<float>(n);
        }
    }
}

// Applies the opcodes in place and in list order, each to the result of the one before. Samples
// are interleaved, cpp to a pixel, and `scale` is the sample value that counts as 1.0 for the
// opcodes. A list built by hand must keep the limits parse_one enforces, such as a table that is
// not empty and pitches of at least 1, because they are not tested again here.
void apply_list(const std::vector<Opcode>& list, std::span<float> samples, std::size_t width,
                std::size_t height, float scale, std::size_t cpp, const std::optional<Cfa>& cfa) {
    if (samples.size() < width * height * cpp) return;
    auto at = [&](std::size_t y, std::size_t x, std::size_t p) -> float& {
        return samples[(y * width + x) * cpp + p];
    };
    for (const Opcode& o : list) {
        if (const auto* v = std::get_if<op::FixVignetteRadial>(&o)) {
            // The centre is a fraction of the image size and d the distance to its farthest
            // corner. For 4000 × 3000 pixels and a centre of (0.5, 0.5) the point is (2000, 1500)
            // and d is 2500.
            const double cxp = v->cx * static_cast<double>(width), cyp = v->cy * static_cast<double>(height);
            double d = 0.0;
            for (double cx : {0.0, static_cast<double>(width)})
                for (double cy : {0.0, static_cast<double>(height)})
                    d = std::max(d, std::hypot(cx - cxp, cy - cyp));
            d = std::max(d, 1e-9);
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x) {
                    // The added 0.5 measures from the middle of the pixel.
                    const double dx = static_cast<double>(x) + 0.5 - cxp,
                                 dy = static_cast<double>(y) + 0.5 - cyp;
                    // r2 is 1 at the farthest corner, and no square root is needed because only
                    // even powers occur. With k[0] = 0.5 and the rest 0, the gain at half that
                    // distance is 1 + 0.5 * 0.25 = 1.125.
                    const double r2 = (dx * dx + dy * dy) / (d * d);
                    const double r4 = r2 * r2, r6 = r4 * r2, r8 = r6 * r2, r10 = r8 * r2;
                    const double g =
                        1 + v->k[0] * r2 + v->k[1] * r4 + v->k[2] * r6 + v->k[3] * r8 + v->k[4] * r10;
                    const float gain = static_cast<float>(g);
                    for (std::size_t p = 0; p < cpp; ++p) at(y, x, p) *= gain;
                }
        } else if (const auto* c = std::get_if<op::FixBadPixelsConstant>(&o)) {
            // The search below looks at plane 0 only, so images with several samples per pixel are
            // passed over; called from apply_list3 this opcode has no effect.
            if (cpp != 1) continue;
            // Brings the constant from the range 0 to 65535 to the samples' scale. The comparison
            // below is exact, so a sample must hold this very float to match.
            const float value = static_cast<float>(static_cast<double>(c->constant) / 65535.0 * scale);
            std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;
            // The search ends before any repair starts, so fix_pixels knows all listed bad
            // neighbours and leaves them out of its means.
            for (std::size_t y = 0; y < height; ++y)
                for (std::size_t x = 0; x < width; ++x)
                    if (at(y, x, 0) == value && bad.size() < kMaxBadPixels)
                        bad.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
            fix_pixels(samples, width, height, cpp, cfa, bad);
        } else if (const auto* l = std::get_if<op::FixBadPixelsList>(&o)) {
            // Points are stored as {row, column} but fix_pixels wants (column, row), hence the
            // swap. Positions outside the image are dropped here because fix_pixels does not test
            // them.
            std::vector<std::pair<std::uint32_t, std::uint32_t>> bad;
            for (const auto& p : l->points)
                if (p[1] < width && p[0] < height && bad.size() < kMaxBadPixels) bad.emplace_back(p[1], p[0]);
            // The cap is checked for every position, so one rectangle cannot build an unbounded list.
            for (const auto& q : l->rectangles) {
                // Rectangles are {top, left, bottom, right} with the last two exclusive: {2, 4, 3,
                // 6} marks columns 4 and 5 of row 2.
                const std::size_t bottom = std::min<std::size_t>(q[2], height),
                                  right = std::min<std::size_t>(q[3], width);
                for (std::size_t y = q[0]; y < bottom && bad.size() < kMaxBadPixels; ++y)
                    for (std::size_t x = q[1]; x < right && bad.size() < kMaxBadPixels; ++x)
                        bad.emplace_back(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                if (bad.size() >= kMaxBadPixels) break;
            }
            fix_pixels(samples, width, height, cpp, cfa, bad);
        } else if (const auto* t = std::get_if<op::MapTable>(&o)) {
            const std::size_t last = t->table.size() - 1;
            each(t->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                float& s = at(y, x, p);
                // Turns the sample into a 16-bit code: with scale 1, 0.5 becomes 32767.5 and
                // rounds to 32768.
                const float code = std::round(s / scale * 65535.0f);
                // The negated test sends NaN to entry 0 together with zero and negative codes, and
                // codes past a short table take its last entry. Both are settled before the cast,
                // which is undefined for values out of range.
                const std::size_t index = !(code > 0.0f)                     ? 0
                                          : code >= static_cast<float>(last) ? last
                                                                             : static_cast<std::size_t>(code);
                s = static_cast<float>(t->table[index]) / 65535.0f * scale;
            });
        } else if (const auto* m = std::get_if<op::MapPolynomial>(&o)) {
            each(m->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                float& s = at(y, x, p);
                const double t = static_cast<double>(s / scale);
                double v = 0.0;
                // Horner's scheme from the highest power down. Coefficients {1, 2, 3} at t = 2
                // give 3, then 3 * 2 + 2 = 8, then 8 * 2 + 1 = 17.
                for (std::size_t i = m->coefficients.size(); i-- > 0;) v = v * t + m->coefficients[i];
                s = static_cast<float>(v) * scale;
            });
        } else if (const auto* g = std::get_if<op::GainMap>(&o)) {
            const double pv_max = g->points_v - 1.0, ph_max = g->points_h - 1.0;
            // Gains lie row by row with the map planes innermost: with points_h 4 and map_planes
            // 3, row 1, column 2, plane 0 is at (1 * 4 + 2) * 3 = 18.
            auto gain_at = [&](std::size_t r, std::size_t h, std::size_t m) {
                return g->gains[(r * g->points_h + h) * g->map_planes + m];
            };
            each(g->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                double pv = 0.0, ph = 0.0;
                // Turns the row into a position on the grid: halfway down the image, with origin 0
                // and spacing 0.25, it is 2. A spacing that is not positive leaves the position at
                // the first point and is never divided by.
                if (g->spacing_v > 0)
                    pv = std::clamp(
                        (static_cast<double>(y) / static_cast<double>(height) - g->origin_v) / g->spacing_v,
                        0.0, pv_max);
                if (g->spacing_h > 0)
                    ph = std::clamp(
                        (static_cast<double>(x) / static_cast<double>(width) - g->origin_h) / g->spacing_h,
                        0.0, ph_max);
                const std::size_t r0 = static_cast<std::size_t>(std::floor(pv)),
                                  h0 = static_cast<std::size_t>(std::floor(ph));
                // On the last grid row or column there is no next point, so the last one is used
                // twice.
                const std::size_t r1 = std::min<std::size_t>(r0 + 1, g->points_v - 1),
                                  h1 = std::min<std::size_t>(h0 + 1, g->points_h - 1);
                const float fy = static_cast<float>(pv - static_cast<double>(r0)),
                            fx = static_cast<float>(ph - static_cast<double>(h0));
                // Image planes beyond the map's last plane share that plane. The subtraction
                // cannot wrap, since each() starts p at area.plane.
                const std::size_t m = std::min<std::size_t>(p - g->area.plane, g->map_planes - 1);
                // Interpolates between columns on both grid rows, then between the two results by
                // fy.
                const float top = gain_at(r0, h0, m) + (gain_at(r0, h1, m) - gain_at(r0, h0, m)) * fx;
                const float bottom = gain_at(r1, h0, m) + (gain_at(r1, h1, m) - gain_at(r1, h0, m)) * fx;
                at(y, x, p) *= top + (bottom - top) * fy;
            });
        } else if (const auto* d = std::get_if<op::DeltaPerRow>(&o)) {
            each(d->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                // Counts visited rows, not image rows: with top 10 and pitch 2, row 14 takes value
                // 2. Rows past the end of the table stay unchanged.
                const std::size_t i = (y - d->area.top) / d->area.row_pitch;
                // The delta is relative to 1.0 and has to be brought to the samples' scale before
                // it is added.
                if (i < d->values.size()) at(y, x, p) = d->values[i] * scale + at(y, x, p);
            });
        } else if (const auto* d = std::get_if<op::DeltaPerColumn>(&o)) {
            each(d->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                const std::size_t i = (x - d->area.left) / d->area.col_pitch;
                if (i < d->values.size()) at(y, x, p) = d->values[i] * scale + at(y, x, p);
            });
        } else if (const auto* d = std::get_if<op::ScalePerRow>(&o)) {
            each(d->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                const std::size_t i = (y - d->area.top) / d->area.row_pitch;
                // A factor works the same at any scale, so unlike the deltas it is not multiplied
                // by `scale`.
                if (i < d->values.size()) at(y, x, p) = d->values[i] * at(y, x, p);
            });
        } else if (const auto* d = std::get_if<op::ScalePerColumn>(&o)) {
            each(d->area, width, height, cpp, [&](std::size_t y, std::size_t x, std::size_t p) {
                const std::size_t i = (x - d->area.left) / d->area.col_pitch;
                if (i < d->values.size()) at(y, x, p) = d->values[i] * at(y, x, p);
            });
        }
        // WarpRectilinear, WarpFisheye, TrimBounds and Verbatim are not applied to samples.
    }
}

// Finds for each output pixel and colour the source position it comes from and interpolates
// between the four pixels around it. The result needs its own image, because a row may read source
// rows other than its own.
raster::Image<raster::RgbF> warp_rectilinear(const raster::Image<raster::RgbF>& image,
                                             const std::vector<std::array<double, 6>>& planes, double cx,
                                             double cy) {
    const std::size_t W = image.width, H = image.height;
    raster::Image<raster::RgbF> out(W, H);
    // Without planes there is no coefficient set to choose, and planes.size() - 1 would wrap
    // below.
    if (W == 0 || H == 0 || planes.empty()) return image;
    const double cxp = cx * (static_cast<double>(W) - 1), cyp = cy * (static_cast<double>(H) - 1);
    double D = 0.0;
    for (double x : {0.0, static_cast<double>(W) - 1})
        for (double y : {0.0, static_cast<double>(H) - 1}) D = std::max(D, std::hypot(x - cxp, y - cyp));
    // In a 1 × 1 image the centre and all corners coincide; this floor keeps the divisions by D
    // from being 0 / 0.
    D = std::max(D, 1e-9);
    const raster::RgbF* src = image.pixels.data();
    auto px = [&](std::size_t y, std::size_t x) { return src[y * W + x]; };
    // Each call writes its own output row and only reads the source, so the rows do not depend on
    // one another.
    raster::par_rows(out.pixels.span(), W, [&](std::size_t y, std::span<raster::RgbF> row) {
        for (std::size_t x = 0; x < W; ++x) {
            float value[3];
            for (int c = 0; c < 3; ++c) {
                // With fewer sets than colours the last one is reused, so a single set warps red,
                // green and blue alike.
                const auto& k = planes[std::min<std::size_t>(static_cast<std::size_t>(c), planes.size() - 1)];
                const double dx = (static_cast<double>(x) - cxp) / D, dy = (static_cast<double>(y) - cyp) / D;
                const double r2 = dx * dx + dy * dy;
                // The radial factor. With k[0] = 1 and the other five 0 it is 1, and sx comes out
                // as x: the pixel stays in place.
                const double f = k[0] + k[1] * r2 + k[2] * (r2 * r2) + k[3] * (r2 * r2 * r2);
                // k[4] and k[5] add the tangential shift and change places between sx and sy.
                const float sx =
                    static_cast<float>(cxp + D * (f * dx + k[4] * 2 * dx * dy + k[5] * (r2 + 2 * dx * dx)));
                const float sy =
                    static_cast<float>(cyp + D * (f * dy + k[5] * 2 * dx * dy + k[4] * (r2 + 2 * dy * dy)));
                auto clampi = [](float v, std::size_t n) -> std::size_t {
                    // The negated comparison also catches NaN, which must not reach the cast.
                    if (!(v > 0.0f)) return 0;
                    return v >= static_cast<float>(n - 1) ? n - 1 : static_cast<std::size_t>(v);
                };
                const float flx = std::isnan(sx) ? 0.0f : std::floor(sx),
                            fly = std::isnan(sy) ? 0.0f : std::floor(sy);
                // Beyond an edge both neighbours clamp to the same pixel, so the edge is repeated:
                // sx = -0.3 has floor -1, and x0 and x1 are both 0.
                const std::size_t x0 = clampi(flx, W), x1 = clampi(flx + 1, W), y0 = clampi(fly, H),
                                  y1 = clampi(fly + 1, H);
                const float fx = sx - std::floor(sx), fy = sy - std::floor(sy);
                auto ch = [&](const raster::RgbF& p) { return c == 0 ? p.r : c == 1 ? p.g : p.b; };
                const float top = ch(px(y0, x0)) + (ch(px(y0, x1)) - ch(px(y0, x0))) * fx;
                const float bottom = ch(px(y1, x0)) + (ch(px(y1, x1)) - ch(px(y1, x0))) * fx;
                value[c] = top + (bottom - top) * fy;
            }
            row[x] = raster::RgbF{value[0], value[1], value[2]};
        }
    });
    return out;
}

// Applies the list to an RGB image in order. Rectilinear warps are done here because they need
// whole pixels and a new image; the other opcodes that change samples go to apply_list one at a
// time, so a warp between two of them sees finished pixels.
void apply_list3(const std::vector<Opcode>& list, raster::Image<raster::RgbF>& image) {
    for (const Opcode& o : list) {
        if (const auto* w = std::get_if<op::WarpRectilinear>(&o)) {
            image = warp_rectilinear(image, w->planes, w->cx, w->cy);
            continue;
        }
        if (std::holds_alternative<op::WarpFisheye>(o) || std::holds_alternative<op::TrimBounds>(o) ||
            std::holds_alternative<op::Verbatim>(o))
            continue;
        std::vector<float> buf(image.pixels.size() * 3);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            buf[3 * i] = image.pixels[i].r;
            buf[3 * i + 1] = image.pixels[i].g;
            buf[3 * i + 2] = image.pixels[i].b;
        }
        // Samples are passed with 1.0 as full scale and no filter pattern, so bad pixels are
        // repaired from directly adjacent ones.
        apply_list({o}, buf, image.width, image.height, 1.0f, 3, std::nullopt);
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = raster::RgbF{buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]};
    }
}

}  // namespace vm::raw::opcodes
