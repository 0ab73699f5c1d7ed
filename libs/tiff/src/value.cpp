// Values, entries, IFD accessors and the small byte helpers.
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <limits>
#include <tiff/tiff.hpp>

namespace vm::tiff {

// Turns stored TIFF values into the C++ types callers ask for, and finds entries across a tree of
// IFDs. The typed accessors of an Ifd go through value() to get(), a binary search that needs
// entries sorted by tag, and then let the Value convert its first element or its whole array. The
// Tiff lookups walk that tree in one fixed order, so the first match wins. A missing tag or a
// value that cannot be converted mostly comes back as an empty optional or null pointer rather
// than an error. The put_ helpers append integers in the chosen byte order and are shared with the
// writer.
std::string TiffError::message() const {
    switch (kind_) {
        case Kind::NotTiff:
            return "not a TIFF stream (bad header)";
        case Kind::Truncated:
            return fmt::format("data truncated at offset {}", number_);
        case Kind::Invalid:
            return fmt::format("invalid TIFF structure: {}", detail_);
        case Kind::Limit:
            return fmt::format("resource limit exceeded: {}", detail_);
        case Kind::MissingTag:
            return fmt::format("missing required tag {}", number_);
    }
    // Reached only if kind_ holds a value that none of the cases names.
    return {};
}

// The casts keep only the low eight bits, so 0x1234 is appended as 34 12 for Little and as 12 34
// otherwise.
void put_u16(ByteOrder order, std::vector<std::uint8_t>& out, std::uint16_t v) {
    if (order == ByteOrder::Little) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    } else {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    }
}

void put_u32(ByteOrder order, std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Little starts with the lowest byte, the other order with the highest: for 0x01020304 the
        // shifts 24, 16, 8, 0 append 01 02 03 04.
        int shift = order == ByteOrder::Little ? 8 * i : 8 * (3 - i);
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

void put_u64(ByteOrder order, std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        int shift = order == ByteOrder::Little ? 8 * i : 8 * (7 - i);
        out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
}

// Size in bytes of one element of the given type code. Zero is the marker for an unknown code, and
// is_known_type depends on it, so no known type may return 0 here.
std::uint64_t type_size(std::uint16_t code) noexcept {
    switch (code) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
        case 13:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return 8;
        default:
            return 0;
    }
}

bool is_known_type(std::uint16_t code) noexcept {
    return type_size(code) != 0;
}

