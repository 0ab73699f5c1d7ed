// The TIFF reader: header, IFD chain, entries, values and child IFDs, all bounded.
#include <fmt/format.h>

#include <algorithm>
#include <base/cast.hpp>
#include <cstring>
#include <limits>
#include <tiff/tags.hpp>
#include <tiff/tiff.hpp>
#include <unordered_set>

namespace vm::tiff {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The reader's own budget when the caller sets none: 8 x length + 1 MiB, saturating.
std::uint64_t default_budget(std::uint64_t len) {
    // For 1000 bytes this is 8000 + 1048576 = 1056576. Saturation keeps a huge length from
    // wrapping to a small budget.
    return base::saturating_add(base::saturating_mul(len, 8), 1048576);
}

// Bytes of reader memory charged per stored entry against the entry allowance (the same size as a
// classic directory entry in the file).
constexpr std::uint64_t kEntryCharge = 12;

using base::ByteReader;

// The elements of a value: n = size / esize reads of read_one from one cursor over the bytes.
template <class T, class F>
std::vector<T> split(ByteOrder order, Bytes b, std::size_t esize, F&& read_one) {
    ByteReader in(b, order);
    std::vector<T> out;
    // Rounding down drops a trailing partial element, so each read_one call finds all its bytes.
    const std::size_t n = b.size() / esize;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(read_one(in));
    return out;
}

template <class To, class From>
To bits_as(From v) {
    // Copying the bits avoids both a numeric conversion and an aliasing violation: 0x3F800000
    // becomes 1.0f, not 1065353216.0f.
    static_assert(sizeof(To) == sizeof(From));
    To t;
    std::memcpy(&t, &v, sizeof t);
    return t;
}

// State of one parse, shared by the IFD chain and all nested children, so the limits hold for the
// whole tree and not per directory. ifd and children call each other recursively, with depth
// passed along.
struct Ctx {
    Bytes data;
    ByteOrder order;
    bool big;
    // Held by reference, so the options must outlive the context. A temporary argument does, since
    // it lives until the call that runs the parse has returned.
    const ParseOptions& opt;
    std::unordered_set<std::uint64_t> visited;
    std::uint64_t budget;
    std::uint64_t entry_allowance;

    // The entry allowance depends on the buffer length alone: 1000 bytes give 1056576 / 12 = 88048
    // entries. A caller's max_value_bytes changes only the value budget.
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
    // Offsets stay in the set even when their IFD fails, and they count towards max_ifds. Besides
    // true loops this refuses a second pointer to an IFD already read, so shared directories
    // appear once in the tree.
    if (!visited.insert(offset).second)
        return fail(TiffError::invalid(fmt::format("IFD loop at {}", offset)));

    const std::uint64_t count_size = big ? 8 : 2;
    const std::uint64_t esize = big ? 20 : 12;
    const std::uint64_t inline_cap = big ? 8 : 4;
    const ByteReader in(data, order);
    const auto word = [&](std::uint64_t at) { return big ? in.u64_at(at) : in.uint_at(at, 4); };
    const auto counted = in.uint_at(offset, big ? 8 : 2);
    if (!counted) return fail(TiffError::truncated(offset));
    const std::uint64_t count = *counted;
    if (count == 0) return fail(TiffError::invalid(fmt::format("empty IFD at {}", offset)));

    const std::uint64_t start = offset + count_size;  // cannot overflow: it is at most len()
    const std::uint64_t whole = (len() - start) / esize;
    // A count larger than the buffer or the limit allows is cut, not rejected, so the leading
    // entries of a damaged IFD are still read.
    const std::uint64_t n = std::min({count, whole, opt.max_entries});
    if (n == 0) return fail(TiffError::truncated(offset));

    Read out;
    out.ifd.offset = offset;
    // Reserve only what the entry allowance can still take, so a crafted count cannot pin memory.
    out.ifd.entries.reserve(static_cast<std::size_t>(std::min(n, entry_allowance)));

