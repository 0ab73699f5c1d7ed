// The visible list, the active photo and command targets.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/handoff.hpp>
#include <catalog/query.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/stacks.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../view/visible_cache.hpp"

namespace vm::engine {

namespace {

std::atomic<std::uint64_t> g_visible_gen{1};

// From this many photos a list made again from every photo is made off the frame thread for the
// window; a smaller library's takes a few milliseconds, made at once.
constexpr std::size_t kMadeOffFramePhotos = 10'000;
constexpr std::string_view kMakingThread = "vm-visible";
// Threads making a visible list, the dropped ones included (they run to their end with their copy of the
// catalog): a new one starts only when none runs, so that copies of a large catalog never pile up.
std::atomic<int> g_makings_running{0};
constexpr std::string_view kViewLog = "velmora_engine::view";

// The cache's reading of the catalog's stacks, read again when a change since touched them.
const catalog::StackArrangement& stacks_of(view::VisibleCache& cache, const catalog::Catalog& catalog) {
    if (cache.stacks && cache.stacks_revision != catalog.revision) {
        const auto changes = catalog.recent.between(cache.stacks_revision, catalog.revision);
        if (!changes ||
            std::any_of(changes->begin(), changes->end(), [](const catalog::Change* c) { return c->stacks; }))
            cache.stacks.reset();
    }
    if (!cache.stacks) cache.stacks.emplace(catalog);
    cache.stacks_revision = catalog.revision;
    return *cache.stacks;
}

}  // namespace

std::optional<catalog::PhotoId> Session::active() const {
    if (selection_.get().active && catalog_.photo(*selection_.get().active)) return selection_.get().active;
    return std::nullopt;
}

std::string Session::visible_key() const {
    return visible_key(browsing_.filter());
}

std::string Session::visible_key(const catalog::Filter& filter) const {
    return fmt::format("{}:{}|{}|{}|{}:{}|{}", LibrarySource::word(browsing_.source().kind),
                       browsing_.source().album.value, catalog::debug_text(filter),
                       catalog::debug_text(browsing_.sort()), browse_ ? browse_->path : "",
                       browse_ && browse_->subfolders, browsing_.library_folder().value_or("\x01"));
}

bool Session::take_set_aside(const std::string& key) {
    view::VisibleCache& cache = view_cache_.get();
    if (!cache.unfiltered) return false;
    view::SetAside aside = std::move(*cache.unfiltered);
    cache.unfiltered.reset();
    if (aside.key != key) return false;
    const std::optional<view::Followed> followed =
        view::follow_catalog(aside.answer, catalog_, aside.revision);
    using K = LibrarySource::Kind;
    // An emptied library folder is looked at again by the list made anew (it may be gone).
    if (!followed || (browsing_.source().kind == K::LibraryFolder && aside.answer.ids().empty()))
        return false;
    if (followed->changed || followed->stacks)
        aside.shown = std::make_shared<const std::vector<catalog::PhotoId>>(
            browsing_.source().kind == K::RecentlyDeleted
                ? aside.answer.ids()
                : stacks_of(cache, catalog_).arrange(aside.answer.ids()));
    if (cache.making && cache.making->key == key) cache.making.reset();  // its answer is in hand
    if (cache.kept) {
        cache.spare = std::move(cache.answer);
        cache.spare.empty_keeping_storage();
    }
    cache.answer = std::move(aside.answer);
    cache.kept = true;
    cache.answer_size = cache.answer.ids().size();
    cache.shown = std::move(aside.shown);
    const bool unchanged = aside.revision == catalog_.revision;
    cache.day_runs = unchanged ? std::move(aside.day_runs) : nullptr;
    cache.day_runs_key = aside.day_runs_key;
    cache.generation = g_visible_gen.fetch_add(1, std::memory_order_relaxed);
    cache.key = key;
    cache.revision = catalog_.revision;
    return true;
}

std::shared_ptr<const std::vector<catalog::PhotoId>> Session::visible() {
    return visible_shared().second;
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> Session::visible_shared() {
    return visible_list(false, {});
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> Session::shown_in_frame(
    std::function<void()> wake) {
    return visible_list(true, wake);
}

bool Session::shows_current_view() const {
    const view::VisibleCache* cache = view_cache_.made();
    return cache && cache->shown && cache->key == visible_key();
}

bool Session::take_made_list(const std::string& key) {
    view::VisibleCache& cache = view_cache_.get();
    const std::shared_ptr<view::ListInMaking> making = cache.making;
    {
        const std::lock_guard lock(making->mutex);
        if (!making->done) return false;
    }
    cache.making.reset();
    using K = LibrarySource::Kind;
    // An emptied library folder is looked at again by the list made at once (it may be gone).
    if (!making->made || making->revision > catalog_.revision ||
        (browsing_.source().kind == K::LibraryFolder && making->answer.ids().empty()))
        return false;
    if (making->key != key) {
        // The view's unfiltered list, made for it before a filter came on, is set aside for the clear.
        if (browsing_.filter() != catalog::Filter{} && making->key == visible_key(catalog::Filter{})) {
            making->answer.bind(catalog_);
            std::shared_ptr<const std::vector<catalog::DateRun>> runs =
                making->day_runs.empty()
                    ? nullptr
                    : std::make_shared<const std::vector<catalog::DateRun>>(std::move(making->day_runs));
            cache.unfiltered = view::SetAside{
                std::move(making->key),
                making->revision,
                std::move(making->answer),
                std::make_shared<const std::vector<catalog::PhotoId>>(std::move(making->shown)),
                std::move(runs),
                browsing_.sort().key};
        }
        return false;
    }
    making->answer.bind(catalog_);
    cache.answer = std::move(making->answer);
    cache.spare = view::KeptList{};
    cache.kept = true;
    cache.answer_size = cache.answer.ids().size();
    cache.shown = std::make_shared<const std::vector<catalog::PhotoId>>(std::move(making->shown));
    cache.day_runs = making->day_runs.empty()
                         ? nullptr
                         : std::make_shared<const std::vector<catalog::DateRun>>(std::move(making->day_runs));
    cache.day_runs_key = browsing_.sort().key;
    cache.generation = g_visible_gen.fetch_add(1, std::memory_order_relaxed);
    cache.key = key;
    cache.revision = making->revision;
    // The source's count came with the list.
    cache.total_kept = making->total_filter.has_value();
    if (cache.total_kept) {
        making->total_answer.bind(catalog_);
        cache.total_answer = std::move(making->total_answer);
        cache.total = cache.total_answer.ids().size();
    } else {
        cache.total_answer = view::KeptList{};
        cache.total = cache.answer_size;
    }
    cache.total_key = std::move(making->total_key);
    cache.total_revision = making->revision;
    return true;
}

bool Session::start_making(std::string key, catalog::Filter filter, std::function<void()> wake) {
    auto making = std::make_shared<view::ListInMaking>();
    making->key = std::move(key);
    making->revision = catalog_.revision;
    making->total_key = total_key();
    if (browsing_.filter() != catalog::Filter{}) making->total_filter = source_filter(catalog::Filter{});
    // The photo handles are taken here; the copy is made whole, tested, sorted and arranged there.
    auto handoff = std::make_shared<catalog::CatalogHandoff>(catalog::CatalogHandoff::of(catalog_));
    g_makings_running.fetch_add(1, std::memory_order_acq_rel);
    const auto finish = [making, wake](bool made) {
        g_makings_running.fetch_sub(1, std::memory_order_acq_rel);
        {
            const std::lock_guard lock(making->mutex);
            making->made = made;
            making->done = true;
        }
        making->finished.notify_all();
        if (wake) wake();
    };
    auto started = base::spawn_guarded_detached(
        kMakingThread,
        [making, handoff, filter = std::move(filter), sort = browsing_.sort(), now = clock_(),
         deleted = browsing_.source().kind == LibrarySource::Kind::RecentlyDeleted, finish] {
            {
                const catalog::Catalog copy = std::move(*handoff).whole();
                catalog::rules::set_now(now);
                making->answer.make(copy, filter, sort);
                if (making->total_filter) making->total_answer.make(copy, *making->total_filter, sort);
                making->shown =
                    deleted ? making->answer.ids() : catalog::arrange_stacks(copy, making->answer.ids());
                // The grid's date headers read every photo's date: found here, from the copy.
                if (!deleted && sort.group != catalog::GroupBy::None)
                    making->day_runs =
                        catalog::date_runs(copy, making->shown, sort.key, catalog::GroupBy::Day);
                catalog::rules::set_now(std::nullopt);
            }
            finish(true);
        },
        [finish](const std::string& fault) {
            base::log::record(base::log::Level::Error, kViewLog, "making the visible list: {}", fault);
            finish(false);
        });
    if (!started) {
        g_makings_running.fetch_sub(1, std::memory_order_acq_rel);
        return false;
    }
    view_cache_.get().making = std::move(making);
    return true;
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<catalog::PhotoId>>> Session::visible_list(
    bool later, const std::function<void()>& wake) {
    view::VisibleCache& cache = view_cache_.get();
    using K = LibrarySource::Kind;
    for (;;) {
        std::string key = visible_key();
        // A caller that must have the list as it is now makes it at once rather than wait for the one
        // still being made for this view: that thread copies the whole catalog first and, on a busy
        // machine, takes seconds where the list made here takes a fraction of one. Its list is dropped.
        if (cache.making && !take_made_list(key) && !later && cache.making && cache.making->key == key)
            cache.making.reset();
        const bool same_view = cache.shown && cache.key == key;
        if (same_view && cache.revision == catalog_.revision) return {cache.generation, cache.shown};
        // The same view after a change: the kept answer follows the photos the change touched.
        if (same_view && cache.kept) {
            const std::optional<view::Followed> followed =
                view::follow_catalog(cache.answer, catalog_, cache.revision);
            // An emptied library folder is looked at again below (it may be gone).
            if (followed && !(browsing_.source().kind == K::LibraryFolder && cache.answer.ids().empty())) {
                bool moved = false;
                if (followed->changed || followed->stacks) {
                    std::vector<catalog::PhotoId> ids =
                        browsing_.source().kind == K::RecentlyDeleted
                            ? cache.answer.ids()
                            : stacks_of(cache, catalog_).arrange(cache.answer.ids());
                    moved = ids != *cache.shown;
                    if (moved)
                        cache.shown = std::make_shared<const std::vector<catalog::PhotoId>>(std::move(ids));
                }
                // The day runs stay when the list stayed and no changed photo left its day (a rating).
                if (cache.day_runs && (moved || followed->stacks || !day_runs_stay(cache)))
                    cache.day_runs.reset();
                cache.answer_size = cache.answer.ids().size();
                cache.revision = catalog_.revision;
                cache.generation = g_visible_gen.fetch_add(1, std::memory_order_relaxed);
                return {cache.generation, cache.shown};
            }
        }
        // A filter's clear takes back the list set aside when the filter came on; a filter coming on over
        // the unfiltered list sets that list aside; any other view drops what was set aside.
        if (browsing_.filter() == catalog::Filter{}) {
            if (take_set_aside(key)) return {cache.generation, cache.shown};
        } else if (std::string bare = visible_key(catalog::Filter{});
                   cache.kept && cache.shown && cache.key == bare) {
            cache.unfiltered = view::SetAside{std::move(bare), cache.revision, std::move(cache.answer),
                                              cache.shown,     cache.day_runs, cache.day_runs_key};
            cache.answer = std::move(cache.spare);
            cache.spare = view::KeptList{};
            cache.kept = false;
        } else if (cache.unfiltered && cache.unfiltered->key != bare) {
            cache.unfiltered.reset();
        }
        catalog::rules::set_now(clock_());
        catalog::Filter f = source_filter(browsing_.filter());
        const catalog::Album* album =
            browsing_.source().kind == K::Album ? catalog_.album(browsing_.source().album) : nullptr;
        // A plain album shown by capture date without a filter keeps the album's own order.
        const bool album_order = album && !album->smart &&
                                 browsing_.sort().key == catalog::SortKey::CaptureDate &&
                                 browsing_.filter() == catalog::Filter{};
        // The views whose order is the query's own keep the answer to follow later changes.
        const bool kept = !album_order && browsing_.source().kind != K::RecentlyAdded &&
                          browsing_.source().kind != K::Missing;
        // Such a list of a large library is made off the frame thread, the list shown before staying
        // meanwhile; one list is made at a time, and a new one waits for a dropped one's end.
        if (later && kept && cache.shown && catalog_.photos.size() >= kMadeOffFramePhotos) {
            catalog::rules::set_now(std::nullopt);
            if (cache.making || g_makings_running.load(std::memory_order_acquire) > 0 ||
                start_making(std::move(key), std::move(f), wake))
                return {cache.generation, cache.shown};
            catalog::rules::set_now(clock_());
            key = visible_key();
            f = source_filter(browsing_.filter());
        }
        cache.kept = kept;
        // The spare storage serves a filter coming on over the list shown; a list made anew drops it.
        cache.spare = view::KeptList{};
        // The answer, read from the kept list in place; a list not kept is made in `ids` and ordered there.
        std::vector<catalog::PhotoId> ids;
        if (cache.kept) {
            cache.answer.rebuild(catalog_, f, browsing_.sort());
        } else {
            cache.answer = view::KeptList{};
            ids = catalog::query_photos(catalog_, f, browsing_.sort());
        }
        const std::vector<catalog::PhotoId>& answer = cache.kept ? cache.answer.ids() : ids;
        catalog::rules::set_now(std::nullopt);
        cache.answer_size = answer.size();
        if (answer.empty() && browsing_.leave_emptied_library_folder(catalog_)) continue;
        if (album_order) {
            // Each photo's first place in the album's order (photos outside it last), found once.
            std::unordered_map<catalog::PhotoId, std::size_t> first;
            first.reserve(album->photos.size());
            for (std::size_t i = 0; i < album->photos.size(); ++i) first.try_emplace(album->photos[i], i);
            std::vector<std::pair<std::size_t, catalog::PhotoId>> keyed;
            keyed.reserve(ids.size());
            for (const auto id : ids) {
                const auto it = first.find(id);
                keyed.emplace_back(it == first.end() ? album->photos.size() : it->second, id);
            }
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
            if (!browsing_.sort().ascending) std::reverse(ids.begin(), ids.end());
        }
        if (browsing_.source().kind == K::RecentlyAdded) {
            // Import times looked up once, newest first, then by identifier.
            std::vector<std::pair<std::string_view, catalog::PhotoId>> keyed;
            keyed.reserve(ids.size());
            for (const auto id : ids) {
                const auto p = catalog_.photo(id);
                keyed.emplace_back(p ? std::string_view(p->imported) : std::string_view(), id);
            }
            std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
                if (a.first != b.first) return a.first > b.first;
                return a.second < b.second;
            });
            for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed[i].second;
        }
        if (browsing_.source().kind == K::Missing) {
            // Without a background availability checker the file system is asked at once.
            std::erase_if(ids, [&](catalog::PhotoId id) {
                auto p = catalog_.photo(id);
                if (!p || p->deleted || p->local) return true;
                const std::string* path = p->source.path();
                if (!path) return true;
                std::error_code ec;
                bool exists = std::filesystem::exists(*path, ec);
                return ec || exists;
            });
        }
        if (browsing_.source().kind != K::RecentlyDeleted)
            ids = stacks_of(cache, catalog_).arrange(answer);
        else if (cache.kept)
            ids = answer;
        cache.shown = std::make_shared<const std::vector<catalog::PhotoId>>(std::move(ids));
        cache.day_runs.reset();
        cache.generation = g_visible_gen.fetch_add(1, std::memory_order_relaxed);
        cache.key = std::move(key);
        cache.revision = catalog_.revision;
        return {cache.generation, cache.shown};
    }
}

catalog::Filter Session::source_filter(const catalog::Filter& base) const {
    catalog::Filter f = browsing_.source().to_filter(base, catalog_);
    if (browsing_.source().kind == LibrarySource::Kind::Folder) {
        f.folder = browse_ ? browse_->path : std::string();
        f.subfolders = browse_ && browse_->subfolders;
    }
    if (browsing_.source().kind == LibrarySource::Kind::LibraryFolder)
        f.library_folder = browsing_.library_folder().value_or(".");
    return f;
}

std::shared_ptr<const std::vector<catalog::DateRun>> Session::shown_day_runs(std::uint64_t generation) const {
    const view::VisibleCache* cache = view_cache_.made();
    if (!cache || cache->generation != generation) return nullptr;
    return cache->day_runs;
}

std::shared_ptr<const std::vector<catalog::DateRun>> Session::day_runs(std::uint64_t generation,
                                                                       catalog::SortKey key) {
    view::VisibleCache* made = view_cache_.made();
    if (!made || made->generation != generation || !made->shown) return nullptr;
    view::VisibleCache& cache = *made;
    if (!cache.day_runs || cache.day_runs_key != key) {
        cache.day_runs = std::make_shared<const std::vector<catalog::DateRun>>(
            catalog::date_runs(catalog_, *cache.shown, key, catalog::GroupBy::Day));
        cache.day_runs_key = key;
    }
    return cache.day_runs;
}

bool Session::day_runs_stay(const view::VisibleCache& cache) const {
    const auto changes = catalog_.recent.between(cache.revision, catalog_.revision);
    if (!changes) return false;
    std::vector<catalog::PhotoId> changed;
    for (const catalog::Change* change : *changes)
        changed.insert(changed.end(), change->photos.begin(), change->photos.end());
    return catalog::day_runs_hold(catalog_, *cache.day_runs, *cache.shown, cache.day_runs_key, changed);
}

std::string Session::total_key() const {
    return fmt::format("{}:{}|{}:{}|{}", LibrarySource::word(browsing_.source().kind),
                       browsing_.source().album.value, browse_ ? browse_->path : "",
                       browse_ && browse_->subfolders, browsing_.library_folder().value_or("\x01"));
}

std::optional<std::size_t> Session::source_total() {
    if (browsing_.source().kind == LibrarySource::Kind::Missing) return std::nullopt;
    view::VisibleCache& cache = view_cache_.get();
    std::string key = total_key();
    if (cache.total && cache.total_key == key && cache.total_revision == catalog_.revision)
        return cache.total;
    // While a list is made for this view on its own thread, the count is the shown list's; the made list
    // brings its own count when it is taken.
    if (cache.total && cache.making && cache.making->key == visible_key()) return cache.total;
    if (browsing_.filter() == catalog::Filter{} && cache.shown && cache.revision == catalog_.revision &&
        cache.key == visible_key()) {
        // Without a user filter the visible list's own answer is the count; the kept count's answer
        // is not followed past this revision, so it is dropped.
        cache.total = cache.answer_size;
        cache.total_kept = false;
        cache.total_answer = view::KeptList{};
    } else if (const std::optional<view::Followed> followed =
                   cache.total && cache.total_key == key && cache.total_kept
                       ? view::follow_catalog(cache.total_answer, catalog_, cache.total_revision)
                       : std::nullopt) {
        cache.total = cache.total_answer.ids().size();
    } else {
        catalog::rules::set_now(clock_());
        // The recently added source's condition is the newest import time, which any change may move.
        cache.total_kept = browsing_.source().kind != LibrarySource::Kind::RecentlyAdded;
        if (cache.total_kept) {
            cache.total_answer.rebuild(catalog_, source_filter(catalog::Filter{}), browsing_.sort());
            cache.total = cache.total_answer.ids().size();
        } else {
            cache.total_answer = view::KeptList{};
            cache.total =
                catalog::query_photos(catalog_, source_filter(catalog::Filter{}), browsing_.sort()).size();
        }
        catalog::rules::set_now(std::nullopt);
    }
    cache.total_key = std::move(key);
    cache.total_revision = catalog_.revision;
    return cache.total;
}

std::vector<catalog::PhotoId> Session::selected_in_view() {
    if (selection_.get().ids.empty()) return {};
    const std::unordered_set<catalog::PhotoId> wanted(selection_.get().ids.begin(),
                                                      selection_.get().ids.end());
    std::unordered_set<catalog::PhotoId> shown;
    for (const catalog::PhotoId id : *visible())
        if (wanted.contains(id)) shown.insert(id);
    if (shown.size() == wanted.size()) return selection_.get().ids;
    std::vector<catalog::PhotoId> out;
    out.reserve(shown.size());
    for (const catalog::PhotoId id : selection_.get().ids)
        if (shown.contains(id)) out.push_back(id);
    return out;
}

std::vector<catalog::PhotoId> Session::selected_targets() {
    if (targets_in_view_) return selected_in_view();
    return selection_.get().ids;
}

std::vector<catalog::PhotoId> Session::targets(const json::Value& params) {
    if (auto ids = given_photos(params, "ids")) return std::move(*ids);
    if (auto id = given_photo(params, "id")) return {*id};
    if (selection_.get().ids.empty()) {
        if (selection_.get().active) return {*selection_.get().active};
        return {};
    }
    std::vector<catalog::PhotoId> out = selected_targets();
    drop_repeats(out);  // a selection set in code may repeat a photo
    return out;
}

}  // namespace vm::engine