std::string utf8_lossy(Bytes b) {
    return base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::size_t Value::size() const noexcept {
    return std::visit([](const auto& v) { return v.size(); }, data_);
}

// Reads element i as an unsigned integer. type_ decides which vector is taken from data_, so the
// two must agree: a mismatch makes std::get throw, which ends the program in a noexcept function.
// Several types share storage, such as Long with Ifd and Long8 with Ifd8.
std::optional<std::uint64_t> Value::get_u64(std::size_t i) const noexcept {
    switch (type_) {
        case Type::Byte:
        case Type::Undefined: {
            const auto& v = std::get<std::vector<std::uint8_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return v[i];
        }
        case Type::Short: {
            const auto& v = std::get<std::vector<std::uint16_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return v[i];
        }
        case Type::Long:
        case Type::Ifd: {
            const auto& v = std::get<std::vector<std::uint32_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return v[i];
        }
        case Type::SByte: {
            const auto& v = std::get<std::vector<std::int8_t>>(data_);
            // Negative elements count as unavailable. Casting them would wrap, turning -1 into
            // 18446744073709551615.
            if (i >= v.size() || v[i] < 0) return std::nullopt;
            return static_cast<std::uint64_t>(v[i]);
        }
        case Type::SShort: {
            const auto& v = std::get<std::vector<std::int16_t>>(data_);
            if (i >= v.size() || v[i] < 0) return std::nullopt;
            return static_cast<std::uint64_t>(v[i]);
        }
        case Type::SLong: {
            const auto& v = std::get<std::vector<std::int32_t>>(data_);
            if (i >= v.size() || v[i] < 0) return std::nullopt;
            return static_cast<std::uint64_t>(v[i]);
        }
        case Type::Long8:
        case Type::Ifd8: {
            const auto& v = std::get<std::vector<std::uint64_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return v[i];
        }
        case Type::SLong8: {
            const auto& v = std::get<std::vector<std::int64_t>>(data_);
            if (i >= v.size() || v[i] < 0) return std::nullopt;
            return static_cast<std::uint64_t>(v[i]);
        }
        case Type::Ascii:
        case Type::Rational:
        case Type::SRational:
        case Type::Float:
        case Type::Double:
            return std::nullopt;
    }
    return std::nullopt;
}

// Reads element i as a double. Signed integers have their own cases here because get_u64 refuses
// negative elements; unsigned ones are delegated to it.
std::optional<double> Value::get_f64(std::size_t i) const noexcept {
    switch (type_) {
        case Type::Ascii:
            return std::nullopt;
        case Type::Rational: {
            const auto& v = std::get<std::vector<Rational>>(data_);
            // A zero denominator has no usable quotient, so it is reported like an index past the
            // end.
            if (i >= v.size() || v[i].den == 0) return std::nullopt;
            return static_cast<double>(v[i].num) / static_cast<double>(v[i].den);
        }
        case Type::SRational: {
            const auto& v = std::get<std::vector<SRational>>(data_);
            if (i >= v.size() || v[i].den == 0) return std::nullopt;
            return static_cast<double>(v[i].num) / static_cast<double>(v[i].den);
        }
        case Type::SByte: {
            const auto& v = std::get<std::vector<std::int8_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return static_cast<double>(v[i]);
        }
        case Type::SShort: {
            const auto& v = std::get<std::vector<std::int16_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return static_cast<double>(v[i]);
        }
        case Type::SLong: {
            const auto& v = std::get<std::vector<std::int32_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return static_cast<double>(v[i]);
        }
        case Type::SLong8: {
            const auto& v = std::get<std::vector<std::int64_t>>(data_);
            if (i >= v.size()) return std::nullopt;
            return static_cast<double>(v[i]);
        }
        case Type::Float: {
            const auto& v = std::get<std::vector<float>>(data_);
            if (i >= v.size()) return std::nullopt;
            return static_cast<double>(v[i]);
        }
        case Type::Double: {
            const auto& v = std::get<std::vector<double>>(data_);
            if (i >= v.size()) return std::nullopt;
            return v[i];
        }
        case Type::Byte:
        case Type::Undefined:
        case Type::Short:
        case Type::Long:
        case Type::Ifd:
        case Type::Long8:
        case Type::Ifd8: {
            auto u = get_u64(i);
            if (!u) return std::nullopt;
            // A double holds integers exactly only up to 2^53, so larger Long8 and Ifd8 values may
            // be rounded.
            return static_cast<double>(*u);
        }
    }
    return std::nullopt;
}

// Text, rational and floating-point values give an empty vector, the same result as an integer
// value with no elements.
std::vector<std::uint64_t> Value::to_u64_vec() const {
    std::vector<std::uint64_t> out;
    if (type_ == Type::Ascii || type_ == Type::Rational || type_ == Type::SRational || type_ == Type::Float ||
        type_ == Type::Double)
        return out;
    const std::size_t n = size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto u = get_u64(i);
        // Conversion ends at the first negative element, so the result can be shorter than size():
        // an SShort array {5, -1, 7} yields {5}.
        if (!u) break;
        out.push_back(*u);
    }
    return out;
}

// Text form of a value. Ascii loses trailing spaces and NULs but keeps NULs in the middle, while
// Byte and Undefined data is cut at its first NUL. Other types give nullopt.
std::optional<std::string> Value::as_str() const {
    if (type_ == Type::Ascii) {
        std::string s = std::get<std::string>(data_);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
    }
    if (type_ == Type::Byte || type_ == Type::Undefined) {
        const auto& v = std::get<std::vector<std::uint8_t>>(data_);
        // Without a NUL, end is v.end() and the whole array is used. The cut comes before
        // decoding, so bytes after the terminator never reach the text.
        auto end = std::find(v.begin(), v.end(), std::uint8_t{0});
        const std::string s = utf8_lossy(Bytes(v.data(), static_cast<std::size_t>(end - v.begin())));
        return std::string(base::trim_end(s));
    }
    return std::nullopt;
}

