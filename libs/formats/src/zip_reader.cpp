/*
 * Reads the central directory of a zip held in memory and returns the wanted entries,
 * decompressed, or a one-line error. read_zip finds the end record, walks the directory headers,
 * filters names through skipped and the caller's wanted, then copies stored data or hands deflated
 * data to inflate_raw. A running total ties the entries together: what earlier ones used lowers
 * the cap for later ones. The first bad entry ends the read, and entries already unpacked are not
 * returned.
 */
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <base/byte_reader.hpp>
#include <base/utf8.hpp>
#include <formats/zip_reader.hpp>
#include <limits>
#include <string_view>

namespace vm::formats::preset_import {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kEndRecordSize = 22;
// The archive comment's length is a 16-bit field, so the end record starts at most this many bytes
// before the last position where it could fit.
constexpr std::uint64_t kMaxCommentSize = 65'535;
constexpr std::uint64_t kCentralFixedSize = 46;
constexpr std::uint64_t kLocalFixedSize = 30;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// Inflation may give at most twice the declared size plus this slack.
constexpr std::uint64_t kInflateSlack = 1'024;
// The largest expansion deflate can reach: the first reservation is never larger than this many
// times the compressed size.
constexpr std::uint64_t kDeflateMaxRatio = 1'032;
// The smallest step by which the output grows once the first reservation is full; beyond that the
// buffer doubles.
constexpr std::size_t kInflateChunk = std::size_t{64} << 10;

using ZipResult = base::expected<std::vector<ZipEntry>, std::string>;

// Folders, hidden names (any piece starting with '.') and anything under "__MACOSX" are left out.
bool skipped(std::string_view name) {
    if (!name.empty() && name.back() == '/') return true;
    std::size_t start = 0;
    // The bound is <= so that start may equal the size; the last piece has no '/', so end is the
    // size and start = end + 1 leaves the loop. For "a/.b" the pieces are "a" and ".b", and the
    // second one makes the name skipped.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view piece = name.substr(start, end - start);
        if (!piece.empty() && (piece.front() == '.' || piece == "__MACOSX")) return true;
        start = end + 1;
    }
    return false;
}

// Inflates a raw deflate stream into `out`, which may hold at most `limit` bytes. The error is a
// description of the failure.
base::expected<void, std::string> inflate_raw(std::span<const std::uint8_t> in, std::uint64_t limit,
                                              std::uint64_t declared, std::vector<std::uint8_t>& out) {
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate, without the zlib header and checksum,
    // which is how zip stores it.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return base::unexpected(std::string("inflate: out of memory"));
    // Declared after inflateInit2 has succeeded, so each return below frees zlib's state.
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    z.next_in = const_cast<Bytef*>(in.data());  // zlib's interface is not const; it only reads
    z.avail_in = static_cast<uInt>(in.size());
    // The declared size is only a hint. Ten compressed bytes that declare 4 GB reserve at most 10
    // * 1032 + 1024 = 11344 bytes here.
    out.reserve(
        static_cast<std::size_t>(std::min({declared, limit, in.size() * kDeflateMaxRatio + kInflateSlack})));
    for (;;) {
        if (out.size() == out.capacity()) {
            // One byte beyond the limit is room enough to tell that the stream goes over it.
            const std::uint64_t room =
                std::min<std::uint64_t>(limit + 1, out.size() + std::max(out.size(), kInflateChunk));
            if (room <= out.size())
                return base::unexpected(fmt::format("inflated data larger than {} bytes", limit));
            out.reserve(static_cast<std::size_t>(room));
        }
        const std::size_t have = out.size();
        // avail_out is a uInt, so one call is offered no more than that type can hold; the loop
        // comes back for the rest.
        const std::size_t space =
            std::min<std::size_t>(out.capacity() - have, std::numeric_limits<uInt>::max());
        out.resize(have + space);
        z.next_out = out.data() + have;
        z.avail_out = static_cast<uInt>(space);
        const int status = inflate(&z, Z_NO_FLUSH);
        // The vector was grown to give zlib room to write; this cuts it back to the bytes really
        // produced, so its size is again the write position for the next round.
        out.resize(have + (space - z.avail_out));
        if (out.size() > limit)
            return base::unexpected(fmt::format("inflated data larger than {} bytes", limit));
        if (status == Z_STREAM_END) return {};
        if (status == Z_OK) continue;
        // Z_BUF_ERROR means no progress was possible. There was room for output, so with no input
        // left the stream has been cut short.
        if (status == Z_BUF_ERROR && z.avail_in == 0)
            return base::unexpected(std::string("unexpected end of deflate data"));
        if (status == Z_MEM_ERROR) return base::unexpected(std::string("inflate: out of memory"));
        return base::unexpected(std::string(z.msg != nullptr ? z.msg : "invalid deflate data"));
    }
}

}  // namespace

