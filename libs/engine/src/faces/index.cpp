/*
 * Holds face embeddings and the list of searched photos in memory, and saves each to a binary file
 * by appending new records, or by a whole rewrite while `file_ok` is false. `take_save` moves the
 * unsaved records to `saving_` and builds the write, the caller or the FileSaver's thread carries
 * it out, and `take_outcome` then drops those records or puts them back. An object has one write
 * under way at a time, so each `take_save` that yields a write needs its `take_outcome` before the
 * next. The change logs, with the epoch that `reset` raises, tell a reader what changed since it
 * last looked.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <engine/faces/index.hpp>
#include <engine/read_capped.hpp>

#include "faces/file_saver.hpp"

namespace vm::engine::faces {

namespace fs = std::filesystem;

namespace {

static_assert(std::endian::native == std::endian::little,
              "the face files are written as the memory holds them");

// Byte 5 holds the two-byte length of the model id and byte 7 its first character: after an id of
// 10 bytes the dimension is at 17 and the records start at 21.
constexpr std::size_t kIdLengthAt = 5;
constexpr std::size_t kIdAt = 7;
constexpr std::size_t kDimensionBytes = 4;
// How many faces ahead of the one stored `Index::store` has the memory of the next look-ups brought in.
constexpr std::size_t kPrefetchAhead = 8;

template <class T>
void put(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
T take(const char* at) {
    // Copied rather than read through a cast pointer, since a value in the file's bytes may not be
    // aligned for its type.
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

void put_rect(std::string& out, const QuantRect& q) {
    for (const std::int32_t v : q) put(out, v);
}

QuantRect take_rect(const char* at) {
    QuantRect q{};
    for (std::size_t i = 0; i < q.size(); ++i) q[i] = take<std::int32_t>(at + i * sizeof(std::int32_t));
    return q;
}

}  // namespace

std::int32_t quantise(double v) {
    // A NaN would pass through the clamp, and converting it to an integer is undefined.
    if (!std::isfinite(v)) return 0;
    const double scaled = std::clamp(v, -kQuantLimit, kQuantLimit) * kQuantScale;
    // Rounded half away from zero without a call: the scaled value is at most 10^7 in size, so its
    // truncation and the fraction left over are exact.
    const auto whole = static_cast<std::int32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    // A scaled 2.5 splits into 2 and 0.5 and gives 3; -2.5 splits into -2 and -0.5 and gives -3.
    if (fraction >= 0.5) return whole + 1;
    if (fraction <= -0.5) return whole - 1;
    return whole;
}

QuantRect quantise(const geom::Rect& rect) {
    return {quantise(rect.x0), quantise(rect.y0), quantise(rect.x1), quantise(rect.y1)};
}

geom::Rect dequantise(const QuantRect& q) {
    return {q[0] / kQuantScale, q[1] / kQuantScale, q[2] / kQuantScale, q[3] / kQuantScale};
}

// Rects of one photo that round to the same four integers give the same key and so count as one
// face.
FaceKey face_key(catalog::PhotoId photo, const geom::Rect& rect) {
    return FaceKey{photo, quantise(rect)};
}

std::string index_file_name(std::string_view model_id) {
    return fmt::format("face-embeddings-{}.bin", model_id);
}

// --- Index

Index::Index() = default;

Index::~Index() {
    (void)save();
}

// Saves first, while the path, model id and dimension still belong to the records held. Afterwards
// `file_ok` is true only if `load` finds a matching file, so the first write to a new path is a
// whole one with its header.
void Index::reset(std::string new_model_id, std::uint64_t new_dimension, std::optional<fs::path> new_path) {
    (void)save();
    model_id = std::move(new_model_id);
    dimension = new_dimension;
    path = std::move(new_path);
    entries.clear();
    unsaved.clear();
    failed.clear();
    changed_.clear();
    failed_logged_ = 0;
    // The logs start again from empty, so positions a reader kept in them mean nothing; the new
    // epoch tells it to start over.
    ++epoch_;
    file_ok = false;
    if (path) load();
}

std::string Index::header() const {
    std::string out(kMagic);
    put(out, kVersion);
    put(out, static_cast<std::uint16_t>(model_id.size()));
    out += model_id;
    put(out, static_cast<std::uint32_t>(dimension));
    return out;
}

// A file that cannot be read, or whose magic, version, model id or dimension differs, leaves the
// index empty and `file_ok` false, so the next write replaces it.
void Index::load() {
    auto bytes = read_capped(*path, kMaxFileBytes);
    if (!bytes) return;
    const std::string& data = *bytes;
    if (data.size() < kIdAt || std::string_view(data).substr(0, kMagic.size()) != kMagic ||
        static_cast<std::uint8_t>(data[kMagic.size()]) != kVersion) {
        return;
    }
    const std::size_t id_len = take<std::uint16_t>(data.data() + kIdLengthAt);
    // Checked before the id and dimension are read, because `id_len` comes from the file and could
    // reach past its end.
    if (data.size() < kIdAt + id_len + kDimensionBytes) return;
    if (std::string_view(data).substr(kIdAt, id_len) != model_id) return;
    const std::uint32_t d = take<std::uint32_t>(data.data() + kIdAt + id_len);
    if (d == 0 || d != dimension) return;

    const std::size_t record_bytes = kRecordHead + sizeof(float) * d;
    std::size_t at = kIdAt + id_len + kDimensionBytes;
    // A record area that is not whole records ends in a torn write: appending after it would shift
    // every later record, so such a file counts as not matching and is rewritten whole.
    file_ok = (data.size() - at) % record_bytes == 0;
    entries.reserve((data.size() - at) / record_bytes);
    // Whole records ahead of a torn tail are still taken. `at` never passes the end, so the
    // unsigned difference cannot wrap.
    for (; data.size() - at >= record_bytes; at += record_bytes) {
        const char* rec = data.data() + at;
        std::vector<float> values(d);
        std::memcpy(values.data(), rec + kRecordHead, sizeof(float) * d);
        // Only this record is skipped; the ones after it are still found, as all have the same
        // size.
        if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); })) continue;
        const FaceKey key{catalog::PhotoId(take<std::uint64_t>(rec)), take_rect(rec + sizeof(std::uint64_t))};
        // The photo id is at byte 0, the face's rect at 8 and the view's at 24, the order
        // `put_record` writes.
        const QuantRect view = take_rect(rec + sizeof(std::uint64_t) + sizeof(QuantRect));
        // A face stored again has a second record further on in the file, and the later one
        // replaces the earlier here.
        entries[key] = IndexEntry{std::make_shared<const std::vector<float>>(std::move(values)), view};
    }
}

void Index::insert_with_view(catalog::PhotoId photo, const geom::Rect& face, std::vector<float> embedding,
                             const geom::Rect& view_rect) {
    insert(face_key(photo, face),
           IndexEntry{std::make_shared<const std::vector<float>>(std::move(embedding)), quantise(view_rect)});
}

void Index::insert(const FaceKey& key, IndexEntry entry) {
    // The map and the unsaved record share one embedding through its handle. A face stored again
    // is saved and logged again, as its entry may differ.
    entries[key] = entry;
    unsaved.push_back(UnsavedRecord{key, std::move(entry)});
    changed_.push_back(key.photo);
}

std::pair<std::uint64_t, std::uint64_t> Index::store(std::vector<FaceMap::Item> faces) {
    std::uint64_t stored = 0;
    std::uint64_t failed_now = 0;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (i + kPrefetchAhead < faces.size()) {
            // The embedding's shared count was last written by the thread that made it.
            const FaceMap::Item& ahead = faces[i + kPrefetchAhead];
            entries.prefetch(ahead.key);
            if (ahead.entry.embedding) __builtin_prefetch(ahead.entry.embedding.get(), 1);
        }
        FaceMap::Item& face = faces[i];
        // Records carry no length of their own, so an embedding of another size would shift every
        // record after it in the file. Such a face, or one without an embedding, counts as failed
        // instead.
        if (face.entry.embedding && face.entry.embedding->size() == dimension) {
            insert(face.key, std::move(face.entry));
            ++stored;
        } else {
            fail(face.key);
            ++failed_now;
        }
    }
    return {stored, failed_now};
}

Embedding Index::get(catalog::PhotoId photo, const geom::Rect& face) const {
    const IndexEntry* entry = entries.find(face_key(photo, face));
    return entry == nullptr ? nullptr : entry->embedding;
}

std::optional<geom::Rect> Index::view(catalog::PhotoId photo, const geom::Rect& face) const {
    const IndexEntry* entry = entries.find(face_key(photo, face));
    if (entry == nullptr) return std::nullopt;
    return dequantise(entry->view);
}

void Index::fail(catalog::PhotoId photo, const geom::Rect& face) {
    fail(face_key(photo, face));
}

void Index::fail(const FaceKey& key) {
    // Only a first failure is logged and counted, so `failed_logged_` rises in step with the set
    // as long as faces are added here. PendingList compares the two to notice a set changed in
    // another way.
    if (failed.insert(key).second) {
        changed_.push_back(key.photo);
        ++failed_logged_;
    }
}

bool Index::needs(catalog::PhotoId photo, const geom::Rect& face) const {
    const FaceKey key = face_key(photo, face);
    return !entries.contains(key) && (failed.empty() || !failed.contains(key));
}

namespace {

std::size_t record_bytes(const IndexEntry& entry) {
    return Index::kRecordHead + sizeof(float) * (entry.embedding ? entry.embedding->size() : 0);
}

void put_record(std::string& out, const FaceKey& key, const IndexEntry& entry) {
    put(out, key.photo.value);
    put_rect(out, key.rect);
    put_rect(out, entry.view);
    if (entry.embedding && !entry.embedding->empty())
        out.append(reinterpret_cast<const char*>(entry.embedding->data()),
                   sizeof(float) * entry.embedding->size());
}

}  // namespace

std::string Index::record(const FaceKey& key, const IndexEntry& entry) {
    std::string out;
    out.reserve(record_bytes(entry));
    put_record(out, key, entry);
    return out;
}

std::optional<FileWrite> Index::take_save() {
    if (!path) {
        // With no file to go to, the records are dropped so that they do not pile up; `entries`
        // still has them.
        unsaved.clear();
        return std::nullopt;
    }
    if (unsaved.empty()) return std::nullopt;
    FileWrite write{*path, {}, !file_ok, {}, hold};
    // For a whole rewrite too, only the unsaved records are kept back: if it fails, `file_ok` is
    // still false and the next write takes all the entries again.
    saving_ = std::make_shared<const std::vector<UnsavedRecord>>(std::exchange(unsaved, {}));
    saving_whole_ = write.whole;
    // The records are turned into bytes by the thread that writes them: their embeddings are never
    // changed once made, and the index keeps its own handles.
    std::shared_ptr<const std::vector<UnsavedRecord>> records = saving_;
    if (write.whole) {
        write.bytes = header();
        // A copy made on the calling thread, because `entries` may change while another thread
        // writes.
        std::vector<UnsavedRecord> all;
        all.reserve(entries.size());
        for (const auto& [key, entry] : entries) all.push_back(UnsavedRecord{key, entry});
        records = std::make_shared<const std::vector<UnsavedRecord>>(std::move(all));
    }
    write.fill = [records = std::move(records)](std::string& out) {
        // Counts from the bytes already there, the header in a whole write, so that one
        // reservation covers everything.
        std::size_t size = out.size();
        for (const UnsavedRecord& r : *records) size += record_bytes(r.entry);
        out.reserve(size);
        for (const UnsavedRecord& r : *records) put_record(out, r.key, r.entry);
    };
    return write;
}

base::expected<void, std::string> Index::take_outcome(const FileWritten& written) {
    const auto records = std::exchange(saving_, nullptr);
    if (written.ok) {
        if (saving_whole_) file_ok = true;
        return {};
    }
    // A part of a record may have reached the file: only a whole rewrite puts it right.
    if (written.torn) file_ok = false;
    // Put ahead of records added during the write, so that a face in both has its newer record
    // later in the file, where `load` lets it win.
    if (records) unsaved.insert(unsaved.begin(), records->begin(), records->end());
    return base::unexpected(written.error);
}

base::expected<void, std::string> Index::end_background_save() {
    if (!saver_ || !saver_->busy()) return {};
    // Waits for a write still going. `finish` is empty only when not busy, which the check above
    // rules out.
    return take_outcome(*saver_->finish());
}

base::expected<void, std::string> Index::save() {
    (void)end_background_save();  // its records are unsaved again when it failed, and go now
    auto write = take_save();
    if (!write) return {};
    return take_outcome(write_now(std::move(*write)));
}

// Does not wait for the disk while the saver has its thread: if a write is still going, newer
// records stay in `unsaved` for a later call. The result is that of the write before; the one
// started here reports through a later call.
base::expected<void, std::string> Index::save_in_background() {
    if (saver_ && saver_->busy() && !saver_->ready()) return {};
    // Must come before `take_save`: a failed write puts its records back and may clear `file_ok`,
    // and both decide what the next write holds. It also ends the saver's busy state, which
    // `start` requires.
    auto last = end_background_save();
    if (auto write = take_save()) {
        if (!saver_) saver_ = std::make_unique<FileSaver>();
        saver_->start(std::move(*write));
    }
    return last;
}

// False once the write has ended, even if its outcome has not been collected yet.
bool Index::saving() const {
    return saver_ && saver_->busy() && !saver_->ready();
}

base::expected<void, std::string> Index::collect_save() {
    // Goes on only when the outcome is already there, so collecting it does not wait for a write.
    if (!saver_ || !saver_->ready()) return {};
    return end_background_save();
}

// --- Scanned

Scanned::Scanned() = default;

Scanned::~Scanned() {
    (void)save();
}

std::string Scanned::header() {
    std::string out(kMagic);
    put(out, kVersion);
    put(out, static_cast<std::uint16_t>(kDetectorId.size()));
    out += kDetectorId;
    return out;
}

// Saves to the old path before it is replaced, as `Index::reset` does.
void Scanned::reset(std::optional<fs::path> new_path) {
    (void)save();
    photos.clear();
    unsaved.clear();
    added_.clear();
    ++epoch_;
    file_ok = false;
    path = std::move(new_path);
    if (path) load();
}

void Scanned::load() {
    auto bytes = read_capped(*path, kMaxFileBytes);
    if (!bytes) return;
    const std::string& data = *bytes;
    // The header includes the detector's id, so a list made with another id is not read and the
    // next write replaces it.
    if (data.size() < kHeaderBytes || std::string_view(data).substr(0, kHeaderBytes) != header()) return;
    // As for the index, a torn last id makes the file one to rewrite whole.
    file_ok = (data.size() - kHeaderBytes) % sizeof(std::uint64_t) == 0;
    // With 20 bytes after the header, 20 % 8 leaves 4: two ids are read here and the file is
    // marked for a whole rewrite.
    for (std::size_t at = kHeaderBytes; data.size() - at >= sizeof(std::uint64_t);
         at += sizeof(std::uint64_t)) {
        photos.insert(catalog::PhotoId(take<std::uint64_t>(data.data() + at)));
    }
}

void Scanned::insert(catalog::PhotoId photo) {
    // An id already held is neither written nor logged again, so appending does not repeat ids.
    if (photos.insert(photo).second) {
        unsaved.push_back(photo);
        added_.push_back(photo);
    }
}

std::optional<FileWrite> Scanned::take_save() {
    if (!path) {
        unsaved.clear();
        return std::nullopt;
    }
    if (unsaved.empty()) return std::nullopt;
    FileWrite write{*path, {}, !file_ok, {}, hold};
    // The bytes are built here, not through `fill`, so the writing thread never reads `photos` or
    // `unsaved`. `photos` already includes the unsaved ids, since `insert` adds to both.
    if (write.whole) {
        write.bytes = header();
        for (const catalog::PhotoId id : photos) put(write.bytes, id.value);
    } else {
        for (const catalog::PhotoId id : unsaved) put(write.bytes, id.value);
    }
    // Emptied only after the bytes are made from it; the ids wait in `saving_` in case the write
    // fails.
    saving_ = std::exchange(unsaved, {});
    saving_whole_ = write.whole;
    return write;
}

base::expected<void, std::string> Scanned::take_outcome(const FileWritten& written) {
    if (written.ok) {
        if (saving_whole_) file_ok = true;
        saving_.clear();
        return {};
    }
    // After a torn append the ids go back and the next write is whole, so the partial id does not
    // stay in the file.
    if (written.torn) file_ok = false;
    unsaved.insert(unsaved.begin(), saving_.begin(), saving_.end());
    saving_.clear();
    return base::unexpected(written.error);
}

base::expected<void, std::string> Scanned::end_background_save() {
    if (!saver_ || !saver_->busy()) return {};
    return take_outcome(*saver_->finish());
}

base::expected<void, std::string> Scanned::save() {
    (void)end_background_save();
    auto write = take_save();
    if (!write) return {};
    return take_outcome(write_now(std::move(*write)));
}

base::expected<void, std::string> Scanned::save_in_background() {
    if (saver_ && saver_->busy() && !saver_->ready()) return {};
    // As in the index, the last outcome is settled first, since it can change both `unsaved` and
    // `file_ok`.
    auto last = end_background_save();
    if (auto write = take_save()) {
        if (!saver_) saver_ = std::make_unique<FileSaver>();
        saver_->start(std::move(*write));
    }
    return last;
}

}  // namespace vm::engine::faces
