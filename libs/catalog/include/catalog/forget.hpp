// Forgetting browsed-only (local) photos that nobody touched in folders not browsed for a number of days,
// and the single batch that deletes photos permanently with the album and stack edits that take them out.
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/folders.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vm::catalog {

struct Op;

struct ForgetPlan {
    std::vector<PhotoId> to_forget;             // ascending
    std::vector<std::string> folders_to_stamp;  // folder keys of local photos without a browsed mark
    std::vector<std::string> folders_to_clear;  // folder keys whose browsed mark is dropped
    std::string stamp_time;                     // the mark given to stamped folders
    std::uint64_t local_photos = 0;
    std::uint64_t kept_recent = 0;   // folder browsed recently, or without a usable mark
    std::uint64_t kept_touched = 0;  // changed since they were added
    std::uint64_t kept_in_use = 0;   // in an album or a stack, a cover, an original of a copy, kept by the
                                     // caller, or without a folder

    // Removals go out in batches of at most this many photos.
    static constexpr std::size_t kRemovalsPerBatch = 2000;

    // The marks of stamped folders, the removals in batches, then the cleared marks.
    std::vector<Op> ops() const;

    friend bool operator==(const ForgetPlan&, const ForgetPlan&) = default;
};

// Plans the forgetting at the date-time text `now` for folders not browsed for `days` days (0: never).
// `keep` is asked about local photos of old-enough folders that are not in use; true keeps the photo.
// The library's photos are walked on up to eight worker threads (as the library query's are), the calling
// thread waiting; the plan is the same with any number of threads.
ForgetPlan forget_local_plan(const Catalog& catalog, std::string_view now, std::uint32_t days,
                             const std::function<bool(const Photo&)>& keep);
// The same on at most `threads` threads (1: the calling thread alone).
ForgetPlan forget_local_plan(const Catalog& catalog, std::string_view now, std::uint32_t days,
                             const std::function<bool(const Photo&)>& keep, unsigned threads);

// One batch: the albums without the photos, the stack edits, then one removal per distinct photo.
Op delete_photos_permanently_ops(const Catalog& catalog, const std::vector<PhotoId>& photos);

namespace local {

// The folder key of the folder that holds the photo's file.
using catalog::folder_of;

// At least this many photos before the untouched test is spread over worker threads.
inline constexpr std::size_t kParallelFrom = 256;
inline constexpr std::size_t kMaxWorkers = 8;

// The ids of the photos that pass Photo::untouched_local, tested on up to eight threads (as many as the
// hardware runs at once) from 256 photos on. A worker that fails contributes no ids: its photos are kept.
std::unordered_set<PhotoId> untouched_of(const std::vector<const Photo*>& photos);
// The same on at most `threads` threads (1: the calling thread alone).
std::unordered_set<PhotoId> untouched_of(const std::vector<const Photo*>& photos, std::size_t threads);

}  // namespace local
}  // namespace vm::catalog
