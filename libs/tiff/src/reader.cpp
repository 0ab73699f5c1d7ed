// The TIFF reader: header, IFD chain, entries, values and child IFDs, all bounded.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tiff/tiff.hpp>
#include <unordered_set>

namespace vm::tiff {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return a > kU64Max - b ? kU64Max : a + b;
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    return (b != 0 && a > kU64Max / b) ? kU64Max : a * b;
}

// The reader's own budget when the caller sets none: 8 x length + 1 MiB, saturating.
std::uint64_t default_budget(std::uint64_t len) {
    return sat_add(sat_mul(len, 8), 1048576);
}

// Bytes of reader memory charged per stored entry against the entry allowance (the same size as a
// classic directory entry in the file).
constexpr std::uint64_t kEntryCharge = 12;

// True when [pos, pos + n) lies inside a buffer of length len.
bool fits(std::uint64_t len, std::uint64_t pos, std::uint64_t n) {
    return pos <= len && len - pos >= n;
}

std::uint16_t ld16(ByteOrder o, const std::uint8_t* p) {
    return o == ByteOrder::Little ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                                  : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
std::uint32_t ld32(ByteOrder o, const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(p[i]) << (o == ByteOrder::Little ? 8 * i : 8 * (3 - i));
    return v;
}
std::uint64_t ld64(ByteOrder o, const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(p[i]) << (o == ByteOrder::Little ? 8 * i : 8 * (7 - i));
    return v;
}

template <class T, class F>
std::vector<T> split(Bytes b, std::size_t esize, F&& read_one) {
    std::vector<T> out;
    const std::size_t n = b.size() / esize;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(read_one(b.data() + i * esize));
    return out;
}

struct Ctx {
    Bytes data;
    ByteOrder order;
    bool big;
    const ParseOptions& opt;
    std::unordered_set<std::uint64_t> visited;
    std::uint64_t budget;
    std::uint64_t entry_allowance;

    Ctx(Bytes d, ByteOrder o, bool b, const ParseOptions& options)
        : data(d),
          order(o),
          big(b),
          opt(options),
          budget(options.max_value_bytes ? *options.max_value_bytes : default_budget(d.size())),
          entry_allowance(default_budget(d.size()) / kEntryCharge) {}

    std::uint64_t len() const { return data.size(); }

    struct Read {
        Ifd ifd;
        std::uint64_t next = 0;
    };

    Result<Read> ifd(std::uint64_t offset, std::uint64_t base, std::uint64_t depth);
    void children(Ifd& ifd, std::uint64_t base, std::uint64_t depth);
};

Result<Ctx::Read> Ctx::ifd(std::uint64_t offset, std::uint64_t base, std::uint64_t depth) {
    if (depth > opt.max_depth) return fail(TiffError::limit("IFD nesting depth"));
    if (visited.size() >= opt.max_ifds) return fail(TiffError::limit("IFD count"));
    if (!visited.insert(offset).second)
        return fail(TiffError::invalid(fmt::format("IFD loop at {}", offset)));

    const std::uint64_t count_size = big ? 8 : 2;
    const std::uint64_t esize = big ? 20 : 12;
    const std::uint64_t inline_cap = big ? 8 : 4;
    if (!fits(len(), offset, count_size)) return fail(TiffError::truncated(offset));
    const std::uint8_t* base_ptr = data.data();
    const std::uint64_t count = big ? ld64(order, base_ptr + offset) : ld16(order, base_ptr + offset);
    if (count == 0) return fail(TiffError::invalid(fmt::format("empty IFD at {}", offset)));

    const std::uint64_t start = offset + count_size;  // cannot overflow: it is at most len()
    const std::uint64_t whole = (len() - start) / esize;
    const std::uint64_t n = std::min({count, whole, opt.max_entries});
    if (n == 0) return fail(TiffError::truncated(offset));

    Read out;
    out.ifd.offset = offset;
    // Reserve only what the entry allowance can still take, so a crafted count cannot pin memory.
    out.ifd.entries.reserve(static_cast<std::size_t>(std::min(n, entry_allowance)));

    for (std::uint64_t k = 0; k < n; ++k) {
        const std::uint64_t p = start + k * esize;  // the whole entry lies in the buffer
        const std::uint8_t* e = base_ptr + p;
        const std::uint16_t tag = ld16(order, e);
        const std::uint16_t code = ld16(order, e + 2);
        const std::uint64_t tsize = type_size(code);
        if (tsize == 0) continue;
        const std::uint64_t elems = big ? ld64(order, e + 4) : ld32(order, e + 4);
        const std::uint64_t field = p + (big ? 12 : 8);
        if (elems > kU64Max / tsize) continue;
        const std::uint64_t size = elems * tsize;
        std::uint64_t data_start = field;
        if (size > inline_cap) {
            const std::uint64_t stored = big ? ld64(order, base_ptr + field) : ld32(order, base_ptr + field);
            if (stored > kU64Max - base) continue;
            data_start = base + stored;
        }
        if (!fits(len(), data_start, size)) continue;
        if (entry_allowance == 0) continue;
        if (size > budget) continue;
        budget -= size;
        --entry_allowance;
        Bytes bytes(base_ptr + data_start, static_cast<std::size_t>(size));
        out.ifd.entries.push_back(
            Entry{tag, reader::decode(order, static_cast<Type>(code), bytes), data_start});
    }

    auto& ents = out.ifd.entries;
    const auto by_tag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };
    if (!std::is_sorted(ents.begin(), ents.end(), by_tag)) std::stable_sort(ents.begin(), ents.end(), by_tag);
    ents.erase(
        std::unique(ents.begin(), ents.end(), [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
        ents.end());
    // Entries dropped or merged above must not keep their reservation alive in the returned tree.
    if (ents.capacity() - ents.size() > 16) ents.shrink_to_fit();

    if (n == count) {
        // start + count * esize <= len() here, since every counted entry fit.
        const std::uint64_t pos = start + count * esize;
        const std::uint64_t nsize = big ? 8 : 4;
        if (fits(len(), pos, nsize)) {
            const std::uint64_t next = big ? ld64(order, base_ptr + pos) : ld32(order, base_ptr + pos);
            if (next != 0) out.next = next > kU64Max - base ? 0 : base + next;
        }
    }

    if (opt.follow_children) children(out.ifd, base, depth);
    return out;
}

void Ctx::children(Ifd& ifd, std::uint64_t base, std::uint64_t depth) {
    if (const Value* subs = ifd.value(330)) {
        const std::vector<std::uint64_t> offs = subs->to_u64_vec();
        for (std::uint64_t o : offs) {
            if (o > kU64Max - base) continue;
            auto r = this->ifd(base + o, base, depth + 1);
            if (r) ifd.sub_ifds.push_back(std::move(r->ifd));
        }
    }
    const std::pair<std::uint16_t, std::unique_ptr<Ifd> Ifd::*> kids[] = {
        {34665, &Ifd::exif}, {34853, &Ifd::gps}, {40965, &Ifd::interop}};
    for (const auto& [tag, member] : kids) {
        const Value* v = ifd.value(tag);
        if (!v) continue;
        auto o = v->get_u64(0);
        if (!o || *o > kU64Max - base) continue;
        auto r = this->ifd(base + *o, base, depth + 1);
        if (r) ifd.*member = std::make_unique<Ifd>(std::move(r->ifd));
    }
}

}  // namespace

namespace reader {

Value decode(ByteOrder order, Type type, Bytes b) {
    switch (type) {
        case Type::Byte:
            return Value::make_byte(std::vector<std::uint8_t>(b.begin(), b.end()));
        case Type::Undefined:
            return Value::make_undefined(std::vector<std::uint8_t>(b.begin(), b.end()));
        case Type::Ascii: {
            auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
            return Value::make_ascii(utf8_lossy(Bytes(b.data(), static_cast<std::size_t>(end - b.begin()))));
        }
        case Type::SByte:
            return Value::make_sbyte(
                split<std::int8_t>(b, 1, [](const std::uint8_t* p) { return static_cast<std::int8_t>(*p); }));
        case Type::Short:
            return Value::make_short(
                split<std::uint16_t>(b, 2, [order](const std::uint8_t* p) { return ld16(order, p); }));
        case Type::SShort:
            return Value::make_sshort(split<std::int16_t>(
                b, 2, [order](const std::uint8_t* p) { return static_cast<std::int16_t>(ld16(order, p)); }));
        case Type::Long:
            return Value::make_long(
                split<std::uint32_t>(b, 4, [order](const std::uint8_t* p) { return ld32(order, p); }));
        case Type::Ifd:
            return Value::make_ifd(
                split<std::uint32_t>(b, 4, [order](const std::uint8_t* p) { return ld32(order, p); }));
        case Type::SLong:
            return Value::make_slong(split<std::int32_t>(
                b, 4, [order](const std::uint8_t* p) { return static_cast<std::int32_t>(ld32(order, p)); }));
        case Type::Rational:
            return Value::make_rational(split<Rational>(b, 8, [order](const std::uint8_t* p) {
                return Rational{ld32(order, p), ld32(order, p + 4)};
            }));
        case Type::SRational:
            return Value::make_srational(split<SRational>(b, 8, [order](const std::uint8_t* p) {
                return SRational{static_cast<std::int32_t>(ld32(order, p)),
                                 static_cast<std::int32_t>(ld32(order, p + 4))};
            }));
        case Type::Float:
            return Value::make_float(split<float>(b, 4, [order](const std::uint8_t* p) {
                const std::uint32_t u = ld32(order, p);
                float f;
                std::memcpy(&f, &u, sizeof f);
                return f;
            }));
        case Type::Double:
            return Value::make_double(split<double>(b, 8, [order](const std::uint8_t* p) {
                const std::uint64_t u = ld64(order, p);
                double d;
                std::memcpy(&d, &u, sizeof d);
                return d;
            }));
        case Type::Long8:
            return Value::make_long8(
                split<std::uint64_t>(b, 8, [order](const std::uint8_t* p) { return ld64(order, p); }));
        case Type::Ifd8:
            return Value::make_ifd8(
                split<std::uint64_t>(b, 8, [order](const std::uint8_t* p) { return ld64(order, p); }));
        case Type::SLong8:
            return Value::make_slong8(split<std::int64_t>(
                b, 8, [order](const std::uint8_t* p) { return static_cast<std::int64_t>(ld64(order, p)); }));
    }
    return Value{};
}

Result<Header> header_with(Bytes data, bool raw_magics) {
    const std::uint64_t len = data.size();
    if (len < 2) return fail(TiffError::not_tiff());
    ByteOrder order;
    if (data[0] == 'I' && data[1] == 'I')
        order = ByteOrder::Little;
    else if (data[0] == 'M' && data[1] == 'M')
        order = ByteOrder::Big;
    else
        return fail(TiffError::not_tiff());
    if (len < 4) return fail(TiffError::not_tiff());
    const std::uint16_t magic = ld16(order, data.data() + 2);
    const bool classic = magic == 42 || (raw_magics && (magic == 85 || magic == 20306 || magic == 21330));
    if (classic) {
        if (len < 8) return fail(TiffError::truncated(4));
        return Header{order, false, ld32(order, data.data() + 4)};
    }
    if (magic == 43) {
        if (len < 6) return fail(TiffError::truncated(4));
        if (len < 8) return fail(TiffError::truncated(6));
        if (ld16(order, data.data() + 4) != 8 || ld16(order, data.data() + 6) != 0)
            return fail(TiffError::not_tiff());
        if (len < 16) return fail(TiffError::truncated(8));
        return Header{order, true, ld64(order, data.data() + 8)};
    }
    return fail(TiffError::not_tiff());
}

Result<Tiff> parse(Bytes data, const ParseOptions& options) {
    auto h = header_with(data, options.raw_magics);
    if (!h) return fail(h.error());
    Ctx ctx(data, h->order, h->big, options);
    Tiff out;
    out.order = h->order;
    out.big = h->big;
    std::uint64_t offset = h->first_ifd;
    while (offset != 0) {
        auto r = ctx.ifd(offset, 0, 0);
        if (!r) {
            if (out.ifds.empty()) return fail(r.error());
            break;
        }
        offset = r->next;
        out.ifds.push_back(std::move(r->ifd));
    }
    if (out.ifds.empty()) return fail(TiffError::invalid("no IFDs"));
    return out;
}

Result<Ifd> parse_ifd_at(Bytes data, std::uint64_t offset, ByteOrder order, std::uint64_t base, bool big,
                         const ParseOptions& options) {
    Ctx ctx(data, order, big, options);
    auto r = ctx.ifd(offset, base, 0);
    if (!r) return fail(r.error());
    return std::move(r->ifd);
}

}  // namespace reader

Result<Tiff> Tiff::parse(Bytes data) {
    return reader::parse(data, ParseOptions{});
}

Result<Tiff> Tiff::parse_with(Bytes data, const ParseOptions& options) {
    return reader::parse(data, options);
}

std::optional<std::pair<ByteOrder, bool>> Tiff::sniff(Bytes data) noexcept {
    auto h = reader::header_with(data, true);
    if (!h) return std::nullopt;
    return std::make_pair(h->order, h->big);
}

}  // namespace vm::tiff
