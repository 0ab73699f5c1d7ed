// Opening a database image, page access (log before file), the table B-tree walk, cell payloads with
// their overflow chains, varints, records and text.
#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <bit>
#include <cmath>
#include <cstring>
#include <formats/lightroom/sqlite.hpp>
#include <unordered_set>

namespace vm::formats::lightroom_sqlite {
namespace {

using base::unexpected;

constexpr std::size_t kHeaderBytes = 100;
// The explicit length keeps the closing NUL among the bytes compared.
constexpr std::string_view kSignature{"SQLite format 3\0", 16};
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65'536;
constexpr std::uint32_t kMinUsable = 480;
constexpr std::size_t kPageSizeOffset = 16;
constexpr std::size_t kChangeCounterOffset = 24;
constexpr std::size_t kDatabaseSizeOffset = 28;
constexpr std::size_t kSchemaFormatLowByte = 47;  // of the big-endian 32-bit field at 44
constexpr std::size_t kEncodingOffset = 56;
constexpr std::size_t kVersionValidForOffset = 92;
// The log's header and the offset of its page size in it.
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kWalPageSizeOffset = 8;

// B-tree page types and the header sizes of the two kinds this reader walks.
constexpr std::uint8_t kInteriorIndex = 2;
constexpr std::uint8_t kInteriorTable = 5;
constexpr std::uint8_t kLeafIndex = 10;
constexpr std::uint8_t kLeafTable = 13;
// Interior pages have four bytes more than leaves, for the page number of the rightmost child.
constexpr std::size_t kInteriorHeader = 12;
constexpr std::size_t kLeafHeader = 8;
constexpr std::size_t kRightChildOffset = 8;
constexpr std::size_t kCellCountOffset = 3;

// Cell payload spill: the largest local payload of a table leaf and the fractions' minimum.
constexpr std::uint32_t kLeafLocalSlack = 35;
constexpr std::uint32_t kMinLocalNumerator = 32;
constexpr std::uint32_t kMinLocalDenominator = 255;
constexpr std::uint32_t kMinLocalHeader = 12;
constexpr std::uint32_t kMinLocalSlack = 23;
// Each overflow page starts with the number of the next one, so it carries four bytes less than
// the usable size.
constexpr std::size_t kOverflowLink = 4;

constexpr unsigned kVarintMaxBytes = 9;

bool signature_ok(Bytes b) {
    return b.size() >= kSignature.size() && std::memcmp(b.data(), kSignature.data(), kSignature.size()) == 0;
}

// Reads without a bounds check: the caller must know that four bytes follow `o`. `be_u32` is the
// checked form.
std::uint32_t u32_at(Bytes b, std::size_t o) {
    return (std::uint32_t{b[o]} << 24) | (std::uint32_t{b[o + 1]} << 16) | (std::uint32_t{b[o + 2]} << 8) |
           std::uint32_t{b[o + 3]};
}

std::int64_t be_signed(const std::uint8_t* p, std::size_t n) {
    // Starting from all ones extends the sign of short integers: the bytes FF FE give -2. `n` must
    // be at least 1, because the first byte is read in any case.
    std::uint64_t v = (p[0] & 0x80) != 0 ? ~std::uint64_t{0} : 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

Result<std::string> decode_utf16(Bytes bytes, bool little) {
    if (bytes.size() % 2 != 0) return unexpected(std::string("odd-length UTF-16 SQLite text"));
    std::string out;
    // A two-byte unit becomes at most three bytes of UTF-8 and a surrogate pair four, so one and a
    // half times the input is enough.
    out.reserve(bytes.size() + bytes.size() / 2);
    auto unit = [&](std::size_t i) -> char32_t {
        return little ? char32_t(bytes[i] | (bytes[i + 1] << 8)) : char32_t((bytes[i] << 8) | bytes[i + 1]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The size is even, so a unit that starts inside the text also ends inside it.
            if (i + 2 >= bytes.size()) return unexpected(std::string("invalid UTF-16 SQLite text"));
            const char32_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return unexpected(std::string("invalid UTF-16 SQLite text"));
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return unexpected(std::string("invalid UTF-16 SQLite text"));
        }
        base::append_utf8(out, c);
    }
    return out;
}

}  // namespace

// Each byte adds seven bits, high bits first, and a set top bit means more follow: 81 00 reads as
// 128. `pos` ends up behind the last byte read, so successive calls read successive values.
Result<std::uint64_t> read_varint(Bytes bytes, std::size_t& pos) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < kVarintMaxBytes; ++i) {
        if (pos >= bytes.size()) return unexpected(std::string("truncated SQLite varint"));
        const std::uint8_t b = bytes[pos++];
        // The ninth byte has no continuation flag and adds all eight bits, which makes 8 × 7 + 8 =
        // 64.
        if (i == kVarintMaxBytes - 1) return (v << 8) | b;
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return v;
    }
    return v;
}

