/*
 * Reads 3D .cube tables from text, looks colours up in them by trilinear interpolation and keeps a
 * process-wide registry of them by name. Parsing gathers keywords and rows line by line and checks
 * the row count at the end, so a parsed table has exactly size³ entries. The single-colour and
 * planar lookups share one blend and use the same clamping and cell choice. The registry hands out
 * shared pointers under a reader-writer lock, so a table in use outlives its removal.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <pipeline/lut.hpp>
#include <pipeline/saturate.hpp>
#include <shared_mutex>

namespace vm::pipeline {
namespace {

constexpr std::string_view kTitle = "TITLE";
constexpr std::string_view kSize3d = "LUT_3D_SIZE";
constexpr std::string_view kSize1d = "LUT_1D_SIZE";
constexpr std::string_view kDomainMin = "DOMAIN_MIN";
constexpr std::string_view kDomainMax = "DOMAIN_MAX";
// Smallest divisor for a domain, so that equal or reversed bounds cannot cause a division by zero
// or a negative scale.
constexpr float kMinDomainWidth = 0.000001f;

using base::is_ascii_space;
using base::trim_ascii;

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Reads a whole word as a 32-bit float: decimal forms with optional sign, fraction and exponent, and
// inf, infinity and nan in any letter case. Values beyond the float range become ±infinity.
std::optional<float> number(std::string_view w) {
    // The sign is taken off by hand because from_chars does not accept a leading plus. A second
    // sign is refused, so `+-1` and `--1` are not numbers.
    bool negative = false;
    if (!w.empty() && w.front() == '+') {
        w.remove_prefix(1);
        if (!w.empty() && (w.front() == '+' || w.front() == '-')) return std::nullopt;
    } else if (!w.empty() && w.front() == '-') {
        negative = true;
        w.remove_prefix(1);
        if (!w.empty() && (w.front() == '+' || w.front() == '-')) return std::nullopt;
    }
    if (w.empty()) return std::nullopt;
    double d = 0.0;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), d, std::chars_format::general);
    // The whole word has to be used up, so `1.0x` is refused rather than read as 1.
    if (r.ptr != w.data() + w.size()) return std::nullopt;
    // from_chars leaves d untouched in this case, so the exponent's sign decides: 1e-400 becomes 0
    // and 1e400 becomes infinity.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond double: a negative exponent underflows to 0, anything else overflows.
        const auto e = w.find_first_of("eE");
        d = (e != std::string_view::npos && e + 1 < w.size() && w[e + 1] == '-') ? 0.0 : HUGE_VAL;
    } else if (r.ec != std::errc{}) {
        return std::nullopt;
    }
    // A double beyond the float range is turned into infinity explicitly, since converting it
    // directly is undefined behaviour. So 1e39 gives infinity, and the sign is put back last.
    float f;
    if (std::isnan(d))
        f = std::numeric_limits<float>::quiet_NaN();
    else if (std::fabs(d) > static_cast<double>(FLT_MAX))
        f = std::numeric_limits<float>::infinity();
    else
        f = static_cast<float>(std::fabs(d));
    return negative ? -f : f;
}

// The numbers among the white-space separated words of s.
std::vector<float> numbers(std::string_view s) {
    // Words that are not numbers are dropped without an error, so callers see their effect only
    // through the count.
    std::vector<float> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_ascii_space(s[i])) ++i;
        const std::size_t b = i;
        while (i < s.size() && !is_ascii_space(s[i])) ++i;
        if (i > b)
            if (const auto v = number(s.substr(b, i - b))) out.push_back(*v);
    }
    return out;
}

// Lookups share the lock, and changes hold it alone. The transparent std::less<> lets get search
// with a string_view without building a string.
struct Registry {
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<const Lut3d>, std::less<>> looks;
};

Registry& registry() {
    // Built on first use, which the language makes thread-safe and independent of the order in
    // which other globals start up.
    static Registry r;
    return r;
}

// Trilinear blend of the cell whose first corner is `e` (`dg` and `db` entries to the next green and
// blue), at fractions f0, f1, f2 along red, green and blue.
[[gnu::always_inline]] inline std::array<float, 3> trilinear(const std::array<float, 3>* e, std::size_t dg,
                                                             std::size_t db, float f0, float f1, float f2) {
    const auto lerp = [](const std::array<float, 3>& a, const std::array<float, 3>& b, float t) {
        return std::array<float, 3>{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t,
                                    a[2] + (b[2] - a[2]) * t};
    };
    // The digits in the names are the green and blue corner. Red is blended first, along
    // neighbouring entries, then green, then blue. The caller must pick a cell with a further
    // entry on each axis.
    const auto c00 = lerp(e[0], e[1], f0);
    const auto c10 = lerp(e[dg], e[dg + 1], f0);
    const auto c01 = lerp(e[db], e[db + 1], f0);
    const auto c11 = lerp(e[db + dg], e[db + dg + 1], f0);
    return lerp(lerp(c00, c10, f1), lerp(c01, c11, f1), f2);
}

}  // namespace

// Returns the table or a message for the first problem met. Size and rows are compared after the
// loop, so the size line may stand anywhere, and a repeated keyword overwrites the earlier value.
base::expected<Lut3d, std::string> Lut3d::parse_cube(std::string_view text) {
    Lut3d lut;
    std::optional<std::size_t> size;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        // A last line without a newline is still parsed, and pos then reaches the end and stops
        // the loop.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim_ascii(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.starts_with(kTitle)) {
            std::string_view t = trim_ascii(line.substr(kTitle.size()));
            while (!t.empty() && t.front() == '"') t.remove_prefix(1);
            while (!t.empty() && t.back() == '"') t.remove_suffix(1);
            lut.title = std::string(t);
        } else if (line.starts_with(kSize3d)) {
            const std::string_view rest = trim_ascii(line.substr(kSize3d.size()));
            std::string_view digits = rest;
            // As in number, from_chars would refuse the plus. It also refuses a minus here,
            // because n is unsigned.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            std::uint64_t n = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
            if (digits.empty() || r.ec != std::errc{} || r.ptr != digits.data() + digits.size())
                return base::unexpected(fmt::format("bad LUT_3D_SIZE `{}`", rest));
            // Checking the range before the size is stored keeps the cube computed after the loop
            // bounded.
            if (n < kLutMinSize || n > kLutMaxSize)
                return base::unexpected(fmt::format("LUT_3D_SIZE {} out of range", n));
            size = static_cast<std::size_t>(n);
        } else if (line.starts_with(kSize1d)) {
            return base::unexpected(std::string("1D LUTs are not supported (only 3D .cube files)"));
        } else if (line.starts_with(kDomainMin) || line.starts_with(kDomainMax)) {
            const bool is_min = line.starts_with(kDomainMin);
            // Both domain keywords have ten characters, so one length serves to cut off either.
            const auto v = numbers(line.substr(kDomainMin.size()));
            if (v.size() != 3)
                return base::unexpected(std::string(is_min ? "bad DOMAIN_MIN" : "bad DOMAIN_MAX"));
            (is_min ? lut.domain_min : lut.domain_max) = {v[0], v[1], v[2]};
        } else if (is_letter(line.front())) {
            // Other keywords are skipped without an error.
            continue;
        } else {
            const auto v = numbers(line);
            if (v.size() != 3) return base::unexpected(fmt::format("bad line `{}`", line));
            lut.entries.push_back({v[0], v[1], v[2]});
        }
    }
    if (!size) return base::unexpected(std::string("not a 3D .cube LUT (no LUT_3D_SIZE)"));
    // A size of 33 asks for 35937 rows.
    const std::size_t want = *size * *size * *size;
    if (lut.entries.size() != want)
        return base::unexpected(fmt::format("expected {} entries, found {}", want, lut.entries.size()));
    lut.size = *size;
    return lut;
}

// Colours outside the domain are clamped to its edge. The table needs a size of at least 2,
// because a cell spans two entries and n − 2 is unsigned.
std::array<float, 3> Lut3d::apply(const Lut3d& lut, const std::array<float, 3>& rgb) {
    const std::size_t n = lut.size;
    std::size_t i[3];
    float f[3];
    for (int c = 0; c < 3; ++c) {
        const float t = clamp01((rgb[c] - lut.domain_min[c]) /
                                std::max(lut.domain_max[c] - lut.domain_min[c], kMinDomainWidth));
        const float p = t * static_cast<float>(n - 1);
        // The cell index stops at n − 2 so that the upper corner exists. With n = 33 and a domain
        // of 0 to 1, an input of 0.5 gives p = 16, cell 16 and fraction 0; an input of 1 gives p =
        // 32, cell 31 and fraction 1, which is the last entry.
        i[c] = table_index(p, n - 2);
        f[c] = p - static_cast<float>(i[c]);
    }
    // Red varies fastest in the rows, then green, then blue, so the next green is n entries on and
    // the next blue n².
    const auto* e = lut.entries.data() + (i[0] + n * (i[1] + n * i[2]));
    return trilinear(e, n, n * n, f[0], f[1], f[2]);
}

// Does the work of apply on separate channel arrays, in blocks. The inputs of a block are read in
// full before its outputs are written, so an output array may be its own input array.
void Lut3d::apply_planar(const Lut3d& lut, const float* r, const float* g, const float* b, float* out_r,
                         float* out_g, float* out_b, std::size_t count) {
    constexpr std::size_t kBlock = 256;
    const std::size_t n = lut.size;
    const float top = static_cast<float>(n - 1), last = static_cast<float>(n - 2);
    const std::int32_t sn = static_cast<std::int32_t>(n);
    const float* ch_in[3] = {r, g, b};
    float lo[3], den[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = lut.domain_min[c];
        den[c] = std::max(lut.domain_max[c] - lut.domain_min[c], kMinDomainWidth);
    }
    alignas(64) std::int32_t idx[3][kBlock];
    alignas(64) float frac[3][kBlock];
    const auto* entries = lut.entries.data();
    for (std::size_t x0 = 0; x0 < count; x0 += kBlock) {
        // The last block may be short: 600 pixels run as 256, 256 and 88.
        const std::size_t m = std::min(kBlock, count - x0);
        // Cell and position within it per channel: `apply`'s clamp, scale and table index (the scaled
        // value lies in 0 … n − 1, so the index is its whole part limited to n − 2).
        for (int c = 0; c < 3; ++c) {
            const float* __restrict in = ch_in[c] + x0;
            std::int32_t* __restrict ic = idx[c];
            float* __restrict fc = frac[c];
            const float l = lo[c], d = den[c];
            for (std::size_t i = 0; i < m; ++i) {
                const float t = clamp01((in[i] - l) / d);
                const float p = t * top;
                // Limiting the float before the conversion keeps the index at n − 2 or below. The
                // fraction is still taken from p, so it can reach exactly 1 at the top of the
                // domain.
                const float q = p < last ? p : last;
                ic[i] = static_cast<std::int32_t>(q);
                fc[i] = p - static_cast<float>(ic[i]);
            }
        }
        for (std::size_t i = 0; i < m; ++i) {
            const auto* e = entries + (idx[0][i] + sn * (idx[1][i] + sn * idx[2][i]));
            const auto out = trilinear(e, n, n * n, frac[0][i], frac[1][i], frac[2][i]);
            out_r[x0 + i] = out[0];
            out_g[x0 + i] = out[1];
            out_b[x0 + i] = out[2];
        }
    }
}

namespace lut {

// Replaces a table already held under this id, while holders of the old pointer keep the old
// table. The id is not checked here, but get finds it only if is_lut_profile accepts it.
void register_lut(const std::string& id, std::shared_ptr<const Lut3d> look) {
    auto& r = registry();
    std::unique_lock l(r.lock);
    r.looks.insert_or_assign(id, std::move(look));
}

// An unknown id is ignored.
void unregister(const std::string& id) {
    auto& r = registry();
    std::unique_lock l(r.lock);
    r.looks.erase(id);
}

// Returns null for a name that is no table name or is not registered. The pointer is copied under
// the lock, so the caller can go on using the table after it is replaced or removed.
std::shared_ptr<const Lut3d> get(std::string_view name) {
    if (!is_lut_profile(name)) return nullptr;
    auto& r = registry();
    std::shared_lock l(r.lock);
    const auto it = r.looks.find(name);
    return it == r.looks.end() ? nullptr : it->second;
}

// Judges the form of the name alone and does not look in the registry. A name of three characters
// or fewer is refused whatever it starts with.
bool is_lut_profile(std::string_view name) {
    return name.size() > 3 && name.starts_with(kPrefix);
}

}  // namespace lut
}  // namespace vm::pipeline
