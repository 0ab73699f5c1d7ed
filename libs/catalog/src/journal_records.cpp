// The log line format: `{"seq":N,"crc":C,"op":<op>}`, the checksum being the CRC-32 of the
// operation text alone. The members of a large batch are written on the data-parallel pool.
#include <fmt/format.h>
#include <libdeflate.h>
#include <tbb/parallel_pipeline.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <catalog/journal.hpp>
#include <iterator>
#include <json/schema.hpp>
#include <limits>

#include "record_lines.hpp"
#include "settings_memo.hpp"

namespace vm::catalog {

constexpr auto json_schema(std::type_identity<SnapshotTiming>) {
    using namespace vm::json;
    return record<SnapshotTiming>(
        "SnapshotTiming", field<&SnapshotTiming::serialize_ms>("serializeMs"),
        field<&SnapshotTiming::write_sync_ms>("writeSyncMs"), field<&SnapshotTiming::reset_ms>("resetMs"),
        field<&SnapshotTiming::total_ms>("totalMs"), field<&SnapshotTiming::blocking_ms>("blockingMs"),
        field<&SnapshotTiming::background>("background"), field<&SnapshotTiming::bytes>("bytes"),
        field<&SnapshotTiming::records>("records"));
}

constexpr auto json_schema(std::type_identity<PersistStats>) {
    using namespace vm::json;
    return record<PersistStats>("PersistStats", field<&PersistStats::appends>("appends"),
                                field<&PersistStats::last_append_ms>("lastAppendMs"),
                                field<&PersistStats::max_append_ms>("maxAppendMs"),
                                field<&PersistStats::snapshots>("snapshots"),
                                field<&PersistStats::last_snapshot>("lastSnapshot"),
                                field<&PersistStats::max_snapshot_ms>("maxSnapshotMs"),
                                field<&PersistStats::max_blocking_ms>("maxBlockingMs"),
                                field<&PersistStats::snapshot_running>("snapshotRunning"),
                                field<&PersistStats::failed_snapshots>("failedSnapshots"));
}

std::string to_json(const SnapshotTiming& t) {
    return json::to_compact(t);
}

std::string to_json(const PersistStats& s) {
    return json::to_compact(s);
}

namespace journal {
namespace {

constexpr std::string_view kSeqPrefix = "{\"seq\":";
constexpr std::string_view kCrcKey = ",\"crc\":";
constexpr std::string_view kOpKey = ",\"op\":";
constexpr std::size_t kOpTextReserve = 128;

// An unsigned decimal with at most one leading plus sign that fits `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t seed) noexcept {
    // The same CRC-32 as zlib's, in a form that uses the processor's carry-less multiply: the checksum
    // of a snapshot is made on the thread that writes it out, and read back once more before it counts.
    if (bytes.empty()) return seed;
    return libdeflate_crc32(seed, bytes.data(), bytes.size());
}

namespace {

// Hands the writer's bytes to a line buffer.
class LineSink final : public json::Sink {
  public:
    explicit LineSink(detail::LineBuffer& out) noexcept : out_(&out) {}
    void consume(const char* p, std::size_t n) override { out_->append(p, n); }

  private:
    detail::LineBuffer* out_;
};

// A batch of at least kParallelFrom operations is written a chunk of members at a time on the
// data-parallel pool: each chunk's text and checksum are made apart, and the texts are joined in
// order, which gives the bytes of writing the batch at once. At most kLiveChunks chunks are on the
// way, each in a buffer of a ring reused for every kLiveChunks-th chunk.
constexpr std::size_t kMembersPerChunk = 256;
constexpr std::size_t kParallelFrom = 2 * kMembersPerChunk;
constexpr std::size_t kLiveChunks = 16;

// The text of a batch around its members: its opening up to the members' bracket, and what follows
// the bracket that closes them.
struct BatchFrame {
    std::string head;
    std::string tail;
};

const BatchFrame& batch_frame() {
    static const BatchFrame frame = [] {
        const std::string empty = Op{Op::Batch{}}.to_json();
        const std::size_t at = empty.rfind("[]");
        return BatchFrame{empty.substr(0, at + 1), empty.substr(at + 1)};
    }();
    return frame;
}

// Writes the operation's text into `out` and returns its CRC-32.
std::uint32_t write_op(detail::LineBuffer& out, const Op& op) {
    const std::size_t at = out.size();
    const auto* batch = op.get_if<Op::Batch>();
    if (!batch || batch->ops.size() < kParallelFrom) {
        LineSink sink(out);
        op.serialize(sink);
        return crc32(out.view().substr(at));
    }
    const std::vector<Op>& ops = batch->ops;
    const BatchFrame& frame = batch_frame();
    out.append(std::string_view(frame.head));
    std::uint32_t crc = crc32(frame.head);
    struct Chunk {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string text;
        std::uint32_t crc = 0;
    };
    std::array<Chunk, kLiveChunks> ring;
    const std::size_t chunks = (ops.size() + kMembersPerChunk - 1) / kMembersPerChunk;
    std::size_t next = 0;
    tbb::parallel_pipeline(
        kLiveChunks,
        tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> Chunk* {
                                           if (next == chunks) {
                                               fc.stop();
                                               return nullptr;
                                           }
                                           Chunk* c = &ring[next % kLiveChunks];
                                           c->begin = next * kMembersPerChunk;
                                           c->end = std::min(ops.size(), c->begin + kMembersPerChunk);
                                           ++next;
                                           return c;
                                       }) &
            tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::parallel,
                                             [&](Chunk* c) {
                                                 // Settings shared by members of the chunk are written once.
                                                 detail::SettingsMemo memo;
                                                 c->text.clear();
                                                 for (std::size_t i = c->begin; i < c->end; ++i) {
                                                     if (i != 0) c->text.push_back(',');
                                                     ops[i].serialize(c->text);
                                                 }
                                                 c->crc = crc32(c->text);
                                                 return c;
                                             }) &
            tbb::make_filter<Chunk*, void>(tbb::filter_mode::serial_in_order, [&](Chunk* c) {
                out.append(std::string_view(c->text));
                crc = static_cast<std::uint32_t>(
                    ::crc32_combine(crc, c->crc, static_cast<z_off_t>(c->text.size())));
            }));
    out.append(std::string_view(frame.tail));
    return crc32(frame.tail, crc);
}

}  // namespace

