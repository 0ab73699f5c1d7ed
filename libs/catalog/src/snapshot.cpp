// The snapshot file: one JSON line {"format":"velmora-catalog","version":3,"seq":N,"catalog":{...}}.
#include "snapshot.hpp"

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>

#include <array>
#include <atomic>
#include <catalog/journal.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <json/schema.hpp>
#include <json/writer.hpp>

#include "object_end.hpp"
#include "photo_map_scan.hpp"
#include "record_arena.hpp"
#include "settings_memo.hpp"
#include "shared_settings.hpp"

namespace vm::catalog::snapshot {

constexpr auto json_schema(std::type_identity<Header>) {
    using namespace vm::json;
    return record<Header>("SnapHeader", field<&Header::format>("format").required(),
                          field<&Header::version>("version").required());
}

namespace {

using json::fail;
using json::Lexer;
using json::Status;

// The catalog body's keys in their written order; the first four are required.
constexpr std::string_view kBodyKeys[8] = {"photos", "albums",     "next_photo",  "next_album",
                                           "stacks", "next_stack", "label_names", "browsed"};
constexpr int kRequiredBodyKeys = 4;
constexpr std::size_t kPhotosPerTask = 64;

int body_index(std::string_view key) {
    for (int i = 0; i < 8; ++i)
        if (kBodyKeys[i] == key) return i;
    return -1;
}

// Reads the value of the member whose key the lexer has just read, the first time that key comes; a
// repeated key is an error at the key.
template <class Read>
Status read_once(Lexer& lx, std::string_view key, bool& seen, Read&& read) {
    if (seen) return fail(lx.error_after_key(json::duplicate_field(key)));
    seen = true;
    return read();
}

// One member of the body, read from the lexer's position.
Status read_body_member(Lexer& lx, int index, Catalog& out) {
    auto take = [&](auto result, auto& into) -> Status {
        if (!result) return fail(std::move(result).error());
        into = std::move(*result);
        return {};
    };
    switch (index) {
        case 0:
            return take(read_photo_map(lx), out.photos);
        case 1:
            return take(read_album_map(lx), out.albums);
        case 2:
            return json::read(lx, out.next_photo);
        case 3:
            return json::read(lx, out.next_album);
        case 4:
            return take(read_stack_map(lx), out.stacks);
        case 5:
            return json::read(lx, out.next_stack);
        case 6:
            return take(read_label_names(lx), out.label_names);
        default:
            return json::read(lx, out.browsed);
    }
}

}  // namespace

json::Result<Header> read_header_record(std::string_view text) {
    return json::from_text<Header>(text);
}

json::Result<File> read_sequential(std::string_view text) {
    detail::SharedSettings settings;
    const detail::SharedSettings::Use use(settings);
    Lexer lx(text);
    File f;
    if (lx.peek() != json::Peek::Object) return fail(lx.invalid_type("struct SnapFile"));
    if (auto st = lx.enter_object(); !st) return fail(std::move(st).error());
    bool seen_seq = false, seen_catalog = false;
    std::string_view key;
    for (;;) {
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        if (key == "seq") {
            if (auto st = read_once(lx, key, seen_seq, [&] { return json::read(lx, f.seq); }); !st)
                return fail(std::move(st).error());
        } else if (key == "catalog") {
            if (auto st = read_once(lx, key, seen_catalog, [&] { return read_body(lx, f.catalog); }); !st)
                return fail(std::move(st).error());
        } else if (auto st = lx.skip_value(); !st) {
            return fail(std::move(st).error());
        }
    }
    if (!seen_seq) return fail(lx.error_before_close(json::missing_field("seq")));
    if (!seen_catalog) return fail(lx.error_before_close(json::missing_field("catalog")));
    if (auto st = lx.finish(); !st) return fail(std::move(st).error());
    return f;
}

Status read_body(Lexer& lx, Catalog& out) {
    if (lx.peek() != json::Peek::Object) return fail(lx.invalid_type("struct Catalog"));
    if (auto st = lx.enter_object(); !st) return st;
    out = Catalog{};
    bool seen[8] = {};
    std::string_view key;
    for (;;) {
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        const int i = body_index(key);
        if (i < 0) {
            if (auto st = lx.skip_value(); !st) return st;
            continue;
        }
        if (auto st = read_once(lx, key, seen[i], [&] { return read_body_member(lx, i, out); }); !st)
            return st;
    }
    for (int i = 0; i < kRequiredBodyKeys; ++i)
        if (!seen[i]) return fail(lx.error_before_close(json::missing_field(kBodyKeys[i])));
    return {};
}

// Photo records being read on the pool: one chunk per task, in file order.
struct Reader::Pipeline {
    struct Chunk {
        std::vector<PhotoAt> at;
        std::vector<std::shared_ptr<const Photo>> photos;
        bool bad = false;
    };
    tbb::task_group group;
    std::deque<Chunk> chunks;  // addresses stay put while tasks fill them
};

Reader::Reader(std::string_view text, Parallel parallel, std::size_t slice)
    : text_(text), parallel_(parallel), slice_(slice) {}

Reader::~Reader() {
    if (pipeline_) pipeline_->group.wait();
    if (arena_) arena_->release();
}

// Hands the photo records noted since the last call to the pool: a full chunk, or what is left.
void Reader::dispatch(bool last) {
    if (parallel_ == Parallel::No) return;
    while (photos_.size() - dispatched_ >= kPhotosPerTask || (last && photos_.size() > dispatched_)) {
        if (!pipeline_) pipeline_ = std::make_unique<Pipeline>();
        const std::size_t n = std::min(kPhotosPerTask, photos_.size() - dispatched_);
        auto& chunk = pipeline_->chunks.emplace_back();
        chunk.at.assign(photos_.begin() + static_cast<std::ptrdiff_t>(dispatched_),
                        photos_.begin() + static_cast<std::ptrdiff_t>(dispatched_ + n));
        dispatched_ += n;
        if (!arena_) arena_ = detail::RecordArena::make();
        pipeline_->group.run([&chunk, &settings = settings_, arena = arena_, text = text_] {
            const detail::SharedSettings::Use use(settings, arena);
            chunk.photos.reserve(chunk.at.size());
            for (const PhotoAt& p : chunk.at) {
                Lexer lx(text.substr(p.begin, p.end - p.begin));
                auto photo = read_photo(lx);
                if (!photo || lx.offset() != p.end - p.begin) {
                    chunk.bad = true;
                    return;
                }
                chunk.photos.push_back(arena->make_shared<Photo>(std::move(*photo)));
            }
        });
    }
}

void Reader::drop_pipeline() {
    if (pipeline_) pipeline_->group.wait();
    pipeline_.reset();
    dispatched_ = 0;
    photos_.clear();
    built_.clear();
}

json::Result<Header> Reader::header() {
    drop_pipeline();
    if (parallel_ == Parallel::Yes) {
        json::Result<Header> quick;
        if (quick_header(quick)) return quick;
        drop_pipeline();
    }
    photos_scanned_ = false;
    return header_over(text_);
}

json::Result<Header> Reader::header_over(std::string_view text) {
    base_ = text;
    ranges_ok_ = false;
    seq_ = {};
    for (auto& r : body_) r = {};
    Lexer lx(text);
    if (lx.peek() != json::Peek::Object) return read_header_record(text);
    if (auto st = lx.enter_object(); !st) return fail(std::move(st).error());
    Header h;
    bool seen_format = false, seen_version = false, seen_catalog = false, quick = true;
    std::string_view key;
    for (;;) {
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        if (key == "format") {
            if (auto st = read_once(lx, key, seen_format, [&] { return json::read(lx, h.format); }); !st)
                return fail(std::move(st).error());
        } else if (key == "version") {
            if (auto st = read_once(lx, key, seen_version, [&] { return json::read(lx, h.version); }); !st)
                return fail(std::move(st).error());
        } else if (key == "seq") {
            if (seq_.seen) quick = false;
            const std::size_t begin = lx.offset();
            if (auto st = lx.skip_value(); !st) return fail(std::move(st).error());
            if (!seq_.seen) seq_ = Range{begin, lx.offset(), true};
        } else if (key == "catalog" && !seen_catalog) {
            seen_catalog = true;
            if (auto st = scan_catalog(lx); !st) return fail(std::move(st).error());
        } else if (key == "catalog") {
            quick = false;
            if (auto st = lx.skip_value(); !st) return fail(std::move(st).error());
        } else if (auto st = lx.skip_value(); !st) {
            return fail(std::move(st).error());
        }
    }
    if (!seen_format) return fail(lx.error_before_close(json::missing_field("format")));
    if (!seen_version) return fail(lx.error_before_close(json::missing_field("version")));
    if (auto st = lx.finish(); !st) return fail(std::move(st).error());
    bool required = seq_.seen && seen_catalog;
    for (int i = 0; i < kRequiredBodyKeys; ++i) required = required && body_[i].seen;
    ranges_ok_ = ranges_ok_ && quick && required;
    return h;
}

// Cuts the photo map that starts with the brace at `begin` into records (photo_map_scan.hpp), read
// on the pool slice by slice as the scan goes and put into the photo map in order as they are read.
bool Reader::scan_photo_map(std::size_t begin, std::size_t& end) {
    if (!arena_) arena_ = detail::RecordArena::make();
    built_.clear();
    auto hint = built_.end();
    SliceWork work;
    work.read = [&settings = settings_, arena = arena_, text = text_](std::span<const PhotoAt> records,
                                                                      SliceRead& out) {
        const detail::SharedSettings::Use use(settings, arena);
        out.photos.reserve(records.size());
        for (const PhotoAt& p : records) {
            Lexer lx(text.substr(p.begin, p.end - p.begin));
            auto photo = read_photo(lx);
            if (!photo || lx.offset() != p.end - p.begin) {
                out.bad = true;
                return;
            }
            out.photos.push_back(arena->make_shared<Photo>(std::move(*photo)));
        }
    };
    work.take = [&](std::span<const PhotoAt> records, SliceRead& read) {
        if (read.bad) return false;
        for (std::size_t k = 0; k < records.size(); ++k)
            hint =
                std::next(built_.insert_or_assign(hint, PhotoId{records[k].id}, std::move(read.photos[k])));
        return true;
    };
    work.behind = behind_;
    return snapshot::scan_photo_map(text_, begin, photos_, end, slice_, &work);
}

// The quick road: the lexer reads up to the photo map, the quick scan cuts the map into records for
// the pool, and the lexer checks the rest of the text with an empty map in its place. False when
// the plain road must answer.
bool Reader::quick_header(json::Result<Header>& out) {
    Lexer lx(text_);
    if (lx.peek() != json::Peek::Object || !lx.enter_object()) return false;
    std::string_view key;
    std::size_t begin = 0;
    for (;;) {
        auto more = lx.next_member(key);
        if (!more || !*more) return false;
        if (key != "catalog") {
            if (!lx.skip_value()) return false;
            continue;
        }
        if (lx.peek() != json::Peek::Object || !lx.enter_object()) return false;
        auto first = lx.next_member(key);
        if (!first || !*first || key != "photos" || lx.peek() != json::Peek::Object) return false;
        begin = lx.offset();
        break;
    }
    std::size_t end = 0;
    if (!scan_photo_map(begin, end)) return false;
    masked_.reserve(text_.size() - (end - begin) + 2);
    masked_.assign(text_.substr(0, begin));
    masked_ += "{}";
    masked_.append(text_.substr(end));
    photos_scanned_ = true;
    // The photo records were checked by reading them: any that did not read sent the whole text
    // through the plain road, whose header pass reports a syntax error wherever it lies.
    out = header_over(masked_);
    return out && ranges_ok_;
}

// Notes where the catalog's members and each photo record lie, checking their syntax only.
Status Reader::scan_catalog(Lexer& lx) {
    if (lx.peek() != json::Peek::Object) return lx.skip_value();
    if (auto st = lx.enter_object(); !st) return st;
    bool ok = true;
    std::string_view key;
    for (;;) {
        auto more = lx.next_member(key);
        if (!more) return fail(std::move(more).error());
        if (!*more) break;
        const int i = body_index(key);
        if (i >= 0 && body_[i].seen) ok = false;
        if (i == 0 && !body_[0].seen && lx.peek() == json::Peek::Object) {
            body_[0].seen = true;
            if (photos_scanned_) {  // the empty map standing in for the photo map cut by the quick scan
                if (auto st = lx.skip_value(); !st) return st;
                continue;
            }
            if (auto st = lx.enter_object(); !st) return st;
            std::string_view pk;
            for (;;) {
                auto m = lx.next_member(pk);
                if (!m) return fail(std::move(m).error());
                if (!*m) break;
                const auto id = plain_id(pk, base_);
                if (!id) ok = false;
                const std::size_t begin = lx.offset();
                if (auto st = lx.skip_value(); !st) return st;
                photos_.push_back(PhotoAt{id.value_or(0), begin, lx.offset()});
                if (ok) dispatch(false);
            }
            if (ok) dispatch(true);
            continue;
        }
        if (i == 0 && !body_[0].seen) ok = false;  // photos that are not an object: the full read says why
        const std::size_t begin = lx.offset();
        if (auto st = lx.skip_value(); !st) return st;
        if (i >= 0 && !body_[i].seen) body_[i] = Range{begin, lx.offset(), true};
    }
    ranges_ok_ = ok;
    return {};
}

json::Result<File> Reader::file() {
    if (ranges_ok_) {
        if (auto quick = file_from_ranges()) return quick;
    }
    return read_sequential(text_);
}

// The file read from the ranges the header pass noted; an error here only means that the
// sequential read must tell what is wrong, with its positions.
json::Result<File> Reader::file_from_ranges() {
    File f;
    auto sub = [&](const Range& r) { return Lexer(base_.substr(r.begin, r.end - r.begin)); };
    {
        Lexer lx = sub(seq_);
        if (auto st = json::read(lx, f.seq); !st) return fail(std::move(st).error());
    }
    for (int i = 1; i < 8; ++i) {
        if (!body_[i].seen) continue;
        Lexer lx = sub(body_[i]);
        if (auto st = read_body_member(lx, i, f.catalog); !st) return fail(std::move(st).error());
    }
    auto& photos = f.catalog.photos;
    auto hint = photos.end();
    if (parallel_ == Parallel::No) {
        const detail::SharedSettings::Use use(settings_);
        for (const PhotoAt& p : photos_) {
            Lexer lx(text_.substr(p.begin, p.end - p.begin));
            auto photo = read_photo(lx);
            if (!photo) return fail(std::move(photo).error());
            hint = std::next(
                photos.insert_or_assign(hint, PhotoId{p.id}, std::make_shared<Photo>(std::move(*photo))));
        }
        return f;
    }
    if (photos_scanned_) {
        photos = std::move(built_);
        return f;
    }
    if (!pipeline_) return f;  // no photos
    pipeline_->group.wait();
    for (auto& chunk : pipeline_->chunks)
        if (chunk.bad) return fail(std::string("photo record"));
    for (auto& chunk : pipeline_->chunks)
        for (std::size_t k = 0; k < chunk.at.size(); ++k)
            hint =
                std::next(photos.insert_or_assign(hint, PhotoId{chunk.at[k].id}, std::move(chunk.photos[k])));
    pipeline_.reset();
    return f;
}

}  // namespace vm::catalog::snapshot

