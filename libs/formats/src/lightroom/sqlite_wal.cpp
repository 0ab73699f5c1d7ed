// The write-ahead log: the checksum chain that finds its committed prefix, and the page images of
// that prefix.
#include <bit>
#include <formats/lightroom/sqlite.hpp>

namespace vm::formats::lightroom_sqlite {
namespace {

using base::unexpected;

constexpr std::uint32_t kMagicLittle = 0x377F0682;
constexpr std::uint32_t kMagicBig = 0x377F0683;
constexpr std::uint32_t kFormatVersion = 3'007'000;
constexpr std::size_t kWalHeader = 32;
constexpr std::size_t kFrameHeader = 24;
// Offsets in the log header and in a frame header.
constexpr std::size_t kVersionAt = 4, kPageSizeAt = 8, kSalt1At = 16, kSalt2At = 20, kChecksum1At = 24,
                      kChecksum2At = 28;
constexpr std::size_t kFramePageAt = 0, kFrameCommitAt = 4, kFrameSalt1At = 8, kFrameSalt2At = 12,
                      kFrameChecksum1At = 16, kFrameChecksum2At = 20;
// Only the page number and the commit size of a frame header enter the checksum; the salts and the
// stored sums do not.
constexpr std::size_t kFrameChecksummedHeader = 8;
constexpr std::size_t kCatalogPageSizeAt = 16;
constexpr std::size_t kCatalogMinBytes = 18;
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kLargestPageCode = 1;
constexpr std::uint32_t kLargestPage = 65'536;

// The caller makes sure that four bytes exist at `o`. Each byte is widened first, so the shift by
// 24 stays unsigned.
std::uint32_t be32(Bytes b, std::size_t o) {
    return (std::uint32_t{b[o]} << 24) | (std::uint32_t{b[o + 1]} << 16) | (std::uint32_t{b[o + 2]} << 8) |
           std::uint32_t{b[o + 3]};
}

std::uint32_t le32(Bytes b, std::size_t o) {
    return std::uint32_t{b[o]} | (std::uint32_t{b[o + 1]} << 8) | (std::uint32_t{b[o + 2]} << 16) |
           (std::uint32_t{b[o + 3]} << 24);
}

}  // namespace

// Collects page images without verifying checksums, which is the work of committed_wal_prefix. A
// length found there holds whole frames, as required here, but a length of 0 would be refused as a
// truncated header.
Result<ParsedWal> parse_wal(Bytes wal, std::uint32_t page_size, const Limits& limits) {
    if (wal.size() < kWalHeader) return unexpected(std::string("truncated WAL header"));
    const std::uint32_t magic = be32(wal, 0);
    if (magic != kMagicLittle && magic != kMagicBig) return unexpected(std::string("invalid WAL magic"));
    if (be32(wal, kVersionAt) != kFormatVersion || be32(wal, kPageSizeAt) != page_size) {
        return unexpected(std::string("invalid WAL page size or format version"));
    }
    // With 4096-byte pages a frame takes 4120 bytes, so a log of 8272 bytes is the 32-byte header
    // and two frames.
    const std::size_t frame = std::size_t{page_size} + kFrameHeader;
    if ((wal.size() - kWalHeader) % frame != 0)
        return unexpected(std::string("WAL ends with a partial frame"));
    const std::size_t frames = (wal.size() - kWalHeader) / frame;
    if (frames > limits.max_wal_frames) return unexpected(std::string("WAL has too many frames"));
    const std::uint32_t salt1 = be32(wal, kSalt1At), salt2 = be32(wal, kSalt2At);
    ParsedWal out;
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes f = wal.subspan(kWalHeader + i * frame, frame);
        const std::uint32_t pgno = be32(f, kFramePageAt);
        if (pgno == 0 || pgno > limits.max_pages || be32(f, kFrameSalt1At) != salt1 ||
            be32(f, kFrameSalt2At) != salt2) {
            return unexpected(std::string("invalid WAL frame page or salt"));
        }
        const std::uint32_t commit = be32(f, kFrameCommitAt);
        if (commit != 0) {
            if (commit > limits.max_pages)
                return unexpected(std::string("WAL commit database size is too large"));
            // Later commits overwrite this, leaving the database size in pages as of the last one;
            // frames that end no transaction carry 0.
            out.commit_size = commit;
        }
        const Bytes data = f.subspan(kFrameHeader);
        // Frames are in write order, so replacing an earlier image leaves the newest one for each
        // page.
        out.pages.insert_or_assign(pgno, std::vector<std::uint8_t>(data.begin(), data.end()));
    }
    return out;
}

}  // namespace vm::formats::lightroom_sqlite