void append_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op, std::string& scratch) {
    // The operation is written once, straight into `out`, and the line's head (which holds its
    // checksum) is put in front of it: a large batch is not copied from one growing buffer to another.
    const std::size_t op_at = out.size();
    const std::uint32_t crc = write_op(out, op);
    scratch.clear();
    fmt::format_to(std::back_inserter(scratch), "{}{}{}{}{}", kSeqPrefix, seq, kCrcKey, crc, kOpKey);
    // Room for the closing brace and the line feed that ends the line in the log: a full buffer
    // would be copied whole into a larger one for that last byte.
    constexpr std::size_t kLineEnd = 2;
    out.reserve(out.size() + scratch.size() + kLineEnd);
    out.insert(op_at, std::string_view(scratch));
    out.push_back('}');
}

std::size_t write_first_record(detail::LineBuffer& out, std::uint64_t seq, const Op& op) {
    // The operation is written after room for the longest head; the head is put right before it,
    // so that the operation's text, nearly all of a large line, is never moved.
    constexpr std::size_t kHeadRoom = kSeqPrefix.size() + std::numeric_limits<std::uint64_t>::digits10 + 1 +
                                      kCrcKey.size() + std::numeric_limits<std::uint32_t>::digits10 + 1 +
                                      kOpKey.size();
    out.assign(kHeadRoom, ' ');
    const std::uint32_t crc = write_op(out, op);
    std::array<char, kHeadRoom> head{};
    const auto end =
        fmt::format_to_n(head.data(), head.size(), "{}{}{}{}{}", kSeqPrefix, seq, kCrcKey, crc, kOpKey);
    const std::size_t begin = kHeadRoom - end.size;
    std::copy(head.data(), end.out, out.data() + begin);
    out.push_back('}');
    return begin;
}

std::string encode_record(std::uint64_t seq, const Op& op) {
    detail::LineBuffer out;
    std::string scratch;
    scratch.reserve(kOpTextReserve);
    append_record(out, seq, op, scratch);
    return std::string(out.view());
}

DecodedLine decode_line(std::string_view line) {
    DecodedLine bad;
    if (line.size() < kSeqPrefix.size() || line.substr(0, kSeqPrefix.size()) != kSeqPrefix) return bad;
    std::string_view rest = line.substr(kSeqPrefix.size());
    const std::size_t crc_at = rest.find(kCrcKey);
    if (crc_at == std::string_view::npos) return bad;
    const std::string_view seq_text = rest.substr(0, crc_at);
    rest.remove_prefix(crc_at + kCrcKey.size());
    const std::size_t op_at = rest.find(kOpKey);
    if (op_at == std::string_view::npos) return bad;
    const std::string_view crc_text = rest.substr(0, op_at);
    const std::string_view tail = rest.substr(op_at + kOpKey.size());
    if (tail.empty() || tail.back() != '}') return bad;
    const std::string_view op_text = tail.substr(0, tail.size() - 1);
    const auto seq = parse_unsigned(seq_text, std::numeric_limits<std::uint64_t>::max());
    const auto crc = parse_unsigned(crc_text, std::numeric_limits<std::uint32_t>::max());
    if (!seq || !crc) return bad;
    if (crc32(op_text) != *crc) return bad;
    auto op = Op::deserialize(op_text);
    if (!op) return DecodedLine{DecodedLine::Kind::Unknown, *seq, {}};
    return DecodedLine{DecodedLine::Kind::Record, *seq, std::move(*op)};
}

CatalogError io(const IoError& e) {
    return CatalogError::storage(e.message);
}

CatalogError newer(std::string_view detail) {
    return CatalogError::newer_version(
        fmt::format("{}; this version reads catalog format v{} and older", detail, kCatalogFormatVersion));
}

}  // namespace journal
}  // namespace vm::catalog