// Ascii text is counted with one extra byte for the terminating NUL that the writer appends, so
// "abc" counts as 4. Other types count elements, not bytes.
std::uint64_t Entry::count() const noexcept {
    if (value.type() == Type::Ascii) return static_cast<std::uint64_t>(value.size()) + 1;
    return value.size();
}

// The exif, gps and interop children are held by unique_ptr, so each is cloned into a new Ifd. The
// cloning recurses through this constructor, and the copy shares no child with the source.
Ifd::Ifd(const Ifd& o)
    : entries(o.entries),
      sub_ifds(o.sub_ifds),
      offset(o.offset),
      exif(o.exif ? std::make_unique<Ifd>(*o.exif) : nullptr),
      gps(o.gps ? std::make_unique<Ifd>(*o.gps) : nullptr),
      interop(o.interop ? std::make_unique<Ifd>(*o.interop) : nullptr) {}

Ifd& Ifd::operator=(const Ifd& o) {
    if (this != &o) {
        // The full copy is made before anything in *this changes. If copying throws, *this keeps
        // its old contents, and o may even be a descendant of *this, which the assignment would
        // destroy. The next line needs Ifd's move assignment; with only this operator to choose,
        // it would call itself without end.
        Ifd copy(o);
        *this = std::move(copy);
    }
    return *this;
}

// Binary search, so entries must be in ascending tag order or existing tags can be missed. With
// duplicate tags the first one is returned. The pointer refers into entries and is invalidated by
// changes that move or remove elements.
const Entry* Ifd::get(std::uint16_t tag) const noexcept {
    auto it = std::lower_bound(entries.begin(), entries.end(), tag,
                               [](const Entry& e, std::uint16_t t) { return e.tag < t; });
    // lower_bound stops at the first tag that is not smaller, which may be a different tag, hence
    // the equality check.
    if (it == entries.end() || it->tag != tag) return nullptr;
    return &*it;
}

const Value* Ifd::value(std::uint16_t tag) const noexcept {
    const Entry* e = get(tag);
    return e ? &e->value : nullptr;
}

std::optional<std::uint16_t> Ifd::u16(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    auto u = v->get_u64(0);
    if (!u) return std::nullopt;
    // Larger values saturate instead of losing their high bits: a Long of 70000 gives 65535, where
    // a plain cast would give 4464.
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(*u, 0xFFFF));
}

std::optional<std::uint32_t> Ifd::u32(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    auto u = v->get_u64(0);
    if (!u) return std::nullopt;
    // Saturates like u16, here for Long8 or SLong8 values beyond 32 bits.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*u, 0xFFFFFFFFu));
}

std::optional<std::uint64_t> Ifd::u64(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    return v->get_u64(0);
}

