// TIFF container model and reader: classic TIFF, BigTIFF and the TIFF-based camera raw variants.
//
// A parse turns a byte buffer into an owned tree of IFDs whose entries carry typed values. Nothing
// read from the buffer is trusted: every count, size and offset is checked against the buffer, and a
// parse is bounded by the limits of ParseOptions and by a value budget.
#pragma once

#include <base/byte_reader.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tiff/error.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace vm::tiff {

using Bytes = std::span<const std::uint8_t>;

using ByteOrder = vm::base::Endian;

// Append a number to a buffer in the given byte order.
void put_u16(ByteOrder order, std::vector<std::uint8_t>& out, std::uint16_t v);
void put_u32(ByteOrder order, std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(ByteOrder order, std::vector<std::uint8_t>& out, std::uint64_t v);

// TIFF field types; the enumerator values are the type codes stored in files.
enum class Type : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Ifd = 13,
    Long8 = 16,
    SLong8 = 17,
    Ifd8 = 18,
};

// Bytes per element in a file; 0 for a code that is not a known type.
std::uint64_t type_size(std::uint16_t code) noexcept;
bool is_known_type(std::uint16_t code) noexcept;

struct Rational {
    std::uint32_t num = 0;
    std::uint32_t den = 0;
    friend bool operator==(const Rational&, const Rational&) = default;
};

struct SRational {
    std::int32_t num = 0;
    std::int32_t den = 0;
    friend bool operator==(const SRational&, const SRational&) = default;
};

// The decoded value of one entry: all its elements in file order, under one TIFF type.
// Storage by type: Byte, Undefined -> vector<uint8_t>; Ascii -> string (UTF-8, without the NUL);
// Short -> vector<uint16_t>; Long, Ifd -> vector<uint32_t>; Rational -> vector<Rational>;
// SByte -> vector<int8_t>; SShort -> vector<int16_t>; SLong -> vector<int32_t>;
// SRational -> vector<SRational>; Float -> vector<float>; Double -> vector<double>;
// Long8, Ifd8 -> vector<uint64_t>; SLong8 -> vector<int64_t>.
class Value {
  public:
    using Storage = std::variant<std::vector<std::uint8_t>, std::string, std::vector<std::uint16_t>,
                                 std::vector<std::uint32_t>, std::vector<Rational>, std::vector<std::int8_t>,
                                 std::vector<std::int16_t>, std::vector<std::int32_t>, std::vector<SRational>,
                                 std::vector<float>, std::vector<double>, std::vector<std::uint64_t>,
                                 std::vector<std::int64_t>>;

    Value() : type_(Type::Undefined), data_(std::vector<std::uint8_t>{}) {}

    static Value make_byte(std::vector<std::uint8_t> v) { return Value(Type::Byte, std::move(v)); }
    static Value make_ascii(std::string v) { return Value(Type::Ascii, std::move(v)); }
    static Value make_short(std::vector<std::uint16_t> v) { return Value(Type::Short, std::move(v)); }
    static Value make_long(std::vector<std::uint32_t> v) { return Value(Type::Long, std::move(v)); }
    static Value make_rational(std::vector<Rational> v) { return Value(Type::Rational, std::move(v)); }
    static Value make_sbyte(std::vector<std::int8_t> v) { return Value(Type::SByte, std::move(v)); }
    static Value make_undefined(std::vector<std::uint8_t> v) { return Value(Type::Undefined, std::move(v)); }
    static Value make_sshort(std::vector<std::int16_t> v) { return Value(Type::SShort, std::move(v)); }
    static Value make_slong(std::vector<std::int32_t> v) { return Value(Type::SLong, std::move(v)); }
    static Value make_srational(std::vector<SRational> v) { return Value(Type::SRational, std::move(v)); }
    static Value make_float(std::vector<float> v) { return Value(Type::Float, std::move(v)); }
    static Value make_double(std::vector<double> v) { return Value(Type::Double, std::move(v)); }
    static Value make_ifd(std::vector<std::uint32_t> v) { return Value(Type::Ifd, std::move(v)); }
    static Value make_long8(std::vector<std::uint64_t> v) { return Value(Type::Long8, std::move(v)); }
    static Value make_slong8(std::vector<std::int64_t> v) { return Value(Type::SLong8, std::move(v)); }
    static Value make_ifd8(std::vector<std::uint64_t> v) { return Value(Type::Ifd8, std::move(v)); }

    Type type() const noexcept { return type_; }
    std::uint16_t type_code() const noexcept { return static_cast<std::uint16_t>(type_); }
    // Number of elements; for Ascii the text's byte length (without a terminating NUL).
    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }

    // The elements when they are stored as vector<T> (see the table above), else nullptr.
    template <class T>
    const std::vector<T>* elements() const noexcept {
        return std::get_if<std::vector<T>>(&data_);
    }
    // The text of an Ascii value, else nullptr.
    const std::string* text() const noexcept { return std::get_if<std::string>(&data_); }
    const Storage& storage() const noexcept { return data_; }

    // Element i as an unsigned integer: none for Ascii, rationals, floats, negative signed numbers
    // and an index past the end.
    std::optional<std::uint64_t> get_u64(std::size_t i) const noexcept;
    // Element i as a double: rationals divided out (none for a zero denominator), none for Ascii.
    std::optional<double> get_f64(std::size_t i) const noexcept;
    // Elements through get_u64 from the first on, stopping before the first that gives none.
    std::vector<std::uint64_t> to_u64_vec() const;
    // Ascii: the text without trailing blanks and NULs. Byte and Undefined: the bytes before the first
    // NUL as UTF-8 (invalid sequences replaced) without trailing white space. Otherwise none.
    std::optional<std::string> as_str() const;

    friend bool operator==(const Value&, const Value&) = default;

  private:
    Value(Type t, Storage s) : type_(t), data_(std::move(s)) {}
    Type type_;
    Storage data_;
};

