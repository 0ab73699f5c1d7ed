/*
 * Plans which local photos can leave the catalog, and builds the operations that remove photos.
 * forget_local_plan collects the local photos with their folders, gives each distinct folder one
 * row saying how old its browsed mark is, and then judges each photo by that row, by its use
 * elsewhere and by whether it is untouched. Nothing is changed while planning: the catalog is only
 * read, and ForgetPlan::ops later turns the plan into operations. Worker threads do the walks over
 * the photos, and their results are joined in chunk order. delete_photos_permanently_ops stands
 * apart and removes the photos it is given without judging them.
 */
#include <algorithm>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <catalog/dates.hpp>
#include <catalog/folders.hpp>
#include <catalog/forget.hpp>
#include <catalog/op.hpp>
#include <catalog/stacks.hpp>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <type_traits>

#include "chunks.hpp"

namespace vm::catalog {
namespace {

constexpr std::int64_t kForgetSecondsPerDay = 86'400;
constexpr std::string_view kForgetThread = "catalog-forget";

// The photos of the library that `pick` gives a value for, in id order, the map walked in chunks on up
// to `threads` worker threads.
template <class Pick>
auto gather(const Catalog& catalog, unsigned threads, Pick&& pick) {
    using Value = typename std::invoke_result_t<Pick&, const Photo&>::value_type;
    // `pick` may run on several threads at once, so it must not change shared state. Each chunk
    // fills its own run, and joining the runs in chunk order keeps the id order.
    const std::size_t chunks = detail::chunk_count(catalog.photos.size(), threads);
    std::vector<std::vector<Value>> runs(chunks);
    detail::for_map_chunks(catalog.photos, chunks, [&](std::size_t c, auto first, auto last) {
        for (auto it = first; it != last; ++it)
            if (std::optional<Value> v = pick(*it->second)) runs[c].push_back(std::move(*v));
    });
    std::vector<Value> out = std::move(runs.front());
    for (std::size_t c = 1; c < chunks; ++c) out.insert(out.end(), runs[c].begin(), runs[c].end());
    return out;
}

// Photos listed by an album, album covers, stack members and the originals of virtual copies.
std::unordered_set<PhotoId> in_use(const Catalog& catalog, unsigned threads) {
    // A photo in this set is never put into to_forget, so a new kind of reference to photos must
    // be added here as well.
    std::unordered_set<PhotoId> used;
    for (const auto& [id, album] : catalog.albums) {
        used.insert(album.photos.begin(), album.photos.end());
        if (album.cover) used.insert(*album.cover);
    }
    for (const auto& [id, s] : catalog.stacks) used.insert(s.photos.begin(), s.photos.end());
    const std::vector<PhotoId> originals = gather(catalog, threads, [](const Photo& p) { return p.copy_of; });
    used.insert(originals.begin(), originals.end());
    return used;
}

std::vector<PhotoId> untouched_in(const std::vector<const Photo*>& photos, std::size_t from, std::size_t to) {
    std::vector<PhotoId> ids;
    for (std::size_t i = from; i < to; ++i) {
        if (photos[i]->untouched_local()) ids.push_back(photos[i]->id);
    }
    return ids;
}

}  // namespace

namespace local {

std::unordered_set<PhotoId> untouched_of(const std::vector<const Photo*>& photos, std::size_t threads) {
    const std::size_t n = photos.size();
    const std::size_t t = std::min(threads, kMaxWorkers);
    // Also keeps an empty list away from the division below, where n = 0 would make the chunk size
    // 0; kParallelFrom must therefore stay above 0.
    if (t < 2 || n < kParallelFrom) {
        const std::vector<PhotoId> ids = untouched_in(photos, 0, n);
        return {ids.begin(), ids.end()};
    }
    // Both divisions round up, so the last chunk may be short and there may be fewer chunks than
    // threads: 9 photos on 8 threads give chunks of 2 and 5 workers, the last with one photo.
    const std::size_t chunk = (n + t - 1) / t;
    std::vector<std::vector<PhotoId>> found((n + chunk - 1) / chunk);
    {
        // Joined when the scope ends, also when starting a later worker fails.
        std::vector<std::jthread> workers;
        workers.reserve(found.size());
        for (std::size_t w = 0; w < found.size(); ++w) {
            workers.push_back(
                base::spawn_guarded<std::jthread>(kForgetThread, [&photos, &found, w, chunk, n] {
                    try {
                        // Each worker writes only its own slot, and `found` is never resized while
                        // they run, so no lock is needed.
                        found[w] = untouched_in(photos, w * chunk, std::min(n, (w + 1) * chunk));
                    } catch (...) {
                        // An exception leaving the thread function would end the program. Ids
                        // missing from the result count as touched, so the plan does not forget
                        // them.
                        found[w].clear();  // a failed worker keeps the photos of its chunk
                    }
                }));
        }
    }
    std::unordered_set<PhotoId> out;
    for (const std::vector<PhotoId>& ids : found) out.insert(ids.begin(), ids.end());
    return out;
}

std::unordered_set<PhotoId> untouched_of(const std::vector<const Photo*>& photos) {
    return untouched_of(photos, base::usable_cores());
}

}  // namespace local

ForgetPlan forget_local_plan(const Catalog& catalog, std::string_view now, std::uint32_t days,
                             const std::function<bool(const Photo&)>& keep) {
    return forget_local_plan(catalog, now, days, keep, detail::default_query_threads());
}

ForgetPlan forget_local_plan(const Catalog& catalog, std::string_view now, std::uint32_t days,
                             const std::function<bool(const Photo&)>& keep, unsigned threads) {
    // A `now` that can't be read leaves this empty; no folder is then old and nothing is
    // forgotten.
    const std::optional<std::int64_t> now_secs = stacks::iso_seconds(now);
    // Widened before multiplying, as the product outgrows 32 bits from 49,711 days on. 30 days
    // give 2,592,000 seconds.
    const std::int64_t threshold = static_cast<std::int64_t>(days) * kForgetSecondsPerDay;

    // The local photos with their folders, found on the worker threads.
    using Local = std::pair<const Photo*, std::optional<std::string>>;
    // The rows below are keyed by views into these folder strings, and `previous` points at one of
    // them, so the list must stay unchanged until the plan is done.
    const std::vector<Local> local_photos = gather(catalog, threads, [](const Photo& p) {
        return p.local ? std::optional(Local{&p, folder_of(p)}) : std::nullopt;
    });
    // Each distinct folder looked up once, with whether it has a browsed mark and is old enough; photos of
    // the folder of the photo before them (the common case: a folder's photos come together) take its
    // row without a lookup.
    struct Folder {
        bool browsed = false;
        bool old = false;
        bool stamp = false;
        bool kept = false;
    };
    std::vector<Folder> rows;
    std::map<std::string_view, std::size_t, std::less<>> row_of;
    const auto folder_row = [&](const std::string& folder) {
        // The index stored is the one the push_back below will fill; nothing may add to `rows` in
        // between.
        const auto [it, added] = row_of.try_emplace(std::string_view(folder), rows.size());
        if (!added) return it->second;
        Folder row;
        const auto mark = catalog.browsed.find(folder);
        row.browsed = mark != catalog.browsed.end();
        // With days at 0 no folder counts as old, so the plan forgets nothing.
        if (row.browsed && days != 0 && now_secs) {
            const std::optional<std::int64_t> at = stacks::iso_seconds(mark->second);
            std::int64_t age = 0;
            // A mark exactly `days` old counts as old. One in the future gives a negative age and
            // doesn't, nor does one that can't be read or whose difference overflows.
            row.old = at && !__builtin_sub_overflow(*now_secs, *at, &age) && age >= threshold;
        }
        rows.push_back(row);
        return it->second;
    };
    constexpr std::size_t kNoFolder = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> row_at(local_photos.size(), kNoFolder);
    const std::string* previous = nullptr;  // the last folder given a row, and its row
    std::size_t previous_row = kNoFolder;
    for (std::size_t i = 0; i < local_photos.size(); ++i) {
        const std::optional<std::string>& folder = local_photos[i].second;
        if (!folder) continue;
        if (!previous || *previous != *folder) previous_row = folder_row(*folder);
        previous = &*folder;
        row_at[i] = previous_row;
    }

    // The photos albums, stacks and copies use, gathered only when a folder is old enough for its
    // Local photos to be judged.
    const bool any_old = std::any_of(rows.begin(), rows.end(), [](const Folder& f) { return f.old; });
    // Left empty when no folder is old. That is harmless, because the loop below asks for it only
    // after a folder has passed the test for age.
    const std::unordered_set<PhotoId> used =
        any_old ? in_use(catalog, threads) : std::unordered_set<PhotoId>{};
    std::vector<const Photo*> candidates;
    for (std::size_t i = 0; i < local_photos.size(); ++i) {
        const Photo* const photo = local_photos[i].first;
        if (row_at[i] != kNoFolder && rows[row_at[i]].old && !used.contains(photo->id))
            candidates.push_back(photo);
    }
    const std::unordered_set<PhotoId> untouched = local::untouched_of(candidates, threads);

    // Each local photo ends in exactly one place, so local_photos equals kept_in_use, kept_recent
    // and kept_touched plus the size of to_forget.
    ForgetPlan plan;
    for (std::size_t i = 0; i < local_photos.size(); ++i) {
        const Photo& photo = *local_photos[i].first;
        ++plan.local_photos;
        if (row_at[i] == kNoFolder) {
            // Without a folder there is no mark to judge the photo by, so it is kept and counted
            // here.
            ++plan.kept_in_use;
            continue;
        }
        Folder& folder = rows[row_at[i]];
        if (!folder.browsed) {
            // A folder with no mark yet is stamped with `now`, so its waiting time starts with
            // this plan and its photos stay for now.
            folder.stamp = true;
            ++plan.kept_recent;
        } else if (!folder.old) {
            ++plan.kept_recent;
        } else if (used.contains(photo.id) || (keep && keep(photo))) {
            // `keep` may be empty. It is called on the calling thread, and only for photos in old
            // folders that nothing else uses.
            ++plan.kept_in_use;
        } else if (untouched.contains(photo.id)) {
            plan.to_forget.push_back(photo.id);
            // Skips the line after the chain: a forgotten photo gives no reason to keep its
            // folder's mark.
            continue;
        } else {
            ++plan.kept_touched;
        }
        folder.kept = true;
    }
    for (const auto& [folder, row] : row_of)
        if (rows[row].stamp) plan.folders_to_stamp.emplace_back(folder);
    for (const auto& [folder, at] : catalog.browsed) {
        const auto it = row_of.find(std::string_view(folder));
        // A mark goes when no local photo stays in its folder, whether all of them are forgotten
        // or there were none. Folders to stamp had no mark, so none is in both lists.
        if (it == row_of.end() || !rows[it->second].kept) plan.folders_to_clear.push_back(folder);
    }
    plan.stamp_time = std::string(now);
    return plan;
}

// Marks are cleared last, so they stand until the photos judged by them are gone. Removals are cut
// into batches of at most kRemovalsPerBatch, and an empty to_forget adds no batch.
std::vector<Op> ForgetPlan::ops() const {
    std::vector<Op> out;
    for (const std::string& folder : folders_to_stamp) out.emplace_back(Op::SetBrowsed{folder, stamp_time});
    for (std::size_t i = 0; i < to_forget.size(); i += kRemovalsPerBatch) {
        Op::Batch batch;
        const std::size_t end = std::min(to_forget.size(), i + kRemovalsPerBatch);
        batch.ops.reserve(end - i);
        for (std::size_t k = i; k < end; ++k) batch.ops.emplace_back(Op::RemovePhoto{to_forget[k]});
        out.emplace_back(std::move(batch));
    }
    for (const std::string& folder : folders_to_clear) out.emplace_back(Op::SetBrowsed{folder, std::nullopt});
    return out;
}

// Everything goes into one batch, with album lists and stacks rewritten before the photos they
// name are removed. Albums that hold none of the photos get no operation.
Op delete_photos_permanently_ops(const Catalog& catalog, const std::vector<PhotoId>& photos) {
    const std::unordered_set<PhotoId> ids(photos.begin(), photos.end());
    Op::Batch batch;
    for (const auto& [id, album] : catalog.albums) {
        if (std::none_of(album.photos.begin(), album.photos.end(),
                         [&](PhotoId p) { return ids.contains(p); })) {
            continue;
        }
        std::vector<PhotoId> remaining;
        for (const PhotoId p : album.photos) {
            if (!ids.contains(p)) remaining.push_back(p);
        }
        batch.ops.emplace_back(Op::SetAlbumPhotos{id, std::move(remaining)});
    }
    for (Op& op : remove_from_stacks_ops(catalog, photos)) batch.ops.push_back(std::move(op));
    std::unordered_set<PhotoId> removed;
    for (const PhotoId p : photos) {
        // An id given twice is removed once.
        if (removed.insert(p).second) batch.ops.emplace_back(Op::RemovePhoto{p});
    }
    return Op{std::move(batch)};
}

}  // namespace vm::catalog