namespace vm::formats::lightroom_catalog {

using lightroom_sqlite::Bytes;
using lightroom_sqlite::Result;

// Two running sums, each feeding the other, with arithmetic modulo 2^32. From a zero seed, the
// words 1 and 2 give s1 = 1 and s2 = 2 + 1 = 3. The result can seed the next call, which chains
// separate ranges; a tail shorter than 8 bytes is ignored.
WalChecksum wal_checksum(Bytes bytes, bool big_endian, WalChecksum seed) {
    constexpr std::size_t kStep = 8;
    std::uint32_t s1 = seed.s1, s2 = seed.s2;
    for (std::size_t i = 0; i + kStep <= bytes.size(); i += kStep) {
        const std::uint32_t x0 =
            big_endian ? lightroom_sqlite::be32(bytes, i) : lightroom_sqlite::le32(bytes, i);
        const std::uint32_t x1 =
            big_endian ? lightroom_sqlite::be32(bytes, i + 4) : lightroom_sqlite::le32(bytes, i + 4);
        s1 += x0 + s2;
        s2 += x1 + s1;
    }
    return {s1, s2};
}

// Returns the length in bytes of the log up to and including its last valid commit frame, or 0
// when there is none. A bad header is an error, whereas a bad frame only ends the scan.
Result<std::size_t> committed_wal_prefix(Bytes wal, Bytes catalog) {
    using namespace lightroom_sqlite;
    using base::unexpected;
    if (wal.empty()) return std::size_t{0};
    if (wal.size() < kWalHeader) return unexpected(std::string("truncated WAL header"));
    const std::uint32_t magic = be32(wal, 0);
    if ((magic != kMagicLittle && magic != kMagicBig) || be32(wal, kVersionAt) != kFormatVersion) {
        return unexpected(std::string("invalid WAL header"));
    }
    // The magic decides the word order of the checksum input alone; header fields and stored sums
    // are big-endian either way.
    const bool big = magic == kMagicBig;
    WalChecksum sum = wal_checksum(wal.first(kChecksum1At), big);
    const bool header_sound = sum.s1 == be32(wal, kChecksum1At) && sum.s2 == be32(wal, kChecksum2At);
    const std::uint32_t log_size = be32(wal, kPageSizeAt);
    const bool log_size_valid =
        log_size >= kMinPageSize && log_size <= kLargestPage && std::has_single_bit(log_size);
    // A log whose own header is sound gives the page size, as the catalog's first page may be damaged
    // (the log's copy of it is the one read); else the catalog's header must agree with the log's.
    if (!header_sound || !log_size_valid) {
        // Each path in this branch ends in an error, and the catalog's header only settles which
        // one is reported.
        if (catalog.size() < kCatalogMinBytes) return unexpected(std::string("truncated SQLite header"));
        std::uint32_t page_size =
            (std::uint32_t{catalog[kCatalogPageSizeAt]} << 8) | catalog[kCatalogPageSizeAt + 1];
        // 65536 does not fit the catalog's 16-bit field, so it is stored there as 1.
        if (page_size == kLargestPageCode) page_size = kLargestPage;
        if (page_size < kMinPageSize || !std::has_single_bit(page_size) || page_size != log_size)
            return unexpected(std::string("WAL page size mismatch"));
        return unexpected(std::string("invalid WAL header checksum"));
    }
    const std::uint32_t page_size = log_size;
    const std::uint32_t salt1 = be32(wal, kSalt1At), salt2 = be32(wal, kSalt2At);
    const std::size_t frame = std::size_t{page_size} + kFrameHeader;
    // Integer division leaves a partly written last frame out of the scan.
    const std::size_t frames = (wal.size() - kWalHeader) / frame;
    std::size_t end = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const Bytes f = wal.subspan(kWalHeader + i * frame, frame);
        // When a log is restarted its salts change, so frames left over from earlier use stop the
        // scan here.
        if (be32(f, kFramePageAt) == 0 || be32(f, kFrameSalt1At) != salt1 || be32(f, kFrameSalt2At) != salt2)
            break;
        // The sum carries on from the header through every earlier frame, so a frame is valid only
        // if all before it are. Both calls must run in this order.
        sum = wal_checksum(f.first(kFrameChecksummedHeader), big, sum);
        sum = wal_checksum(f.subspan(kFrameHeader), big, sum);
        if (sum.s1 != be32(f, kFrameChecksum1At) || sum.s2 != be32(f, kFrameChecksum2At)) break;
        // Moves only at a commit. With 4096-byte pages, five valid frames and a sole commit in the
        // second, the result is 32 + 2 * 4120 = 8272, and the last three frames are left out.
        if (be32(f, kFrameCommitAt) != 0) end = kWalHeader + (i + 1) * frame;
    }
    return end;
}

}  // namespace vm::formats::lightroom_catalog
