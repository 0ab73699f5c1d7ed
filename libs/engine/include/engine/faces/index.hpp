#pragma once
// The two face caches kept in a library's folder: the face index ("face-embeddings-{model}.bin", one
// embedding per face of a photo, for one recognition model) and the searched-photos list
// ("face-scanned.bin"). Both only spare work: a missing, foreign or damaged file is ignored and
// rewritten whole at the next save that has something to write. Both belong to the UI thread.

#include <array>
#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <catalog/lock.hpp>
#include <cstddef>
#include <cstdint>
#include <engine/faces/face_map.hpp>
#include <filesystem>
#include <geom/types.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vm::engine::faces {

class FileSaver;
struct FileWrite;
struct FileWritten;

inline constexpr double kQuantScale = 10'000.0;
inline constexpr double kQuantLimit = 1'000.0;

// One coordinate: not finite → 0, else clamped to ±1000, scaled and rounded half away from zero.
std::int32_t quantise(double v);
QuantRect quantise(const geom::Rect& rect);
geom::Rect dequantise(const QuantRect& q);

FaceKey face_key(catalog::PhotoId photo, const geom::Rect& rect);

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
    // The same for a face whose key and entry are made already.
    void insert(const FaceKey& key, IndexEntry entry);
    // Stores each face whose embedding has `dimension` numbers, as `insert`, and marks the others
    // failed, as `fail`, in order: (faces stored, faces marked failed).
    std::pair<std::uint64_t, std::uint64_t> store(std::vector<FaceMap::Item> faces);
    Embedding get(catalog::PhotoId photo, const geom::Rect& face) const;
    std::optional<geom::Rect> view(catalog::PhotoId photo, const geom::Rect& face) const;
    // Records that the face's embedding could not be made.
    void fail(catalog::PhotoId photo, const geom::Rect& face);
    void fail(const FaceKey& key);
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
    // True while a save made in the background is being written.
    bool saving() const;
    // Hands over the outcome of a save made in the background that has ended (its error, when it failed:
    // its records are then unsaved again); nothing while none has ended.
    base::expected<void, std::string> collect_save();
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
    catalog::FolderHold hold;  // of the library folder `path` lies in (FileWrite::hold)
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
    catalog::FolderHold hold;  // of the library folder `path` lies in (FileWrite::hold)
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
