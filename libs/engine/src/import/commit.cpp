/*
 * Turns the prepared items of an import into one catalog commit and a report of what became of
 * each file. `commit_prepared` feeds the items in order to a `Builder`, which collects catalog
 * operations, file placements and copy tickets without changing the catalog; the operations then
 * go in as a single batch. If that fails, moved files are put back. If it succeeds, copies are
 * marked as recorded at once, while moved originals wait until the library is saved. The two
 * `Prepared` functions deal with items not yet committed: one turns files the catalog already has
 * into duplicates, the other undoes their file work.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <base/utf8.hpp>
#include <catalog/forget.hpp>
#include <catalog/keywords.hpp>
#include <engine/commands/organise/metadata.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/defaults.hpp>
#include <engine/import/probed_photo.hpp>
#include <engine/session/session.hpp>
#include <preview/media_cache.hpp>
#include <unordered_map>
#include <utility>

#include "../session/settings_results.hpp"
#include "messages.hpp"
#include "session/catalog_in_place.hpp"
#include "session/change_queue.hpp"

namespace vm::engine::import {
namespace {

using catalog::Op;
using catalog::PhotoId;

constexpr std::string_view kPresetStep = "Preset: {}";

// An empty hash becomes none, so that files without one are not taken for copies of each other.
std::optional<std::string> hash_of(const preview::ProbeInfo& info) {
    if (info.content_hash.empty()) return std::nullopt;
    return info.content_hash;
}

// A sidecar record that sets nothing at all.
bool says_nothing(const sidecar::SidecarData& d) {
    return !d.label_text && !d.title && !d.caption && !d.copyright && !d.usage_terms && !d.copyright_url &&
           !d.creator && !d.location && !d.city && !d.state && !d.country && !d.alt_text &&
           !d.extended_description && !d.keywords && !d.regions && !d.captured && !d.develop &&
           !d.develop_patch && !d.rating && !d.marked && !d.flag && !d.label && !d.gps;
}

// The photos in Recently Deleted by content hash and by source path (Fresh mode only).
struct DeletedIndex {
    std::unordered_map<std::string, PhotoId> by_hash;
    std::unordered_map<std::string, PhotoId> by_source;

    // When several deleted photos share a hash or a path, the one met last is kept.
    static DeletedIndex of(const catalog::Catalog& catalog) {
        DeletedIndex index;
        for (const auto& [id, photo] : catalog.photos) {
            if (!photo->deleted) continue;
            if (photo->content_hash) index.by_hash[*photo->content_hash] = id;
            if (const auto* path = photo->source.path()) index.by_source[*path] = id;
        }
        return index;
    }
};

// Everything one commit builds before the catalog step.
class Builder {
  public:
    // The options and the text behind `now` are referred to, not copied, so both must outlive the
    // builder.
    Builder(Session& session, const ImportOptions& options, std::string_view now, std::uint64_t scanned)
        : s_(session), options_(options), now_(now) {
        report.scanned = scanned;
        if (options.on_deleted == OnDeleted::Fresh) deleted_ = DeletedIndex::of(session.catalog());
    }

    // The kind of item picks the `take` overload; a new kind of item needs one of its own.
    void add(PreparedItem item) {
        std::visit([this](auto& k) { take(k); }, item);
    }

    ImportReport report;
    std::vector<Op> ops;
    std::vector<import_move::Placed> placements;
    // The plans of the copies made for the new photos (a move's is its placement's).
    std::vector<std::shared_ptr<placing::Ticket>> tickets;
    // Recently Deleted photos that new files replace in Fresh mode, each listed once; their
    // deletion goes ahead of the other operations.
    std::vector<PhotoId> purge;

  private:
    // The photo is in the catalog already, so no record is added; at most its local mark is
    // cleared. It counts as imported even when nothing had to change.
    void take(Adopt& adopt) {
        if (auto photo = s_.catalog().photo(adopt.id); photo && photo->local)
            ops.emplace_back(Op::SetLocal{adopt.id, false});
        report.imported.push_back(adopt.id);
    }

    // Finds the photo that the file repeats, then either restores it or reports the duplicate.
    // With Restore, two files that repeat the same deleted photo give one restore operation, one
    // entry in `restored` and none in `duplicates`.
    void take(Duplicate& dup) {
        std::optional<PhotoId> found = dup.existing;
        if (!found && dup.content) {
            // Photos of this run are looked up separately because they are not in the catalog
            // until the commit. This finds only files added earlier, so the order of the items
            // matters.
            if (auto run = run_index_.find(*dup.content); run != run_index_.end()) {
                found = run->second;
            } else {
                for (const auto& [id, photo] : s_.catalog().photos)
                    if (photo->content_hash == dup.content) {
                        found = id;
                        break;
                    }
            }
        }
        Duplicate entry{found, std::move(dup.path), std::move(dup.reason), false, std::nullopt};
        if (found) {
            if (auto photo = s_.catalog().photo(*found)) {
                if (photo->deleted && options_.on_deleted == OnDeleted::Restore) {
                    if (std::find(report.restored.begin(), report.restored.end(), *found) ==
                        report.restored.end()) {
                        ops.emplace_back(Op::SetDeleted{*found, false});
                        report.restored.push_back(*found);
                    }
                    return;
                }
                entry.existing_deleted = photo->deleted;
            }
        }
        report.duplicates.push_back(std::move(entry));
    }

    void take(Failed& failed) { report.failed.emplace_back(std::move(failed.path), std::move(failed.error)); }

    void take(Kept& kept) { report.kept.push_back(std::move(kept)); }

    // Adds the new photo and takes over the file work behind it: a placement brings its own
    // ticket, otherwise the copy's ticket is kept. An empty pointer is skipped.
    void take(std::unique_ptr<ReadyFile>& ready) {
        if (!ready) return;
        if (ready->placed)
            placements.push_back(*ready->placed);
        else if (ready->ticket)
            tickets.push_back(ready->ticket);
        // The builder holds what is needed by now; from here its hold decides how long the copy's
        // ticket lives.
        ready->ticket.reset();
        const PhotoId id = s_.new_photo_id();
        const auto hash = hash_of(ready->info);
        // The first file with a given content keeps the entry, so later duplicates point to that
        // photo.
        if (hash) run_index_.emplace(*hash, id);
        if (options_.on_deleted == OnDeleted::Fresh) {
            // Content and path are looked up separately, as they can lead to two different deleted
            // photos; both are then purged.
            if (hash)
                if (auto it = deleted_.by_hash.find(*hash); it != deleted_.by_hash.end())
                    purge_once(it->second);
            if (auto it = deleted_.by_source.find(path_text(ready->path)); it != deleted_.by_source.end())
                purge_once(it->second);
        }
        ops.emplace_back(Op::AddPhoto{photo_of(*ready, id, hash)});
        s_.media().note_damage(id, ready->info.damaged);
        if (ready->info.damaged) report.damaged.emplace_back(path_text(ready->path), *ready->info.damaged);
        report.imported.push_back(id);
    }

    // Builds the record in layers, each able to change what the earlier ones set: probed facts,
    // import defaults, sidecar, metadata preset, keywords, develop preset. Changing the order
    // changes which of them wins. The sidecar is moved out of `ready`.
    catalog::Photo photo_of(ReadyFile& ready, PhotoId id, const std::optional<std::string>& hash) {
        std::optional<sidecar::SidecarData> side = std::move(ready.sidecar);
        if (side && side->label_text)
            side->label =
                side->label_text->empty() ? std::nullopt : s_.catalog().label_from_name(*side->label_text);
        // An empty sidecar is dropped here, so that it is neither merged nor counted in the
        // report.
        if (side && says_nothing(*side)) side.reset();

        const std::string source = path_text(ready.path);
        const std::string name =
            ready.path.has_filename() ? path_text(ready.path.filename()) : path_text(ready.source);
        catalog::Photo p = probed_photo(ready.info, id, source, name, std::string(now_), &s_.catalog());
        p.content_hash = hash;

        apply_import_defaults(s_, p, &defaults_);
        if (side) {
            sidecar::merge_into(p, *side, now_);
            ++report.sidecars;
        }
        // The first preset whose name matches, ignoring ASCII case, is applied; a name that
        // matches none leaves the metadata as it is.
        if (options_.metadata_preset)
            for (const auto& preset : s_.prefs().metadata_presets)
                if (base::eq_ignore_ascii_case(preset.name, *options_.metadata_preset)) {
                    cmd::metadata::apply_to(p.meta, preset.fields);
                    break;
                }
        // Added to the keywords already there. If the sidecar brought "beach", an option "Beach"
        // is skipped and the sidecar's spelling stays. A keyword that is empty after cleaning is
        // skipped.
        for (const auto& keyword : options_.keywords) {
            std::string clean = catalog::keywords::clean(keyword);
            if (clean.empty()) continue;
            const bool present =
                std::any_of(p.meta.keywords.begin(), p.meta.keywords.end(),
                            [&](const std::string& k) { return base::eq_ignore_ascii_case(k, clean); });
            if (!present) p.meta.keywords.push_back(std::move(clean));
        }
        // The history step and the photo hold the same settings handle, so the step shows exactly
        // what the photo has.
        if (options_.preset) {
            catalog::SettingsHandle settings = with_preset_.of(
                p.develop, [&](const develop::DevelopSettings& s) { return options_.preset->apply(s, 1.0); });
            p.develop = settings;
            p.history.push_back({fmt::format(kPresetStep, options_.preset->name), std::move(settings)});
            p.edited = std::string(now_);
        }
        p.local = options_.local;
        // Comes last, when the changes above are all in the record.
        if (p.local) p.set_local_baseline();
        return p;
    }

    void purge_once(PhotoId id) {
        if (std::find(purge.begin(), purge.end(), id) == purge.end()) purge.push_back(id);
    }

    Session& s_;
    const ImportOptions& options_;
    std::string_view now_;
    DeletedIndex deleted_;
    // Content hash to new photo id, for the files added by this commit.
    std::unordered_map<std::string, PhotoId> run_index_;
    // Photos that start alike share their settings, and so do their results of the chosen preset.
    DefaultSettings defaults_;
    SettingsResults with_preset_;
};

// Saves the library, then removes the moved originals; the report says what happened to each.
void save_then_finish(Session& s, std::size_t queued_before, std::vector<import_move::Placed>& placements,
                      ImportReport& report) {
    // An original is removed only after the save has succeeded; otherwise a failed save could
    // leave a library without the photo and no file at its old place.
    ChangeQueue{s}.save_before(queued_before, [&](const Expected<void>& saved) {
        // A move that keeps its original says so in its plan before the plan waits for the record alone.
        const auto keep = [&](const import_move::Placed& placed) {
            if (!placed.ticket) return;
            placed.ticket->keep_source();
            placed.ticket->recorded(s);
        };
        // When the save fails no original is removed: each is reported as kept, with the reason
        // and the path of its new copy.
        if (!saved) {
            const std::string why = saved.error().detail();
            for (const auto& placed : placements) {
                report.kept.push_back(
                    {path_text(placed.source), fmt::format(kUnsavedKept, why, path_text(placed.path))});
                keep(placed);
            }
            return;
        }
        for (const auto& placed : placements) {
            auto finished = import_move::finish(placed);
            // One move that cannot be finished does not stop the rest; its original is reported as
            // kept.
            if (!finished) {
                base::log::record(base::log::Level::Warn, kLogTarget, "import: move {}: {}",
                                  path_text(placed.source), finished.error());
                report.kept.push_back({path_text(placed.source), finished.error()});
                keep(placed);
                continue;
            }
            if (placed.ticket) placed.ticket->recorded(s);
            Moved moved{path_text(placed.source), path_text(placed.path), {}};
            for (const auto& sidecar : placed.sidecars) moved.sidecars.push_back(path_text(sidecar.to));
            report.moved.push_back(std::move(moved));
            // A finished move can still have left files behind, which are reported as kept next to
            // the move itself.
            for (auto& kept : *finished) report.kept.push_back(std::move(kept));
        }
    });
}

}  // namespace

// The plural follows the first number in the label: 1 imported gets "", while 0 or 2 get "s". With
// both counts set, the restored one is passed without an ending. The patterns are read at run
// time, so one that does not fit its arguments throws.
std::string undo_label(std::size_t imported, std::size_t restored, const UndoWords& words) {
    const auto ending = [](std::size_t n) { return std::string_view(n == 1 ? "" : "s"); };
    if (imported == 0 && restored != 0)
        return fmt::format(fmt::runtime(words.restore), restored, ending(restored));
    if (restored != 0)
        return fmt::format(fmt::runtime(words.add_restore), imported, ending(imported), restored);
    return fmt::format(fmt::runtime(words.add), imported, ending(imported));
}

// Either the whole batch is committed or the error is returned with the placements rolled back.
// Once the commit is in, later trouble with saving or removing originals no longer fails the call
// but appears in the report.
Expected<ImportReport> commit_prepared(Session& session, const ImportOptions& options, std::string_view now,
                                       Prepared prepared) {
    Builder built(session, options, now, prepared.scanned);
    for (auto& item : prepared.items) built.add(std::move(item));
    prepared.items.clear();
    ImportReport& report = built.report;
    // Put at the front, so that the old records are gone before the new ones for the same files
    // are added.
    if (!built.purge.empty())
        built.ops.insert(built.ops.begin(),
                         catalog::delete_photos_permanently_ops(session.catalog(), built.purge));
    // With only duplicates, failures or kept files there is nothing to commit, and no undo step is
    // made. The explicit move is needed because `report` is a reference, which would otherwise be
    // copied.
    if (built.ops.empty()) return std::move(report);

    const std::string label = undo_label(report.imported.size(), report.restored.size());
    // Read ahead of the commit, which may itself lengthen the queue.
    const std::size_t queued_before = ChangeQueue{session}.size();
    if (auto committed = session.commit(label, Op{Op::Batch{std::move(built.ops)}}); !committed) {
        for (const auto& placed : built.placements) (void)import_move::rollback(placed);
        return base::unexpected(std::move(committed.error()));
    }
    // The new records were made among the import's tables, which are let go now.
    CatalogInPlace{session}.remake_records(report.imported);
    // Only after the commit, when a photo really records the copy. Copies do not wait for the
    // save, as no original is removed for them.
    for (const auto& ticket : built.tickets) ticket->recorded(session);
    if (!built.placements.empty()) save_then_finish(session, queued_before, built.placements, report);
    return std::move(report);
}

// Checks prepared files against the catalog as it is now, by path and by content. Photos in
// Recently Deleted count too, and an item that matches becomes a `Duplicate`, which the commit
// then handles like any other.
void Prepared::revalidate_add(Prepared& prepared, const Session& session) {
    // Makes both spellings of a path equal: "a\b.jpg" and "a/b.jpg" are compared as "a/b.jpg".
    auto slashed = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    std::unordered_map<std::string, catalog::PhotoId> by_source;
    std::unordered_map<std::string, catalog::PhotoId> by_hash;
    for (const auto& [id, photo] : session.catalog().photos) {
        if (const auto* path = photo->source.path()) by_source.emplace(slashed(*path), id);
        if (photo->content_hash) by_hash.emplace(*photo->content_hash, id);
    }
    for (auto& item : prepared.items) {
        auto* ready = std::get_if<std::unique_ptr<ReadyFile>>(&item);
        if (!ready || !*ready) continue;
        const ReadyFile& file = **ready;
        std::optional<catalog::PhotoId> by_path;
        // The file's place in the library is tried first, then the place it came from.
        if (auto it = by_source.find(slashed(path_text(file.path))); it != by_source.end())
            by_path = it->second;
        else if (auto src = by_source.find(slashed(path_text(file.source))); src != by_source.end())
            by_path = src->second;
        const auto hash = hash_of(file.info);
        std::optional<catalog::PhotoId> by_content;
        if (hash)
            if (auto it = by_hash.find(*hash); it != by_hash.end()) by_content = it->second;
        if (!by_path && !by_content) continue;
        if (file.placed) (void)import_move::rollback(*file.placed);
        (*ready)->ticket.reset();  // a copy no photo records is removed
        // The new value is built in full before the assignment destroys the `ReadyFile`, so `file`
        // can still be read here. A path match takes precedence over a content match, both for the
        // id and for the reason.
        item = Duplicate{by_path ? by_path : by_content, path_text(file.source), by_path ? "path" : "content",
                         false, hash};
    }
}

// Undoes the file work of items that will not be committed. Clearing `placed` and the ticket makes
// a second call do nothing more.
void Prepared::rollback(Prepared& prepared) {
    for (auto& item : prepared.items)
        if (auto* ready = std::get_if<std::unique_ptr<ReadyFile>>(&item); ready && *ready) {
            if ((*ready)->placed) (void)import_move::rollback(*(*ready)->placed);
            (*ready)->placed.reset();
            (*ready)->ticket.reset();  // the copy made for it, which no photo will record, goes
        }
}

}  // namespace vm::engine::import