namespace vm::catalog::journal {
namespace {

std::string header_text(std::uint64_t seq) {
    return fmt::format("{{\"format\":\"{}\",\"version\":{},\"seq\":{},\"catalog\":", kCatalogFormat,
                       kCatalogFormatVersion, seq);
}

// Photo records serialised a chunk at a time on the data-parallel pool into buffers that are
// written out in identifier order as soon as each chunk is done: writing one chunk overlaps
// serialising the next ones. At most kSnapshotLiveChunks chunks are on the way at once, each in a buffer
// of a ring that is reused for every kSnapshotLiveChunks-th chunk (a chunk's slot is free again once the
// chunk kSnapshotLiveChunks before it has been written, since chunks are written in order).
constexpr std::size_t kPhotosPerChunk = 256;
constexpr std::size_t kSnapshotLiveChunks = 32;

// The members of the photo map (the text between its braces) for `count` records, where
// `entry(i)` gives the i-th identifier and record in identifier order.
// `written(begin, end)` is told, possibly on a pool thread, when the records of that range have
// been serialised and are no longer read.
template <class Entry, class Written>
void write_photo_members(json::StreamSink& sink, std::size_t count, const Entry& entry,
                         const Written& written) {
    auto serialise = [&](std::size_t begin, std::size_t end, json::TokenWriter& w) {
        {
            // Settings shared by records of the range (the defaults most photos hold) are encoded
            // once and copied; the records, and so their settings, stay alive until written() is told.
            detail::SettingsMemo memo;
            char digits[json::kNumberBuffer];
            for (std::size_t i = begin; i < end; ++i) {
                const auto& [id, photo] = entry(i);
                w.key(std::string_view(digits,
                                       static_cast<std::size_t>(json::format_u64(id, digits) - digits)));
                write(w, photo);
            }
            w.flush();
        }
        written(begin, end);
    };
    if (count <= kPhotosPerChunk) {
        json::TokenWriter w(sink);
        serialise(0, count, w);
        return;
    }
    struct Chunk {
        std::size_t begin = 0;
        std::size_t end = 0;
        std::string text;
    };
    std::array<Chunk, kSnapshotLiveChunks> ring;
    const std::size_t chunks = (count + kPhotosPerChunk - 1) / kPhotosPerChunk;
    std::size_t next = 0;
    std::atomic<bool> failed{false};  // the sink refused a write: no further chunk is started
    tbb::parallel_pipeline(
        kSnapshotLiveChunks,
        tbb::make_filter<void, Chunk*>(tbb::filter_mode::serial_in_order,
                                       [&](tbb::flow_control& fc) -> Chunk* {
                                           if (next == chunks || failed.load(std::memory_order_relaxed)) {
                                               fc.stop();
                                               return nullptr;
                                           }
                                           Chunk* c = &ring[next % kSnapshotLiveChunks];
                                           c->begin = next * kPhotosPerChunk;
                                           c->end = std::min(count, c->begin + kPhotosPerChunk);
                                           ++next;
                                           return c;
                                       }) &
            tbb::make_filter<Chunk*, Chunk*>(tbb::filter_mode::parallel,
                                             [&](Chunk* c) {
                                                 c->text.clear();
                                                 json::BufferSink buffer(c->text);
                                                 json::TokenWriter w(buffer);
                                                 serialise(c->begin, c->end, w);
                                                 return c;
                                             }) &
            tbb::make_filter<Chunk*, void>(tbb::filter_mode::serial_in_order, [&](Chunk* c) {
                if (c->begin != 0) sink.put(',');
                sink.write(c->text.data(), c->text.size());
                if (!sink.status()) failed.store(true, std::memory_order_relaxed);
            }));
}

// The snapshot body with its photo map written by write_photo_members; `rest` supplies the members
// after the photo map.
template <class Entry, class Written>
void write_body_with_photos(json::TokenWriter& w, json::StreamSink& sink, std::size_t count,
                            const Entry& entry, const Written& written, const Catalog& rest) {
    w.begin_object();
    w.plain_key("photos");
    w.begin_object();
    w.flush();
    write_photo_members(sink, count, entry, written);
    w.end_object();
    rest.write_body_after_photos(w);
}

}  // namespace

namespace {

// The snapshot line through a 1 MiB buffer: the header, what `body` writes, the closing brace.
template <class Body>
IoResult<double> stream_snapshot(OutStream& out, std::uint64_t seq, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<IoError> failure;
    json::StreamSink sink([&](std::string_view bytes) -> json::Status {
        if (auto st = out.write(bytes); !st) {
            failure = std::move(st).error();
            return json::fail(std::string("write failed"));
        }
        return {};
    });
    {
        const std::string head = header_text(seq);
        sink.write(head.data(), head.size());
        json::Writer<json::StreamSink> w(sink);
        body(w, sink);
    }
    sink.write("}\n", 2);
    auto st = sink.flush();
    if (failure) return io_fail(std::move(*failure));
    if (!st) return io_fail(IoError::make(IoErrorKind::Other, st.error().message));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

IoResult<double> write_snapshot(OutStream& out, std::uint64_t seq, const Catalog& catalog) {
    std::vector<const Photo*> records;
    records.reserve(catalog.photos.size());
    std::vector<std::uint64_t> ids;
    ids.reserve(catalog.photos.size());
    for (const auto& [id, photo] : catalog.photos) {
        ids.push_back(id.value);
        records.push_back(photo.get());
    }
    return stream_snapshot(out, seq, [&](json::TokenWriter& w, json::StreamSink& sink) {
        write_body_with_photos(
            w, sink, records.size(),
            [&](std::size_t i) { return std::pair<std::uint64_t, const Photo&>(ids[i], *records[i]); },
            [](std::size_t, std::size_t) {}, catalog);
    });
}

std::string snapshot_text(std::uint64_t seq, const Catalog& catalog) {
    std::string out = header_text(seq);
    out += catalog.to_snapshot();
    out += "}\n";
    return out;
}

}  // namespace vm::catalog::journal

namespace vm::catalog::snapshot {

namespace {

// The photo map is walked as this many runs of identifiers side by side: each step of a tree walk
// waits for a node from memory, and the steps of independent runs overlap those waits.
constexpr std::size_t kWalkLanes = 8;
// How many handles ahead of the copy the record's use counts are fetched into the cache.
constexpr std::size_t kCountFetchAhead = 16;
// Where a make_shared block keeps the use counts: in the bytes just before the record.
constexpr std::uintptr_t kCountsBeforeRecord = 8;

using PhotoEntry = PhotoMap::value_type;
using PhotoRuns = std::array<std::vector<const PhotoEntry*>, kWalkLanes>;

// The map's entries in identifier order, cut into runs of roughly equal identifier spans; the runs
// are read side by side and their concatenation is the map's order.
PhotoRuns photo_runs(const PhotoMap& photos) {
    PhotoRuns runs;
    if (photos.empty()) return runs;
    const std::uint64_t lo = photos.begin()->first.value;
    const std::uint64_t span = std::prev(photos.end())->first.value - lo;
    const std::uint64_t step = span / kWalkLanes + 1;  // step * k cannot wrap; lo + offset <= lo + span
    std::array<PhotoMap::const_iterator, kWalkLanes> at;
    std::array<PhotoMap::const_iterator, kWalkLanes> stop;
    at[0] = photos.begin();
    for (std::size_t k = 1; k < kWalkLanes; ++k) {
        const std::uint64_t offset = step * k;
        at[k] = offset > span ? photos.end() : photos.lower_bound(PhotoId{lo + offset});
        stop[k - 1] = at[k];
    }
    stop[kWalkLanes - 1] = photos.end();
    for (std::size_t k = 0; k < kWalkLanes; ++k)
        runs[k].reserve(static_cast<std::size_t>(photos.size() / kWalkLanes + 1));
    for (bool more = true; more;) {
        more = false;
        for (std::size_t k = 0; k < kWalkLanes; ++k) {
            if (at[k] == stop[k]) continue;
            runs[k].push_back(&*at[k]);
            ++at[k];
            more = true;
        }
    }
    return runs;
}

// Brings the use counts of a record made by make_shared into the cache ahead of the copy that
// raises them. Only a hint: a prefetch never faults, whatever the address.
void fetch_counts(const Photo* record) {
    const auto at = reinterpret_cast<std::uintptr_t>(record) - kCountsBeforeRecord;
    __builtin_prefetch(reinterpret_cast<const void*>(at), 1, 3);
}

}  // namespace

CatalogCopy CatalogCopy::of(const Catalog& catalog) {
    CatalogCopy c;
    c.photos.reserve(catalog.photos.size());
    // Copying a handle raises its record's use count, a locked write that waits for the count's
    // cache line; the walk goes first, and the counts are fetched a few handles ahead of the copy.
    for (const auto& run : photo_runs(catalog.photos)) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (i + kCountFetchAhead < run.size()) fetch_counts(run[i + kCountFetchAhead]->second.get());
            c.photos.emplace_back(run[i]->first, run[i]->second);
        }
    }
    c.rest.albums = catalog.albums;
    c.rest.next_photo = catalog.next_photo;
    c.rest.next_album = catalog.next_album;
    c.rest.stacks = catalog.stacks;
    c.rest.next_stack = catalog.next_stack;
    c.rest.label_names = catalog.label_names;
    c.rest.browsed = catalog.browsed;
    return c;
}

IoResult<double> write_snapshot(OutStream& out, std::uint64_t seq, CatalogCopy&& copy) {
    return journal::stream_snapshot(out, seq, [&](json::TokenWriter& w, json::StreamSink& sink) {
        journal::write_body_with_photos(
            w, sink, copy.photos.size(),
            [&](std::size_t i) {
                const auto& [id, photo] = copy.photos[i];
                return std::pair<std::uint64_t, const Photo&>(id.value, *photo);
            },
            // Ranges are disjoint, so pool threads let go of different handles.
            [&](std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) copy.photos[i].second.reset();
            },
            copy.rest);
    });
}

}  // namespace vm::catalog::snapshot
