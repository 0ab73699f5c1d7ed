#pragma once
// The two face caches kept in a library's folder: the face index ("face-embeddings-{model}.bin", one
// embedding per face of a photo, for one recognition model) and the searched-photos list
// ("face-scanned.bin"). Both only spare work: a missing, foreign or damaged file is ignored and
// rewritten whole at the next save that has something to write. Both belong to the UI thread.

#include <array>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <geom/types.hpp>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vm::engine::faces {

class FileSaver;
struct FileWrite;
struct FileWritten;

// A rectangle quantised to 1/10,000 of the photo: x0, y0, x1, y1.
using QuantRect = std::array<std::int32_t, 4>;

inline constexpr double kQuantScale = 10'000.0;
inline constexpr double kQuantLimit = 1'000.0;

// One coordinate: not finite → 0, else clamped to ±1000, scaled and rounded half away from zero.
std::int32_t quantise(double v);
QuantRect quantise(const geom::Rect& rect);
geom::Rect dequantise(const QuantRect& q);

// A face: its photo and its quantised rectangle.
struct FaceKey {
    catalog::PhotoId photo;
    QuantRect rect{};
    friend bool operator==(const FaceKey&, const FaceKey&) = default;
};
FaceKey face_key(catalog::PhotoId photo, const geom::Rect& rect);

struct FaceKeyHash {
    std::size_t operator()(const FaceKey& key) const noexcept;
};

// Embeddings are shared and never changed once made.
using Embedding = std::shared_ptr<const std::vector<float>>;

struct IndexEntry {
    Embedding embedding;
    QuantRect view{};
};

// The faces of an index and their entries, in shards chosen by the key's hash: the map grows one shard
// at a time, so that an insertion rehashes a sixty-fourth of the faces at most, never all of them.
class FaceMap {
  public:
    static constexpr std::size_t kShards = 64;
    using Shard = std::unordered_map<FaceKey, IndexEntry, FaceKeyHash>;
    using value_type = Shard::value_type;

    class const_iterator {
      public:
        using value_type = Shard::value_type;
        using reference = const value_type&;
        using pointer = const value_type*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;

        const_iterator() = default;
        const_iterator(const std::array<Shard, kShards>* shards, std::size_t shard)
            : shards_(shards), shard_(shard) {
            if (shard_ < kShards) at_ = (*shards_)[shard_].begin();
            settle();
        }
        reference operator*() const { return *at_; }
        pointer operator->() const { return &*at_; }
        const_iterator& operator++() {
            ++at_;
            settle();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.shard_ == b.shard_ && (a.shard_ == kShards || a.at_ == b.at_);
        }

      private:
        // Moves past the ends of shards to the next entry, or to the end of the last shard.
        void settle() {
            while (shard_ < kShards && at_ == (*shards_)[shard_].end())
                if (++shard_ < kShards) at_ = (*shards_)[shard_].begin();
        }
        const std::array<Shard, kShards>* shards_ = nullptr;
        std::size_t shard_ = kShards;
        Shard::const_iterator at_;
    };

    IndexEntry& operator[](const FaceKey& key) { return shard(key)[key]; }
    // The entry of `key`; none when the face has none.
    const IndexEntry* find(const FaceKey& key) const {
        const Shard& s = shards_[shard_of(key)];
        const auto it = s.find(key);
        return it == s.end() ? nullptr : &it->second;
    }
    bool contains(const FaceKey& key) const { return find(key) != nullptr; }
    std::size_t size() const {
        std::size_t n = 0;
        for (const Shard& s : shards_) n += s.size();
        return n;
    }
    bool empty() const { return size() == 0; }
    void clear() {
        for (Shard& s : shards_) s.clear();
    }
    const_iterator begin() const { return {&shards_, 0}; }
    const_iterator end() const { return {&shards_, kShards}; }

  private:
    // The top bits of the hash spread further: the shards' own buckets take its low bits.
    static std::size_t shard_of(const FaceKey& key) {
        constexpr std::uint64_t kSpread = 0x9e3779b97f4a7c15ULL;
        constexpr unsigned kShardBits = 6;
        static_assert(std::size_t{1} << kShardBits == kShards);
        return static_cast<std::size_t>((std::uint64_t{FaceKeyHash{}(key)} * kSpread) >> (64 - kShardBits));
    }
    Shard& shard(const FaceKey& key) { return shards_[shard_of(key)]; }
    std::array<Shard, kShards> shards_;
};

struct UnsavedRecord {
    FaceKey key;
    IndexEntry entry;
};

class Index {
  public:
    static constexpr std::string_view kMagic = "VMFE";
    static constexpr std::uint8_t kVersion = 2;
    static constexpr std::uint64_t kMaxFileBytes = 1ULL << 30;
    static constexpr std::size_t kRecordHead = 40;

    Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;
    // Saves what is unsaved; errors are ignored.
    ~Index();