ZipResult read_zip(std::span<const std::uint8_t> archive, const ZipLimits& limits, const ZipWanted& wanted) {
    const base::ByteReader r(archive, base::Endian::Little);
    const std::uint64_t size = r.size();
    if (size < kEndRecordSize) return base::unexpected(std::string("not a zip file"));
    std::optional<std::uint64_t> end_at;
    // For an archive of 100000 bytes the search stops at 100000 - 22 - 65535 = 34443; for a small
    // one it goes down to 0.
    const std::uint64_t lowest =
        size >= kEndRecordSize + kMaxCommentSize ? size - kEndRecordSize - kMaxCommentSize : 0;
    // Searches backwards, so the signature nearest the end wins. pos is unsigned: the test against
    // lowest has to come before --pos, or it would wrap below 0.
    for (std::uint64_t pos = size - kEndRecordSize;; --pos) {
        if (r.u32_at(pos) == kEndSignature) {
            end_at = pos;
            break;
        }
        if (pos == lowest) break;
    }
    if (!end_at) return base::unexpected(std::string("not a zip file"));
    const std::uint16_t count = r.u16_at(*end_at + 10).value_or(0);
    std::uint64_t at = r.u32_at(*end_at + 16).value_or(0);

    std::vector<ZipEntry> entries;
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // A read that yields no value also compares unequal to the signature, so a directory
        // offset outside the archive ends here as well.
        if (r.u32_at(at) != kCentralSignature)
            return base::unexpected(std::string("bad zip central directory"));
        if (!r.fits(at, kCentralFixedSize)) return base::unexpected(std::string("bad zip"));
        const std::uint16_t method = *r.u16_at(at + 10);
        const std::uint32_t packed = *r.u32_at(at + 20);
        const std::uint32_t declared = *r.u32_at(at + 24);
        const std::uint16_t name_len = *r.u16_at(at + 28);
        const std::uint16_t extra_len = *r.u16_at(at + 30);
        const std::uint16_t comment_len = *r.u16_at(at + 32);
        const std::uint32_t local_at = *r.u32_at(at + 42);
        const auto raw_name = r.span_at(at + kCentralFixedSize, name_len);
        if (!raw_name) return base::unexpected(std::string("bad zip"));
        std::string name = base::utf8_lossy(
            std::string_view(reinterpret_cast<const char*>(raw_name->data()), raw_name->size()));
        std::replace(name.begin(), name.end(), '\\', '/');
        // Moves to the next header before the filters below, because their continue would
        // otherwise read the same header again.
        at += kCentralFixedSize + name_len + extra_len + comment_len;
        if (skipped(name) || (wanted && !wanted(name))) continue;

        if (r.u32_at(local_at) != kLocalSignature)
            return base::unexpected(fmt::format("{}: bad local header", name));
        if (!r.fits(local_at, kLocalFixedSize)) return base::unexpected(std::string("bad zip"));
        // The name and extra lengths are taken from the local header, since its extra field may
        // differ in length from the one in the central directory. The sizes still come from the
        // central directory.
        const std::uint64_t data_at =
            std::uint64_t{local_at} + kLocalFixedSize + *r.u16_at(local_at + 26) + *r.u16_at(local_at + 28);
        const auto data = r.span_at(data_at, packed);
        if (!data) return base::unexpected(fmt::format("{}: truncated", name));

        const std::uint64_t entry_max = limits.entry_cap ? limits.entry_cap(name) : limits.entry_max;
        // The subtraction cannot wrap, because no entry is accepted above its cap. With
        // archive_max 100, total 70 and an entry maximum of 50, the cap is 30.
        const std::uint64_t cap = std::min(entry_max, limits.archive_max - total);
        // name is moved from here, so the messages below must use entry.name.
        ZipEntry entry{std::move(name), {}};
        if (method == kMethodStored) {
            if (data->size() > cap) {
                return base::unexpected(fmt::format("{}: entry larger than {} bytes", entry.name, cap));
            }
            entry.bytes.assign(data->begin(), data->end());
        } else if (method == kMethodDeflated) {
            // A declared size of 1000 allows 3024 bytes and a declared 0 allows 1026, unless the
            // cap is lower.
            const std::uint64_t limit =
                std::min(2 * std::max<std::uint64_t>(declared, 1) + kInflateSlack, cap);
            if (auto ok = inflate_raw(*data, limit, declared, entry.bytes); !ok) {
                return base::unexpected(fmt::format("{}: {}", entry.name, ok.error()));
            }
        } else {
            return base::unexpected(fmt::format("{}: unsupported compression method {}", entry.name, method));
        }
        total += entry.bytes.size();
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace vm::formats::preset_import
