#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <develop/segmentation.hpp>
#include <memory>
#include <new>

namespace vm::develop::seg {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kCompressionLevel = 8;

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

SegMask make(std::uint32_t side, std::span<const float> logits) {
    const std::uint64_t cells = std::uint64_t{side} * side;  // 64-bit: no wrap for large sides
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cells, logits.size()));
    std::vector<std::int8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = quantise(logits[i]);
    return SegMask{side, pack(bytes), std::nullopt};
}

}  // namespace

std::int8_t quantise(float logit) {
    if (std::isnan(logit)) return 0;
    const float q = std::round(logit * 8.0f);  // infinities stay infinite and clamp below
    if (q >= 127.0f) return 127;
    if (q <= -127.0f) return -127;
    return static_cast<std::int8_t>(q);
}

SegMask from_logits(std::uint32_t side, std::span<const float> logits) {
    return make(side, logits);
}

SegMask from_logits_in(std::uint32_t side, std::span<const float> logits, const geom::Rect& rect) {
    SegMask m = make(side, logits);
    m.rect = std::array<double, 4>{rect.x0, rect.y0, rect.x1, rect.y1};
    return m;
}

std::optional<std::vector<float>> logits(const SegMask& mask) {
    if (mask.side == 0 || mask.side > kMaxSide) return std::nullopt;
    const std::size_t cells = std::size_t{mask.side} * mask.side;
    auto bytes = unpack(mask.data, cells);
    if (!bytes || bytes->size() != cells) return std::nullopt;
    std::vector<float> out(cells);
    for (std::size_t i = 0; i < cells; ++i) out[i] = static_cast<float>((*bytes)[i]) * 0.125f;
    return out;
}

std::optional<geom::Rect> bounds(const SegMask& mask) {
    const geom::Rect r = mask.rect
                             ? geom::Rect{(*mask.rect)[0], (*mask.rect)[1], (*mask.rect)[2], (*mask.rect)[3]}
                             : geom::Rect{0.0, 0.0, 1.0, 1.0};
    if (!std::isfinite(r.x0) || !std::isfinite(r.y0) || !std::isfinite(r.x1) || !std::isfinite(r.y1))
        return std::nullopt;
    if (!(r.x0 < r.x1) || !(r.y0 < r.y1)) return std::nullopt;
    return r;
}

std::string pack(std::span<const std::int8_t> bytes) {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(
        libdeflate_alloc_compressor(kCompressionLevel));
    if (!c) throw std::bad_alloc();
    std::vector<std::uint8_t> out(libdeflate_deflate_compress_bound(c.get(), bytes.size()));
    const std::size_t n =
        libdeflate_deflate_compress(c.get(), bytes.data(), bytes.size(), out.data(), out.size());
    // The bound always suffices, so 0 (no room) cannot happen.
    out.resize(n);
    return base64_encode(out);
}

std::optional<std::vector<std::int8_t>> unpack(std::string_view data, std::size_t limit) {
    auto compressed = base64_decode(data);
    if (!compressed) return std::nullopt;
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    if (!d) throw std::bad_alloc();
    // The output buffer is the limit itself: a stream that claims more ends with "no room" long
    // before anything beyond the limit is produced or allocated.
    std::vector<std::int8_t> out(limit);
    std::size_t produced = 0;
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        d.get(), compressed->data(), compressed->size(), out.data(), out.size(), nullptr, &produced);
    if (r != LIBDEFLATE_SUCCESS) return std::nullopt;
    out.resize(produced);
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.append("==");
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
        const int s = sextet(c);
        if (s < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(s);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
            bits &= (1u << count) - 1u;
        }
    }
    return out;
}

}  // namespace vm::develop::seg