// One directory entry.
struct Entry {
    std::uint16_t tag = 0;
    Value value;
    // Absolute position in the parsed buffer of the value's first byte (the value field itself when
    // the data is inline).
    std::uint64_t offset = 0;

    // The count a TIFF count field would hold: text length + 1 for Ascii, else the element count.
    std::uint64_t count() const noexcept;
    Type type() const noexcept { return value.type(); }
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct ImageInfo;  // <tiff/image.hpp>

// One image file directory and the IFDs it points to.
class Ifd {
  public:
    std::vector<Entry> entries;    // ascending tag order, one entry per tag
    std::vector<Ifd> sub_ifds;     // tag 330, in the order of its offsets
    std::uint64_t offset = 0;      // absolute position of the IFD
    std::unique_ptr<Ifd> exif;     // tag 34665
    std::unique_ptr<Ifd> gps;      // tag 34853
    std::unique_ptr<Ifd> interop;  // tag 40965

    Ifd() = default;
    Ifd(const Ifd& o);
    Ifd& operator=(const Ifd& o);
    Ifd(Ifd&&) noexcept = default;
    Ifd& operator=(Ifd&&) noexcept = default;
    ~Ifd() = default;

    const Entry* get(std::uint16_t tag) const noexcept;  // binary search
    const Value* value(std::uint16_t tag) const noexcept;
    bool contains(std::uint16_t tag) const noexcept { return get(tag) != nullptr; }

    std::optional<std::uint16_t> u16(std::uint16_t tag) const noexcept;  // saturated to 65,535
    std::optional<std::uint32_t> u32(std::uint16_t tag) const noexcept;  // saturated to 4,294,967,295
    std::optional<std::uint64_t> u64(std::uint16_t tag) const noexcept;
    std::optional<std::int64_t> i64(std::uint16_t tag) const noexcept;
    std::optional<double> f64(std::uint16_t tag) const noexcept;
    std::optional<std::vector<std::uint64_t>> u64s(std::uint16_t tag) const;
    // Every element as a double; an element without a value (zero denominator) gives 0.0.
    std::optional<std::vector<double>> f64s(std::uint16_t tag) const;
    // Byte and Undefined: the stored bytes; Ascii: the decoded text's bytes; otherwise none. The
    // view points into this IFD and lives as long as it does.
    std::optional<Bytes> bytes(std::uint16_t tag) const noexcept;
    // Value::as_str of the tag's value; none when that is empty.
    std::optional<std::string> string(std::uint16_t tag) const;

    // The image layout of this IFD (defined with <tiff/image.hpp>).
    Result<ImageInfo> image() const;

    // This IFD, then the walk of each sub-IFD, then the walks of exif, gps and interop (pre-order).
    std::vector<const Ifd*> walk() const;
};

// Limits and switches of one parse.
struct ParseOptions {
    // Total bytes of entry values one parse may decode; none means 8 x buffer length + 1 MiB.
    std::optional<std::uint64_t> max_value_bytes;
    std::uint64_t max_ifds = 1024;
    std::uint64_t max_depth = 10;
    std::uint64_t max_entries = 8192;
    bool follow_children = true;
    // Accept the raw-format magic numbers 85, 20306 and 21330 in place of 42.
    bool raw_magics = true;
};

// A parsed TIFF stream.
struct Tiff {
    std::vector<Ifd> ifds;  // IFD0, IFD1, ... in file order; never empty after a successful parse
    ByteOrder order = ByteOrder::Little;
    bool big = false;

    static Result<Tiff> parse(Bytes data);
    static Result<Tiff> parse_with(Bytes data, const ParseOptions& options);
    // The header check alone (raw magics accepted): the byte order and the BigTIFF flag.
    static std::optional<std::pair<ByteOrder, bool>> sniff(Bytes data) noexcept;

    // Each top-level IFD followed by its walk, in chain order.
    std::vector<const Ifd*> all_ifds() const;
    // The exif (gps) child of the first IFD in all_ifds order that has one.
    const Ifd* exif() const noexcept;
    const Ifd* gps() const noexcept;
    // IFD0's entry; else the EXIF IFD's; else the first in all_ifds order.
    const Entry* find(std::uint16_t tag) const;
};

namespace reader {

struct Header {
    ByteOrder order = ByteOrder::Little;
    bool big = false;
    std::uint64_t first_ifd = 0;
};

Result<Header> header_with(Bytes data, bool raw_magics);
Result<Tiff> parse(Bytes data, const ParseOptions& options);
// The single IFD at `offset` (and its children when the options say so), values located at base +
// stored offset; its next-IFD offset is not followed.
Result<Ifd> parse_ifd_at(Bytes data, std::uint64_t offset, ByteOrder order, std::uint64_t base, bool big,
                         const ParseOptions& options);
// Split bytes into elements of a type; Ascii text is cut at the first NUL and made valid UTF-8.
Value decode(ByteOrder order, Type type, Bytes bytes);

}  // namespace reader

// Text from bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(Bytes bytes);

}  // namespace vm::tiff