Result<std::uint16_t> be_u16(Bytes bytes, std::size_t offset) {
    // Comparing what is left after `offset`, instead of adding to it, keeps a huge offset from
    // wrapping round.
    if (offset > bytes.size() || bytes.size() - offset < 2)
        return unexpected(std::string("truncated SQLite integer"));
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

Result<std::uint32_t> be_u32(Bytes bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return unexpected(std::string("truncated SQLite integer"));
    return u32_at(bytes, offset);
}

Result<std::uint32_t> sqlite_page_size(std::uint16_t raw) {
    // 65536 does not fit the 16-bit field and is stored as 1.
    const std::uint32_t size = raw == 1 ? kMaxPageSize : raw;
    if (size < kMinPageSize || !std::has_single_bit(size))
        return unexpected(std::string("invalid SQLite page size"));
    return size;
}

// Returns the number of bytes reserved at the end of each page. It indexes the header unchecked up
// to byte 47, so the caller must pass at least 48 bytes.
Result<std::uint32_t> validate_header_fields(Bytes header, std::uint32_t page_size) {
    // Byte 18, the write version, only says who may write the file (above 2 makes it read-only to
    // libsqlite3): a reader checks the read version alone.
    constexpr std::size_t kReadVersion = 19, kReserved = 20, kMaxFraction = 21, kMinFraction = 22,
                          kLeafFraction = 23;
    constexpr std::uint8_t kMaxEmbedded = 64, kMinEmbedded = 32;
    constexpr std::uint32_t kMaxSchemaFormat = 4;
    if (const std::uint8_t read = header[kReadVersion]; read != 1 && read != 2) {
        return unexpected(std::string("unsupported SQLite file format version"));
    }
    if (header[kMaxFraction] != kMaxEmbedded || header[kMinFraction] != kMinEmbedded ||
        header[kLeafFraction] != kMinEmbedded) {
        return unexpected(std::string("invalid SQLite payload fractions"));
    }
    const std::uint32_t reserved = header[kReserved];
    // A 512-byte page may reserve 32 bytes, which leaves exactly 480; with 33 it is refused.
    if (page_size < reserved || page_size - reserved < kMinUsable) {
        return unexpected(std::string("SQLite usable page size is below 480 bytes"));
    }
    // libsqlite3 reads the schema format from the field's low byte alone.
    const std::uint32_t schema_format = header[kSchemaFormatLowByte];
    if (schema_format < 1 || schema_format > kMaxSchemaFormat) {
        return unexpected(std::string("unsupported SQLite schema format"));
    }
    return reserved;
}

Result<std::string> decode_text(Bytes bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) {
        // As stored: a text that is not UTF-8 is repaired by the reader of the table, which can name it.
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    return decode_utf16(bytes, encoding == TextEncoding::Utf16Le);
}

// A record is a header of serial types followed by the values in the same order. `pos` moves
// through the types while `body` moves through the values, and each type tells how far `body`
// advances.
Result<Record> decode_record(Bytes payload, std::size_t column_count, TextEncoding encoding) {
    std::size_t pos = 0;
    auto header_len = read_varint(payload, pos);
    if (!header_len) return unexpected(header_len.error());
    // The length counts its own varint, so it cannot be below `pos`. The upper bound keeps `body`
    // inside the payload, so the subtraction in the width check below cannot wrap.
    if (*header_len > payload.size() || *header_len < pos) {
        return unexpected(std::string("invalid SQLite record header length"));
    }
    const auto header_end = static_cast<std::size_t>(*header_len);
    Record record;
    record.reserve(column_count);
    std::size_t body = header_end;
    while (pos < header_end) {
        if (record.size() == column_count) {
            return unexpected(std::string("SQLite record has more columns than table schema"));
        }
        auto type = read_varint(payload, pos);
        if (!type) return unexpected(type.error());
        // A type that runs over the header's end has taken bytes from the first value.
        if (pos > header_end) return unexpected(std::string("SQLite record header is malformed"));
        constexpr std::uint64_t kInt64 = 6, kReal = 7, kZero = 8, kOne = 9, kFirstReserved = 10,
                                kFirstVariable = 12;
        // Indexed by serial type: 5 is a six-byte integer, 6 an eight-byte one and 7 a double.
        constexpr std::size_t kIntWidths[] = {0, 1, 2, 3, 4, 6, 8, 8};
        const std::uint64_t t = *type;
        if (t == kFirstReserved || t == kFirstReserved + 1) {
            return unexpected(std::string("reserved SQLite serial type"));
        }
        // From 12 up, even types are blobs and odd ones text, with the length in the type: 19 is a
        // text of (19 - 12) / 2 = 3 bytes. Types 8 and 9 are the constants 0 and 1 and take no
        // bytes.
        const std::uint64_t width =
            t >= kFirstVariable ? (t - kFirstVariable) / 2 : (t <= kReal ? kIntWidths[t] : 0);
        if (width > payload.size() - body) return unexpected(std::string("SQLite record body is truncated"));
        const std::uint8_t* p = payload.data() + body;
        const auto n = static_cast<std::size_t>(width);
        if (t == 0) {
            record.emplace_back(Null{});
        } else if (t <= kInt64) {
            record.emplace_back(be_signed(p, n));
        } else if (t == kReal) {
            // The detour through a signed integer only puts the eight bytes in order; the cast
            // back keeps the bits.
            const auto bits = static_cast<std::uint64_t>(be_signed(p, n));
            const double d = std::bit_cast<double>(bits);
            // A stored infinity or NaN reads as null: one such value must not fail a whole table.
            if (std::isfinite(d)) {
                record.emplace_back(d);
            } else {
                record.emplace_back(Null{});
            }
        } else if (t == kZero || t == kOne) {
            record.emplace_back(std::int64_t(t == kOne ? 1 : 0));
        } else if (t % 2 == 0) {
            record.emplace_back(Blob(p, p + n));
        } else {
            auto text = decode_text(Bytes(p, n), encoding);
            if (!text) return unexpected(text.error());
            record.emplace_back(std::move(*text));
        }
        body += n;
    }
    // A row may hold fewer values than the table has columns, for instance when a column was added
    // after it was written. The rest are filled with default values, so callers can index by
    // column.
    record.resize(column_count);
    return record;
}

// Settles the page size first, since the log and the file can only be cut into pages with it, then
// picks the page 1 in use, checks its header and derives the page count from it. The members are
// set only after these checks.
Result<Database> Database::open_with_wal(std::vector<std::uint8_t> bytes, Bytes wal, const Limits& limits) {
    Database db;
    db.limits_ = limits;
    const Bytes file(bytes);
    // The page size of a log that holds page 1: what is read when the file's own header is damaged, as
    // the log's page 1 replaces it.
    std::optional<std::uint32_t> log_size;
    if (wal.size() >= kWalHeaderBytes) {
        const std::uint32_t n = u32_at(wal, kWalPageSizeOffset);
        // The log stores its page size in 32 bits, so 65536 stands there as itself and
        // `sqlite_page_size` is not used.
        if (n >= kMinPageSize && n <= kMaxPageSize && std::has_single_bit(n)) log_size = n;
    }
    std::optional<ParsedWal> parsed;
    if (log_size) {
        // A failure here is not reported: the file's own header is tried next, and the log is then
        // parsed again with that page size, where an error does count.
        if (auto p = parse_wal(wal, *log_size, limits); p && p->pages.contains(1)) parsed = std::move(*p);
    }
    std::uint32_t page_bytes = 0;
    if (parsed) {
        page_bytes = *log_size;
    } else {
        if (file.size() < kHeaderBytes) return unexpected(std::string("truncated SQLite header"));
        if (!signature_ok(file)) return unexpected(std::string("invalid SQLite header signature"));
        auto from_file = sqlite_page_size(
            static_cast<std::uint16_t>((file[kPageSizeOffset] << 8) | file[kPageSizeOffset + 1]));
        if (!from_file) return unexpected(from_file.error());
        page_bytes = *from_file;
    }
    // The header's other fields are checked on the page 1 in use below: the log's when it holds one (a
    // database whose schema exists only in the log has schema format 0 in the file). A file that ends
    // inside a page is read up to its last whole page; the page it ends in still counts towards the
    // header's page count, as it does for libsqlite3, but reading it fails as truncated.
    const bool ends_inside_a_page = file.size() % page_bytes != 0;
    if (ends_inside_a_page) {
        if (file.size() < page_bytes && !parsed)
            return unexpected(std::string("SQLite image is not a whole number of pages"));
        db.warnings_.push_back(fmt::format("the catalog file ends inside page {}; it is read up to page {}",
                                           file.size() / page_bytes + 1, file.size() / page_bytes));
    }
    const std::uint64_t file_pages = file.size() / page_bytes;
    // With 4096-byte pages, a file of 10000 bytes has two whole pages and three begun ones.
    const std::uint64_t begun_pages = file_pages + (ends_inside_a_page ? 1 : 0);
    // Page numbers are 32-bit, and this makes the narrowing of `file_pages` below lossless.
    if (file_pages >= (std::uint64_t{1} << 32)) return unexpected(std::string("SQLite image is too large"));
    if (file_pages > limits.max_pages) return unexpected(std::string("invalid SQLite image page count"));

    std::optional<std::uint32_t> commit_size;
    if (parsed) {
        db.wal_pages_ = std::move(parsed->pages);
        commit_size = parsed->commit_size;
    } else if (!wal.empty()) {
        auto from_log = parse_wal(wal, page_bytes, limits);
        if (!from_log) return unexpected(from_log.error());
        db.wal_pages_ = std::move(from_log->pages);
        commit_size = from_log->commit_size;
    }
    // A file shorter than the header gets this far only if the log holds page 1, which then takes
    // its place.
    Bytes header = file.first(std::min(file.size(), kHeaderBytes));
    if (auto it = db.wal_pages_.find(1); it != db.wal_pages_.end()) {
        header = Bytes(it->second);
        if (!signature_ok(header)) return unexpected(std::string("invalid SQLite header page in WAL"));
    }
    auto header_size = sqlite_page_size(
        static_cast<std::uint16_t>((header[kPageSizeOffset] << 8) | header[kPageSizeOffset + 1]));
    if (!header_size) return unexpected(header_size.error());
    // The pages were cut with `page_bytes`, so a page 1 that names another size would not fit the
    // rest.
    if (*header_size != page_bytes) return unexpected(std::string("WAL page 1 changes SQLite page size"));
    auto reserved = validate_header_fields(header, page_bytes);
    if (!reserved) return unexpected(reserved.error());

    const std::uint32_t in_header = u32_at(header, kDatabaseSizeOffset);
    const std::uint32_t counter = u32_at(header, kChangeCounterOffset);
    // The header's page count is used only if the change counter matches the version-valid-for
    // number. Software that does not maintain the count moves the counter alone, and the two then
    // differ.
    const bool trusted = counter != 0 && counter == u32_at(header, kVersionValidForOffset);
    // Compared with the pages begun, not the whole ones, so a file cut off inside its last page
    // still opens.
    if (trusted && !commit_size && in_header > begun_pages) {
        return unexpected(std::string("SQLite header page count exceeds image"));
    }
    std::uint32_t page_count = static_cast<std::uint32_t>(file_pages);
    // The size in the log's last commit comes first, then the header's count, then the file's
    // length. The count may exceed the pages present; `page` reports those when they are asked
    // for.
    if (commit_size) {
        page_count = *commit_size;
    } else if (trusted && in_header != 0) {
        page_count = in_header;
    }
    if (page_count == 0 || page_count > limits.max_pages) {
        return unexpected(std::string("invalid SQLite image page count"));
    }
    // libsqlite3 takes the encoding from the field's two low bits (0 is UTF-8), whatever the others hold.
    constexpr std::uint32_t kEncodingBits = 3;
    // Both 0 and 1 end up as UTF-8 below.
    const std::uint32_t encoding = u32_at(header, kEncodingOffset) & kEncodingBits;
    constexpr std::uint32_t kUtf16Le = 2, kUtf16Be = 3;
    db.encoding_ = encoding == kUtf16Le   ? TextEncoding::Utf16Le
                   : encoding == kUtf16Be ? TextEncoding::Utf16Be
                                          : TextEncoding::Utf8;
    db.page_size_ = page_bytes;
    db.reserved_ = *reserved;
    db.page_count_ = page_count;
    db.bytes_ = std::move(bytes);
    // Comes last, when the page size, reserved bytes, page count, encoding and image that page
    // reads and record decoding depend on are in place.
    if (auto r = db.parse_schema(); !r) return unexpected(r.error());
    return db;
}

// Names are compared exactly, including case. The pointer leads into `tables_` and must not
// outlive the database.
const LiveTable* Database::table(std::string_view name) const noexcept {
    const auto it =
        std::find_if(tables_.begin(), tables_.end(), [&](const LiveTable& t) { return t.name == name; });
    return it == tables_.end() ? nullptr : &*it;
}

// Pages count from 1, and a copy in the log hides the one in the file. The view covers the whole
// page, reserved bytes included, and refers to the database's own memory.
Result<Bytes> Database::page(std::uint32_t n) const {
    if (n == 0 || n > page_count_) return unexpected(fmt::format("page {} is outside database", n));
    if (auto it = wal_pages_.find(n); it != wal_pages_.end()) return Bytes(it->second);
    // Computed in 64 bits because the image may exceed 4 GiB; page 3 of 4096 bytes starts at 8192.
    const std::uint64_t start = std::uint64_t{n - 1} * page_size_;
    if (start + page_size_ > bytes_.size()) return unexpected(fmt::format("page {} is truncated", n));
    return Bytes(bytes_).subspan(static_cast<std::size_t>(start), page_size_);
}

Result<std::vector<Record>> Database::read_table(std::uint32_t root_page, std::size_t column_count) const {
    if (root_page == 0 || root_page > limits_.max_pages || root_page > page_count_) {
        return unexpected(std::string("table root page is outside database"));
    }
    if (column_count > kMaxColumns) return unexpected(std::string("table has too many columns"));
    // The column, if there is one, whose value is the rowid, looked up by the table's root page.
    std::optional<std::size_t> alias;
    if (auto it = rowid_aliases_.find(root_page); it != rowid_aliases_.end()) alias = it->second;
    WalkState walk;
    // One entry more than there are pages, so a page number is its own index.
    walk.visited.assign(std::size_t{page_count_} + 1, false);
    if (auto r = visit_table(root_page, column_count, alias, 0, walk); !r) return unexpected(r.error());
    return std::move(walk.records);
}

// Walks depth first, children from left to right, and appends each leaf's records to
// `walk.records`, so they come out in the order of the tree. The first error ends the whole walk,
// and `read_table` then drops what was collected.
Result<void> Database::visit_table(std::uint32_t p, std::size_t column_count,
                                   std::optional<std::size_t> alias, std::uint32_t depth,
                                   WalkState& walk) const {
    if (depth > limits_.max_depth) return unexpected(std::string("SQLite B-tree is too deep"));
    // A number beyond `visited` is left for `page` to refuse, so the mark set below is in range.
    // As no page is entered twice, the walk ends even on a damaged tree.
    if (p < walk.visited.size() && walk.visited[p]) {
        return unexpected(std::string("SQLite B-tree contains a cycle or shared page"));
    }
    auto fetched = page(p);
    if (!fetched) return unexpected(fetched.error());
    walk.visited[p] = true;
    const std::size_t usable = page_size_ - reserved_;
    const Bytes pg = fetched->first(usable);
    // On page 1 the B-tree header follows the database header, yet cell offsets count from the
    // start of the page, so `h` is not added to them.
    const std::size_t h = p == 1 ? kHeaderBytes : 0;
    const std::uint8_t type = pg[h];
    const std::size_t cells = (std::size_t{pg[h + kCellCountOffset]} << 8) | pg[h + kCellCountOffset + 1];
    // Cells of interior pages are checked against the same limit, although only leaves add
    // records.
    if (walk.records.size() + cells > limits_.max_cells) {
        return unexpected(std::string("SQLite B-tree contains too many cells"));
    }
    if (type == kInteriorIndex || type == kLeafIndex) {
        return unexpected(std::string("SQLite index B-trees are unsupported"));
    }
    if (type == kInteriorTable) {
        const std::size_t array_end = h + kInteriorHeader + 2 * cells;
        if (array_end > usable) return unexpected(std::string("truncated interior B-tree pointer array"));
        for (std::size_t i = 0; i < cells; ++i) {
            const std::size_t at = h + kInteriorHeader + 2 * i;
            const std::size_t offset = (std::size_t{pg[at]} << 8) | pg[at + 1];
            // A cell must start behind the pointer array and before the reserved bytes.
            if (offset < array_end || offset >= usable) {
                return unexpected(std::string("invalid interior B-tree cell pointer"));
            }
            auto child = be_u32(pg, offset);
            if (!child) return unexpected(child.error());
            if (*child == 0) return unexpected(std::string("interior B-tree cell has null child"));
            std::size_t pos = offset + 4;
            // The key is read only to make sure it is there; a full walk does not need its value.
            if (auto key = read_varint(pg, pos); !key) return unexpected(key.error());
            if (auto r = visit_table(*child, column_count, alias, depth + 1, walk); !r) return r;
        }
        // Holds the keys above those of the cells, so it is visited last. The unchecked read is in
        // range because `array_end` includes the 12-byte header.
        const std::uint32_t right = u32_at(pg, h + kRightChildOffset);
        if (right == 0) return unexpected(std::string("interior B-tree has null right child"));
        return visit_table(right, column_count, alias, depth + 1, walk);
    }
    if (type != kLeafTable)
        return unexpected(fmt::format("unsupported SQLite B-tree page type 0x{:02x}", type));
    const std::size_t array_end = h + kLeafHeader + 2 * cells;
    if (array_end > usable) return unexpected(std::string("truncated B-tree pointer array"));
    for (std::size_t i = 0; i < cells; ++i) {
        const std::size_t at = h + kLeafHeader + 2 * i;
        const std::size_t offset = (std::size_t{pg[at]} << 8) | pg[at + 1];
        if (offset < array_end || offset >= usable)
            return unexpected(std::string("invalid B-tree cell pointer"));
        std::size_t pos = offset;
        auto length = read_varint(pg, pos);
        if (!length) return unexpected(length.error());
        // Tested before the sum below, so a wild length cannot distort the running total.
        if (*length > limits_.max_cell_payload)
            return unexpected(std::string("SQLite record payload is too large"));
        auto rowid = read_varint(pg, pos);
        if (!rowid) return unexpected(rowid.error());
        walk.payload_total += *length;
        if (walk.payload_total > limits_.max_table_payload) {
            return unexpected(std::string("SQLite table payload exceeds bounded import size"));
        }
        // A payload wholly on the page is decoded where it lies; others are assembled first.
        Result<Record> record = Record{};
        // The first test is the limit up to which a payload stays on its page. One within it that
        // still runs past the usable bytes goes to `payload`, which reports it as truncated.
        if (*length <= usable - kLeafLocalSlack && pos + *length <= usable) {
            record =
                decode_record(pg.subspan(pos, static_cast<std::size_t>(*length)), column_count, encoding_);
        } else {
            auto bytes = payload(*fetched, pos, *length);
            if (!bytes) return unexpected(bytes.error());
            record = decode_record(*bytes, column_count, encoding_);
        }
        if (!record) return unexpected(record.error());
        if (alias) {
            if (*alias >= record->size()) {
                return unexpected(std::string("INTEGER PRIMARY KEY column is missing from record"));
            }
            // SQLite stores null in an INTEGER PRIMARY KEY column and keeps the value as the
            // rowid: the row (null, "a") with rowid 7 reads as (7, "a").
            if (std::holds_alternative<Null>((*record)[*alias])) {
                (*record)[*alias] = static_cast<std::int64_t>(*rowid);
            }
        }
        if (walk.records.size() >= limits_.max_records) {
            return unexpected(std::string("SQLite table contains more than one million records"));
        }
        walk.records.push_back(std::move(*record));
    }
    return {};
}

// Joins the part of a payload on the leaf page with the rest from its overflow chain. `page` is
// the full page and `offset` the payload's first byte, behind the two varints.
Result<Blob> Database::payload(Bytes page, std::size_t offset, std::uint64_t length) const {
    const std::uint64_t usable = page_size_ - reserved_;
    const std::uint64_t max_local = usable - kLeafLocalSlack;
    // For 4096 usable bytes, `max_local` is 4061 and `min_local` is 4084 × 32 / 255 - 23 = 489.
    const std::uint64_t min_local_raw =
        (usable - kMinLocalHeader) * kMinLocalNumerator / kMinLocalDenominator;
    const std::uint64_t min_local = min_local_raw > kMinLocalSlack ? min_local_raw - kMinLocalSlack : 0;
    std::uint64_t local = length;
    if (length > max_local) {
        // Keeps so much on the leaf that the last overflow page is full, if that fits: with 4096
        // usable bytes, a length of 5000 gives 489 + 4511 % 4092 = 908 and leaves 4092 for one
        // page. A length of 4500 gives 4500, which is above 4061, so only 489 stay.
        const std::uint64_t k = min_local + (length - min_local) % (usable - kOverflowLink);
        local = k <= max_local ? k : min_local;
    }
    if (offset + local > usable) return unexpected(std::string("truncated SQLite cell payload"));
    // The most that the leaf and the other pages could supply. Reserving no more than this keeps a
    // damaged length from asking for memory the file could never fill.
    const std::uint64_t chain_room =
        local +
        (usable - kOverflowLink) * std::min<std::uint64_t>(page_count_ - 1, limits_.max_overflow_pages);
    Blob out;
    out.reserve(static_cast<std::size_t>(std::min(length, chain_room)));
    out.insert(out.end(), page.begin() + static_cast<std::ptrdiff_t>(offset),
               page.begin() + static_cast<std::ptrdiff_t>(offset + local));
    if (local == length) return out;
    if (offset + local + kOverflowLink > usable) {
        return unexpected(std::string("SQLite overflow pointer is in reserved page bytes"));
    }
    std::uint32_t next = u32_at(page, static_cast<std::size_t>(offset + local));
    std::unordered_set<std::uint32_t> chain;
    while (next != 0) {
        // A page number seen before means the chain loops.
        if (!chain.insert(next).second || chain.size() > limits_.max_overflow_pages) {
            return unexpected(std::string("invalid or cyclic SQLite overflow chain"));
        }
        auto over = this->page(next);
        if (!over) return unexpected(over.error());
        const std::uint64_t missing = length - out.size();
        // Stops short of the reserved bytes, and on the last page takes only what is missing.
        const auto take = static_cast<std::size_t>(std::min(usable - kOverflowLink, missing));
        out.insert(out.end(), over->begin() + kOverflowLink,
                   over->begin() + static_cast<std::ptrdiff_t>(kOverflowLink + take));
        // Returns without reading the last page's link, so its value does not matter.
        if (out.size() == length) return out;
        next = u32_at(*over, 0);
    }
    // Reached when a link of 0 ends the chain before `length` bytes have been collected.
    return unexpected(std::string("invalid or cyclic SQLite overflow chain"));
}

}  // namespace vm::formats::lightroom_sqlite