    for (std::uint64_t k = 0; k < n; ++k) {
        auto e = in.sub(start + k * esize, esize);  // the whole entry lies in the buffer
        if (!e) break;
        const std::uint16_t tag = e->u16();
        const std::uint16_t code = e->u16();
        const std::uint64_t tsize = type_size(code);
        // From here on an unusable entry is skipped alone and the rest of the directory is kept.
        // The budget is charged only after the last check, so skipped entries cost nothing.
        if (tsize == 0) continue;
        const std::uint64_t elems = big ? e->u64() : e->u32();
        // Taken before the value field is read, while the cursor still stands at its start: 8
        // bytes into a classic entry, 12 into a BigTIFF one.
        const std::uint64_t field = start + k * esize + e->pos();
        if (elems > kU64Max / tsize) continue;
        const std::uint64_t size = elems * tsize;
        std::uint64_t data_start = field;
        // Values that fit the field are stored in it. In classic TIFF two Shorts take 4 bytes and
        // are inline, while three take 6 and the field holds their offset.
        if (size > inline_cap) {
            const std::uint64_t stored = big ? e->u64() : e->u32();
            if (stored > kU64Max - base) continue;
            data_start = base + stored;
        }
        auto bytes = in.span_at(data_start, size);
        if (!bytes) continue;
        if (entry_allowance == 0) continue;
        if (size > budget) continue;
        budget -= size;
        --entry_allowance;
        out.ifd.entries.push_back(
            Entry{tag, reader::decode(order, static_cast<Type>(code), *bytes), data_start});
    }

