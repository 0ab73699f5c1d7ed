// The TIFF writer: one pass over a growing buffer, every IFD after the data it points to.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tiff/tags.hpp>
#include <tiff/writer.hpp>

namespace vm::tiff {

// Serialises a tree of IfdBuilder objects into one TIFF byte buffer, in classic or BigTIFF layout.
// write() emits the header and calls write_ifd for each top-level builder, which recurses into
// nested IFDs and uses encode() for the values. Image chunks, nested IFDs and long values are
// appended before the directory that refers to them, so their offsets are known when its entries
// are written. Only the link to each top-level IFD is filled in afterwards.
IfdBuilder& IfdBuilder::set(std::uint16_t tag, Value value) {
    tags.insert_or_assign(tag, std::move(value));
    return *this;
}

// Keeps children sorted by tag with at most one per tag; an existing child with the same tag is
// replaced.
IfdBuilder& IfdBuilder::set_child(std::uint16_t tag, IfdBuilder child) {
    auto it = std::lower_bound(children.begin(), children.end(), tag,
                               [](const ChildIfd& c, std::uint16_t t) { return c.tag < t; });
    if (it != children.end() && it->tag == tag)
        it->ifd = std::move(child);
    else
        children.insert(it, ChildIfd{tag, std::move(child)});
    return *this;
}

IfdBuilder& IfdBuilder::set_image(ImageData data) {
    image = std::move(data);
    return *this;
}

// The pointer refers into children, so a later set_child that inserts may invalidate it.
const IfdBuilder* IfdBuilder::child(std::uint16_t tag) const noexcept {
    for (const auto& c : children)
        if (c.tag == tag) return &c.ifd;
    return nullptr;
}

namespace writer {

// Produces the bytes of a value without padding; write_ifd uses their length to decide where the
// value goes. Multi-byte elements follow the given order, while byte arrays and text are copied as
// they are.
std::vector<std::uint8_t> encode(ByteOrder order, const Value& value) {
    std::vector<std::uint8_t> out;
    switch (value.type()) {
        case Type::Byte:
        case Type::Undefined: {
            const auto* v = value.elements<std::uint8_t>();
            out.assign(v->begin(), v->end());
            break;
        }
        case Type::Ascii: {
            const std::string* s = value.text();
            out.reserve(s->size() + 1);
            out.assign(s->begin(), s->end());
            // The stored text gets its terminating NUL here, which is why the entry count for
            // Ascii is size() + 1.
            out.push_back(0);
            break;
        }
        case Type::SByte:
            // The cast keeps the two's complement bit pattern, so -2 is written as FE. The wider
            // signed types below work the same way.
            for (std::int8_t x : *value.elements<std::int8_t>()) out.push_back(static_cast<std::uint8_t>(x));
            break;
        case Type::Short:
            for (std::uint16_t x : *value.elements<std::uint16_t>()) put_u16(order, out, x);
            break;
        case Type::SShort:
            for (std::int16_t x : *value.elements<std::int16_t>())
                put_u16(order, out, static_cast<std::uint16_t>(x));
            break;
        case Type::Long:
        case Type::Ifd:
            for (std::uint32_t x : *value.elements<std::uint32_t>()) put_u32(order, out, x);
            break;
        case Type::SLong:
            for (std::int32_t x : *value.elements<std::int32_t>())
                put_u32(order, out, static_cast<std::uint32_t>(x));
            break;
        case Type::Rational:
            for (const Rational& r : *value.elements<Rational>()) {
                // The numerator comes first, and each half is put in byte order separately rather
                // than as one 64-bit number.
                put_u32(order, out, r.num);
                put_u32(order, out, r.den);
            }
            break;
        case Type::SRational:
            for (const SRational& r : *value.elements<SRational>()) {
                put_u32(order, out, static_cast<std::uint32_t>(r.num));
                put_u32(order, out, static_cast<std::uint32_t>(r.den));
            }
            break;
        case Type::Float:
            for (float f : *value.elements<float>()) {
                std::uint32_t u;
                // memcpy takes the float's bit pattern without breaking aliasing rules; put_u32
                // then applies the byte order.
                std::memcpy(&u, &f, sizeof u);
                put_u32(order, out, u);
            }
            break;
        case Type::Double:
            for (double d : *value.elements<double>()) {
                std::uint64_t u;
                std::memcpy(&u, &d, sizeof u);
                put_u64(order, out, u);
            }
            break;
        case Type::Long8:
        case Type::Ifd8:
            for (std::uint64_t x : *value.elements<std::uint64_t>()) put_u64(order, out, x);
            break;
        case Type::SLong8:
            for (std::int64_t x : *value.elements<std::int64_t>())
                put_u64(order, out, static_cast<std::uint64_t>(x));
            break;
    }
    return out;
}

namespace {

constexpr double kPow10[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};

// Shared search for a power-of-ten denominator: bound is the largest magnitude a numerator may take.
void search(double x, double bound, double& num, std::uint32_t& den) {
    // Tries denominators 1, 10, and so on up to 1000000, and takes the first that makes x a whole
    // number to within about 1e-9 of x. For 0.25 the products 0.25 and 2.5 fail and 25 fits,
    // giving 25/100; the fraction is not reduced. The limit of 7 must match the length of kPow10.
    for (int k = 0; k < 7; ++k) {
        const double d = kPow10[k];
        const double v = x * d;
        if (std::fabs(v) > bound) {
            // k > 0 here: callers handle |x| above the bound before the search.
            const double prev = kPow10[k - 1];
            // The numerator would no longer fit, so the previous denominator is used with
            // rounding: with the unsigned bound, 123456.789012 overflows at 100000 and becomes
            // 1234567890/10000.
            num = std::round(x * prev);
            den = static_cast<std::uint32_t>(prev);
            return;
        }
        // The last denominator is accepted even if inexact, so 1/3 becomes 333333/1000000.
        if (k == 6 || std::fabs(v - std::round(v)) < d * 1e-9) {
            num = std::round(v);
            den = static_cast<std::uint32_t>(d);
            return;
        }
    }
}

}  // namespace

Rational rational(double x) noexcept {
    constexpr double kMax = 4294967295.0;
    // NaN, infinities, zero and negative numbers all become 0/1, since the unsigned form cannot
    // hold them.
    if (!std::isfinite(x) || x <= 0.0) return {0, 1};
    // Saturates, and also keeps search() from exceeding the bound at its first step, where it
    // would index kPow10 below zero.
    if (x > kMax) return {4294967295u, 1};
    double num = 0;
    std::uint32_t den = 1;
    search(x, kMax, num, den);
    num = std::clamp(num, 0.0, kMax);
    return {static_cast<std::uint32_t>(num), den};
}

// Signed counterpart of rational(): -1.5 becomes -15/10. The sign stays in the numerator, and the
// largest denominator, 1000000, fits in int32.
SRational srational(double x) noexcept {
    constexpr double kMax = 2147483647.0, kMin = -2147483648.0;
    if (!std::isfinite(x)) return {0, 1};
    // Magnitudes above the positive maximum skip the search and saturate. This also handles
    // -2147483648, which the clamp leaves intact.
    if (std::fabs(x) > kMax) return {static_cast<std::int32_t>(std::clamp(std::round(x), kMin, kMax)), 1};
    double num = 0;
    std::uint32_t den = 1;
    search(x, kMax, num, den);
    num = std::clamp(num, kMin, kMax);
    return {static_cast<std::int32_t>(num), static_cast<std::int32_t>(den)};
}

}  // namespace writer

namespace {

constexpr std::uint64_t kClassicMax = 0xFFFFFFFFu;
// Top-level IFDs have depth 0, so nesting is accepted through depth 16 and fails at 17.
constexpr std::uint32_t kMaxDepth = 16;

TiffError too_large() {
    return TiffError::limit("classic TIFF larger than 4 GiB");
}

// Brings the buffer to an even length, because TIFF places offsets on word boundaries. It must run
// before an offset is recorded, not after.
void pad(std::vector<std::uint8_t>& out) {
    if (out.size() % 2 != 0) out.push_back(0);
}

}  // namespace

// Appends one IFD with everything it refers to, and returns its offset and the position of its
// next-IFD field. On failure, bytes already appended stay in out; write() then returns the error
// and drops the buffer.
Result<TiffWriter::Written> TiffWriter::write_ifd(std::vector<std::uint8_t>& out, const IfdBuilder& builder,
                                                  std::uint32_t depth) const {
    if (depth > kMaxDepth) return fail(TiffError::limit("IFD nesting depth"));
    // A copy, so the builder stays unchanged while derived tags are added. The map also keeps
    // entries in ascending tag order, which lookups by binary search need.
    std::map<std::uint16_t, Value> tags = builder.tags;

    // A list of offsets or sizes as Long (classic, each checked) or Long8 (BigTIFF).
    auto offset_list = [this](const std::vector<std::uint64_t>& v) -> Result<Value> {
        if (big) return Value::make_long8(v);
        std::vector<std::uint32_t> w;
        w.reserve(v.size());
        for (std::uint64_t x : v) {
            if (x > kClassicMax) return fail(too_large());
            w.push_back(static_cast<std::uint32_t>(x));
        }
        return Value::make_long(std::move(w));
    };

    if (builder.image) {
        const ImageData& img = *builder.image;
        const bool tiles = img.kind == ImageData::Kind::Tiles;
        if (tiles) {
            // Tags derived from the image data overwrite values the caller set under the same
            // tags, so the directory agrees with the chunks written.
            tags.insert_or_assign(tag::kTileWidth, Value::make_long({img.tile_width}));
            tags.insert_or_assign(tag::kTileLength, Value::make_long({img.tile_length}));
        } else {
            tags.insert_or_assign(tag::kRowsPerStrip, Value::make_long({img.rows_per_strip}));
        }
        std::vector<std::uint64_t> offs, counts;
        offs.reserve(img.chunks.size());
        counts.reserve(img.chunks.size());
        for (const auto& c : img.chunks) {
            // With 11 bytes in the buffer, one zero is added and the chunk starts at 12. The byte
            // count below excludes such padding.
            pad(out);
            offs.push_back(out.size());
            counts.push_back(c.size());
            out.insert(out.end(), c.begin(), c.end());
        }
        auto ov = offset_list(offs);
        if (!ov) return fail(ov.error());
        auto cv = offset_list(counts);
        if (!cv) return fail(cv.error());
        tags.insert_or_assign(tiles ? tag::kTileOffsets : tag::kStripOffsets, std::move(*ov));
        tags.insert_or_assign(tiles ? tag::kTileByteCounts : tag::kStripByteCounts, std::move(*cv));
    }

    if (!builder.sub_ifds.empty()) {
        std::vector<std::uint64_t> offs;
        offs.reserve(builder.sub_ifds.size());
        for (const IfdBuilder& s : builder.sub_ifds) {
            // The nested IFD is written in full first, so its offset is final. Its next-IFD field
            // stays zero, because sub-IFDs are reached through the offset list instead of a chain.
            auto w = write_ifd(out, s, depth + 1);
            if (!w) return fail(w.error());
            offs.push_back(w->offset);
        }
        auto v = offset_list(offs);
        if (!v) return fail(v.error());
        tags.insert_or_assign(tag::kSubIfds, std::move(*v));
    }

    for (const ChildIfd& c : builder.children) {
        const std::uint16_t tag = c.tag;
        auto w = write_ifd(out, c.ifd, depth + 1);
        if (!w) return fail(w.error());
        auto v = offset_list({w->offset});
        if (!v) return fail(v.error());
        // The child's offset replaces a plain value set under the same tag.
        tags.insert_or_assign(tag, std::move(*v));
    }

    // Width of an entry's value field: values up to this many bytes are stored in the entry
    // itself.
    const std::uint64_t cap = big ? 8 : 4;
    // An entry waiting for the directory. If inline_value is true, bytes holds the value;
    // otherwise bytes is empty and offset tells where the value was written.
    struct Pending {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint64_t count;
        bool inline_value;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Pending> entries;
    entries.reserve(tags.size());
    for (const auto& [tag, value] : tags) {
        Pending p{tag, value.type_code(), 0, true, 0, writer::encode(order, value)};
        p.count = value.type() == Type::Ascii ? value.size() + 1 : value.size();
        // Three Shorts take 6 bytes, so they go out of line in classic files but stay inline in
        // BigTIFF.
        if (p.bytes.size() > cap) {
            pad(out);
            p.inline_value = false;
            p.offset = out.size();
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            p.bytes.clear();
        }
        entries.push_back(std::move(p));
    }

    // From here on the directory must be contiguous, so all values have to be in the buffer
    // already.
    pad(out);
    const std::uint64_t ifd_offset = out.size();
    if (!big) {
        if (ifd_offset > kClassicMax) return fail(too_large());
        if (entries.size() > 65535) return fail(TiffError::limit("more than 65535 entries"));
    }
    if (big)
        put_u64(order, out, entries.size());
    else
        put_u16(order, out, static_cast<std::uint16_t>(entries.size()));
    for (const Pending& p : entries) {
        put_u16(order, out, p.tag);
        put_u16(order, out, p.type);
        if (big) {
            put_u64(order, out, p.count);
        } else {
            if (p.count > kClassicMax) return fail(TiffError::limit("value count"));
            put_u32(order, out, static_cast<std::uint32_t>(p.count));
        }
        if (!p.inline_value) {
            if (big) {
                put_u64(order, out, p.offset);
            } else {
                if (p.offset > kClassicMax) return fail(too_large());
                put_u32(order, out, static_cast<std::uint32_t>(p.offset));
            }
        } else {
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            // Short values sit at the start of the field and zeros fill the rest: a classic
            // little-endian Short 0x1234 becomes 34 12 00 00.
            out.insert(out.end(), cap - p.bytes.size(), 0);
        }
    }
    // Zero marks the end of the chain. The position is returned so that write() can replace it if
    // another top-level IFD follows.
    const std::uint64_t next_field = out.size();
    if (big)
        put_u64(order, out, 0);
    else
        put_u32(order, out, 0);
    return Written{ifd_offset, next_field};
}

// Writes the whole file and chains the top-level IFDs in the order given. At least one is
// required, since the header must point to an IFD.
Result<std::vector<std::uint8_t>> TiffWriter::write(const std::vector<IfdBuilder>& ifds) const {
    if (ifds.empty()) return fail(TiffError::invalid("no IFDs to write"));
    std::vector<std::uint8_t> out;
    out.push_back(order == ByteOrder::Little ? 'I' : 'M');
    out.push_back(order == ByteOrder::Little ? 'I' : 'M');
    // Position of the field that must receive the next IFD's offset: first the one in the header,
    // then the next-IFD field of the IFD just written.
    std::uint64_t link = 0;
    if (big) {
        // BigTIFF header: version 43, an offset size of 8 bytes, and a constant zero, followed by
        // a 64-bit link.
        put_u16(order, out, 43);
        put_u16(order, out, 8);
        put_u16(order, out, 0);
        link = out.size();
        put_u64(order, out, 0);
    } else {
        put_u16(order, out, 42);
        link = out.size();
        put_u32(order, out, 0);
    }
    for (const IfdBuilder& b : ifds) {
        auto w = write_ifd(out, b, 0);
        if (!w) return fail(w.error());
        std::vector<std::uint8_t> field;
        if (big) {
            put_u64(order, field, w->offset);
        } else {
            if (w->offset > kClassicMax) return fail(too_large());
            put_u32(order, field, static_cast<std::uint32_t>(w->offset));
        }
        // Overwrites the zero placeholder in place. The buffer does not change length, so offsets
        // already recorded remain correct, and the last IFD keeps its zero.
        std::copy(field.begin(), field.end(), out.begin() + static_cast<std::ptrdiff_t>(link));
        link = w->next_field;
    }
    return out;
}

}  // namespace vm::tiff