// Signed types are read straight from their elements because get_u64 would drop negative values.
// The element pointers are dereferenced unchecked, which relies on each case asking for the type
// that matches v->type().
std::optional<std::int64_t> Ifd::i64(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    switch (v->type()) {
        case Type::SByte: {
            const auto* e = v->elements<std::int8_t>();
            if (e->empty()) return std::nullopt;
            return e->front();
        }
        case Type::SShort: {
            const auto* e = v->elements<std::int16_t>();
            if (e->empty()) return std::nullopt;
            return e->front();
        }
        case Type::SLong: {
            const auto* e = v->elements<std::int32_t>();
            if (e->empty()) return std::nullopt;
            return e->front();
        }
        case Type::SLong8: {
            const auto* e = v->elements<std::int64_t>();
            if (e->empty()) return std::nullopt;
            return e->front();
        }
        default: {
            auto u = v->get_u64(0);
            // Unsigned values above the int64 maximum are refused, as the cast could not represent
            // them.
            if (!u || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return std::nullopt;
            return static_cast<std::int64_t>(*u);
        }
    }
}

std::optional<double> Ifd::f64(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    return v->get_f64(0);
}

// nullopt means the tag is absent. A tag that is present but not an integer type gives an empty
// vector, so callers can tell the two apart.
std::optional<std::vector<std::uint64_t>> Ifd::u64s(std::uint16_t tag) const {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    return v->to_u64_vec();
}

std::optional<std::vector<double>> Ifd::f64s(std::uint16_t tag) const {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    std::vector<double> out;
    if (v->type() == Type::Ascii) return out;
    const std::size_t n = v->size();
    out.reserve(n);
    // Elements that cannot be converted become 0.0 so that positions stay aligned with the stored
    // array: the rationals 1/2 and 5/0 give {0.5, 0.0}.
    for (std::size_t i = 0; i < n; ++i) out.push_back(v->get_f64(i).value_or(0.0));
    return out;
}

// Returns a view into the stored value, not a copy, so it must not outlive this Ifd or a change to
// the entry. Ascii data is exposed untrimmed, and numeric types wider than a byte give nullopt.
std::optional<Bytes> Ifd::bytes(std::uint16_t tag) const noexcept {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    if (v->type() == Type::Byte || v->type() == Type::Undefined) {
        const auto* e = v->elements<std::uint8_t>();
        return Bytes(e->data(), e->size());
    }
    if (v->type() == Type::Ascii) {
        const std::string* s = v->text();
        return Bytes(reinterpret_cast<const std::uint8_t*>(s->data()), s->size());
    }
    return std::nullopt;
}

std::optional<std::string> Ifd::string(std::uint16_t tag) const {
    const Value* v = value(tag);
    if (!v) return std::nullopt;
    auto s = v->as_str();
    // Text that is empty after trimming is treated like a missing tag, so a returned string has at
    // least one character.
    if (!s || s->empty()) return std::nullopt;
    return s;
}

namespace {
// Pre-order walk: the IFD itself, then its sub-IFDs, then exif, gps and interop. Recursion goes as
// deep as the nesting, and the collected pointers are borrowed from the tree.
void walk_into(const Ifd& ifd, std::vector<const Ifd*>& out) {
    out.push_back(&ifd);
    for (const Ifd& s : ifd.sub_ifds) walk_into(s, out);
    if (ifd.exif) walk_into(*ifd.exif, out);
    if (ifd.gps) walk_into(*ifd.gps, out);
    if (ifd.interop) walk_into(*ifd.interop, out);
}
}  // namespace

std::vector<const Ifd*> Ifd::walk() const {
    std::vector<const Ifd*> out;
    walk_into(*this, out);
    return out;
}

// Walks the top-level IFDs in order, finishing each one's whole subtree before starting the next.
std::vector<const Ifd*> Tiff::all_ifds() const {
    std::vector<const Ifd*> out;
    for (const Ifd& i : ifds) walk_into(i, out);
    return out;
}

namespace {
// The first IFD in walk order whose child (member) is set.
const Ifd* first_child(const Ifd& ifd, std::unique_ptr<Ifd> Ifd::*member) noexcept {
    // The IFD's own child is tested before descending, so a nearer match beats one nested in a
    // sub-IFD.
    if (ifd.*member) return (ifd.*member).get();
    for (const Ifd& s : ifd.sub_ifds)
        if (const Ifd* r = first_child(s, member)) return r;
    // All three child kinds are searched whichever member is wanted, so a gps IFD hanging below
    // the exif IFD is still found.
    for (const auto* c : {ifd.exif.get(), ifd.gps.get(), ifd.interop.get()})
        if (c)
            if (const Ifd* r = first_child(*c, member)) return r;
    return nullptr;
}
}  // namespace

const Ifd* Tiff::exif() const noexcept {
    for (const Ifd& i : ifds)
        if (const Ifd* r = first_child(i, &Ifd::exif)) return r;
    return nullptr;
}

const Ifd* Tiff::gps() const noexcept {
    for (const Ifd& i : ifds)
        if (const Ifd* r = first_child(i, &Ifd::gps)) return r;
    return nullptr;
}

// Looks in the first top-level IFD, then the first exif IFD, then everything in walk order. When a
// tag occurs several times, this order decides which entry is returned.
const Entry* Tiff::find(std::uint16_t tag) const {
    if (!ifds.empty())
        if (const Entry* e = ifds.front().get(tag)) return e;
    if (const Ifd* x = exif())
        if (const Entry* e = x->get(tag)) return e;
    // This pass visits the two IFDs already tried again; they simply miss a second time.
    for (const Ifd* i : all_ifds())
        if (const Entry* e = i->get(tag)) return e;
    return nullptr;
}

}  // namespace vm::tiff