    auto& ents = out.ifd.entries;
    const auto by_tag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };
    // Lookup by tag is a binary search and needs this order. The stable sort keeps equal tags in
    // file order, so the unique step below retains the first readable one.
    if (!std::is_sorted(ents.begin(), ents.end(), by_tag)) std::stable_sort(ents.begin(), ents.end(), by_tag);
    ents.erase(
        std::unique(ents.begin(), ents.end(), [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
        ents.end());
    // Entries dropped or merged above must not keep their reservation alive in the returned tree.
    if (ents.capacity() - ents.size() > 16) ents.shrink_to_fit();

    // If entries were cut off, next stays 0 and the chain ends with this IFD.
    if (n == count) {
        // start + count * esize <= len() here, since every counted entry fit.
        const std::uint64_t pos = start + count * esize;
        if (const auto next = word(pos); next && *next != 0)
            out.next = *next > kU64Max - base ? 0 : base + *next;
    }

    // Must come after sorting, because children looks up its pointer tags through the binary
    // search. It also runs before the caller follows next, so an IFD already read as a child ends
    // the chain if next points to it.
    if (opt.follow_children) children(out.ifd, base, depth);
    return out;
}

void Ctx::children(Ifd& ifd, std::uint64_t base, std::uint64_t depth) {
    if (const Value* subs = ifd.value(tag::kSubIfds)) {
        const std::vector<std::uint64_t> offs = subs->to_u64_vec();
        for (std::uint64_t o : offs) {
            if (o > kU64Max - base) continue;
            auto r = this->ifd(base + o, base, depth + 1);
            // A child that fails is dropped without failing its parent. sub_ifds can therefore be
            // shorter than the offset list, and its indexes need not match those of tag 330.
            if (r) ifd.sub_ifds.push_back(std::move(r->ifd));
        }
    }
    const std::pair<std::uint16_t, std::unique_ptr<Ifd> Ifd::*> kids[] = {
        {tag::kExifIfd, &Ifd::exif}, {tag::kGpsIfd, &Ifd::gps}, {tag::kInteropIfd, &Ifd::interop}};
    for (const auto& [tag, member] : kids) {
        const Value* v = ifd.value(tag);
        if (!v) continue;
        // Only the first element counts as the pointer; further ones are ignored.
        auto o = v->get_u64(0);
        if (!o || *o > kU64Max - base) continue;
        auto r = this->ifd(base + *o, base, depth + 1);
        if (r) ifd.*member = std::make_unique<Ifd>(std::move(r->ifd));
    }
}

}  // namespace

namespace reader {

Value decode(ByteOrder order, Type type, Bytes b) {
    using R = ByteReader;
    switch (type) {
        case Type::Byte:
            return Value::make_byte(std::vector<std::uint8_t>(b.begin(), b.end()));
        case Type::Undefined:
            return Value::make_undefined(std::vector<std::uint8_t>(b.begin(), b.end()));
        case Type::Ascii: {
            // Without a NUL, find returns the end and the whole range becomes text. Bytes after
            // the first NUL are lost, so Entry::count can be smaller than the count stored in the
            // file.
            auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
            return Value::make_ascii(utf8_lossy(b.first(static_cast<std::size_t>(end - b.begin()))));
        }
        case Type::SByte:
            return Value::make_sbyte(
                split<std::int8_t>(order, b, 1, [](R& r) { return static_cast<std::int8_t>(r.u8()); }));
        case Type::Short:
            return Value::make_short(split<std::uint16_t>(order, b, 2, [](R& r) { return r.u16(); }));
        case Type::SShort:
            return Value::make_sshort(
                split<std::int16_t>(order, b, 2, [](R& r) { return static_cast<std::int16_t>(r.u16()); }));
        case Type::Long:
            return Value::make_long(split<std::uint32_t>(order, b, 4, [](R& r) { return r.u32(); }));
        case Type::Ifd:
            return Value::make_ifd(split<std::uint32_t>(order, b, 4, [](R& r) { return r.u32(); }));
        case Type::SLong:
            return Value::make_slong(
                split<std::int32_t>(order, b, 4, [](R& r) { return static_cast<std::int32_t>(r.u32()); }));
        case Type::Rational:
            return Value::make_rational(split<Rational>(order, b, 8, [](R& r) {
                // The numerator needs its own read first, since each call moves the shared cursor
                // on by four bytes.
                const std::uint32_t num = r.u32();
                return Rational{num, r.u32()};
            }));
        case Type::SRational:
            return Value::make_srational(split<SRational>(order, b, 8, [](R& r) {
                const auto num = static_cast<std::int32_t>(r.u32());
                return SRational{num, static_cast<std::int32_t>(r.u32())};
            }));
        case Type::Float:
            return Value::make_float(split<float>(order, b, 4, [](R& r) { return bits_as<float>(r.u32()); }));
        case Type::Double:
            return Value::make_double(
                split<double>(order, b, 8, [](R& r) { return bits_as<double>(r.u64()); }));
        case Type::Long8:
            return Value::make_long8(split<std::uint64_t>(order, b, 8, [](R& r) { return r.u64(); }));
        case Type::Ifd8:
            return Value::make_ifd8(split<std::uint64_t>(order, b, 8, [](R& r) { return r.u64(); }));
        case Type::SLong8:
            return Value::make_slong8(
                split<std::int64_t>(order, b, 8, [](R& r) { return static_cast<std::int64_t>(r.u64()); }));
    }
    // Reached when the type holds a code outside the enumerators, which a cast can produce; the
    // result is an empty Undefined value.
    return Value{};
}

Result<Header> header_with(Bytes data, bool raw_magics) {
    ByteReader in(data);
    // The two mark bytes are equal, so this read works before the byte order is known. The magic
    // number must wait until the order is set: 42 read the wrong way round would be 10752.
    const auto mark = in.u16_at(0);
    if (!mark) return fail(TiffError::not_tiff());
    if (*mark == 0x4949)
        in.set_order(ByteOrder::Little);
    else if (*mark == 0x4D4D)
        in.set_order(ByteOrder::Big);
    else
        return fail(TiffError::not_tiff());
    const ByteOrder order = in.order();
    const auto magic = in.u16_at(2);
    if (!magic) return fail(TiffError::not_tiff());
    const bool classic = *magic == 42 || (raw_magics && (*magic == 85 || *magic == 20306 || *magic == 21330));
    if (classic) {
        const auto first = in.u32_at(4);
        if (!first) return fail(TiffError::truncated(4));
        return Header{order, false, *first};
    }
    if (*magic == 43) {
        const auto bytesize = in.u16_at(4);
        if (!bytesize) return fail(TiffError::truncated(4));
        const auto reserved = in.u16_at(6);
        if (!reserved) return fail(TiffError::truncated(6));
        // The BigTIFF header states its offset size, and only 8 with a zero reserved word is
        // accepted. The first IFD offset then follows at byte 8 instead of 4.
        if (*bytesize != 8 || *reserved != 0) return fail(TiffError::not_tiff());
        const auto first = in.u64_at(8);
        if (!first) return fail(TiffError::truncated(8));
        return Header{order, true, *first};
    }
    return fail(TiffError::not_tiff());
}

Result<Tiff> parse(Bytes data, const ParseOptions& options) {
    auto h = header_with(data, options.raw_magics);
    if (!h) return fail(h.error());
    // One context serves the whole chain, so later IFDs draw on what the earlier ones left of the
    // budgets.
    Ctx ctx(data, h->order, h->big, options);
    Tiff out;
    out.order = h->order;
    out.big = h->big;
    std::uint64_t offset = h->first_ifd;
    while (offset != 0) {
        // Chain members all start at depth 0; their number is bounded by max_ifds and the visited
        // set, not by max_depth.
        auto r = ctx.ifd(offset, 0, 0);
        if (!r) {
            // Only a failure of the first IFD fails the parse. A later one ends the chain, and the
            // IFDs read so far are returned.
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
    // The explicit move matters: r->ifd is a member, so a plain return would copy the whole tree.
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
    // No IFD is read, so a buffer can pass here and still fail in parse, for example when its
    // first IFD offset is 0.
    auto h = reader::header_with(data, true);
    if (!h) return std::nullopt;
    return std::make_pair(h->order, h->big);
}

}  // namespace vm::tiff