    // Saves (errors ignored), then holds `model_id`'s embeddings of `dimension` numbers, empty, and
    // loads `path` when given.
    void reset(std::string model_id, std::uint64_t dimension, std::optional<std::filesystem::path> path);
    // Stores the face's embedding and view, replacing an earlier one, and queues the record for saving.
    // The embedding's length is not checked.
    void insert_with_view(catalog::PhotoId photo, const geom::Rect& face, std::vector<float> embedding,
                          const geom::Rect& view);
    Embedding get(catalog::PhotoId photo, const geom::Rect& face) const;
    std::optional<geom::Rect> view(catalog::PhotoId photo, const geom::Rect& face) const;
    // Records that the face's embedding could not be made.
    void fail(catalog::PhotoId photo, const geom::Rect& face);
    // True unless the face has an embedding or is marked failed.
    bool needs(catalog::PhotoId photo, const geom::Rect& face) const;
    // Appends the unsaved records to a file known to match, else writes the whole file through its
    // ".part" sibling. Without a path the unsaved records are dropped. A save running in the background
    // ends first.
    base::expected<void, std::string> save();
    // The same save made on a thread of its own, started once the one before it has ended (else
    // nothing happens now); gives that earlier save's error, when it failed (its records are then
    // unsaved again).
    base::expected<void, std::string> save_in_background();
    // The header this index's file starts with.
    std::string header() const;
    // Raised by every reset.
    std::uint64_t epoch() const { return epoch_; }
    // The photos of the embeddings stored and of the faces `fail` recorded since the last reset, one
    // entry each, in order.
    const std::vector<catalog::PhotoId>& changed() const { return changed_; }
    // The faces `fail` added to `failed` since the last reset.
    std::size_t failed_logged() const { return failed_logged_; }
    // The bytes of one record.
    static std::string record(const FaceKey& key, const IndexEntry& entry);

    std::string model_id;
    std::uint64_t dimension = 0;
    std::optional<std::filesystem::path> path;
    FaceMap entries;
    std::vector<UnsavedRecord> unsaved;
    // Faces whose embedding could not be made; memory only.
    std::unordered_set<FaceKey, FaceKeyHash> failed;
    // The file at `path` starts with this index's header and holds whole records only.
    bool file_ok = false;

  private:
    void load();
    std::optional<FileWrite> take_save();
    base::expected<void, std::string> take_outcome(const FileWritten& written);
    base::expected<void, std::string> end_background_save();

    std::shared_ptr<const std::vector<UnsavedRecord>> saving_;  // the records of the write under way
    bool saving_whole_ = false;
    std::unique_ptr<FileSaver> saver_;
    std::uint64_t epoch_ = 0;
    std::vector<catalog::PhotoId> changed_;
    std::size_t failed_logged_ = 0;
};

class Scanned {
  public:
    static constexpr std::string_view kMagic = "VMFS";
    static constexpr std::uint8_t kVersion = 1;
    static constexpr std::string_view kDetectorId = "yunet-2023mar";
    static constexpr std::size_t kHeaderBytes = 20;
    static constexpr std::uint64_t kMaxFileBytes = 64ULL << 20;

    Scanned();
    Scanned(const Scanned&) = delete;
    Scanned& operator=(const Scanned&) = delete;
    ~Scanned();

    // Saves (errors ignored), empties the list and loads `path` when given.
    void reset(std::optional<std::filesystem::path> path);
    // Adds a photo; it is queued for saving only when it was new.
    void insert(catalog::PhotoId photo);
    // As the index's two saves.
    base::expected<void, std::string> save();
    base::expected<void, std::string> save_in_background();
    // The 20 bytes every searched-photos file starts with.
    static std::string header();
    // Raised by every reset.
    std::uint64_t epoch() const { return epoch_; }
    // The photos added since the last reset (loaded ones not included), in order.
    const std::vector<catalog::PhotoId>& added() const { return added_; }

    std::optional<std::filesystem::path> path;
    std::unordered_set<catalog::PhotoId> photos;
    std::vector<catalog::PhotoId> unsaved;
    bool file_ok = false;

  private:
    void load();
    std::optional<FileWrite> take_save();
    base::expected<void, std::string> take_outcome(const FileWritten& written);
    base::expected<void, std::string> end_background_save();

    std::vector<catalog::PhotoId> saving_;
    bool saving_whole_ = false;
    std::unique_ptr<FileSaver> saver_;
    std::uint64_t epoch_ = 0;
    std::vector<catalog::PhotoId> added_;
};

// "face-embeddings-{model_id}.bin" and "face-scanned.bin".
std::string index_file_name(std::string_view model_id);
inline constexpr std::string_view kScannedFileName = "face-scanned.bin";

}  // namespace vm::engine::faces
