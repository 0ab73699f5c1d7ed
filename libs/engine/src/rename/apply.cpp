// Renames on disk: plans against the real file system, the moves and their one undo step, and the
// catalog following files that could not be moved back.

#include <fmt/format.h>

#include <base/log.hpp>
#include <engine/library_log.hpp>
#include <engine/rename/move_plan.hpp>
#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <map>
#include <set>

namespace vm::engine {

namespace {

// Zero takes the plural too: 0 and 2 give "s", 1 gives nothing.
std::string_view plural(std::size_t n) {
    return n == 1 ? "" : "s";
}

}  // namespace

// Checks names against the real disk but changes neither files nor catalog; apply_rename carries
// the plans out.
std::vector<rename::RenamePlan> Session::plan_rename(const std::vector<catalog::PhotoId>& ids,
                                                     std::string_view tmpl, std::uint64_t start) const {
    return rename::plan_rename_core(rename::rename_photos(catalog_, ids), tmpl, start, &rename::real_exists,
                                    &rename::real_same_file);
}

Expected<std::size_t> Session::apply_rename(const std::vector<rename::RenamePlan>& plans) {
    rename::RealFs fs;
    return apply_rename_with(fs, plans);
}

// Prepares the catalog change, records the planned moves, moves the files and then commits. The
// order matters: if the program stops between moving and saving, the recorded plan lets
// settle_interrupted_moves match the catalog to the disk.
Expected<std::size_t> Session::apply_rename_with(rename::MoveFs& fs,
                                                 const std::vector<rename::RenamePlan>& plans) {
    // Points into plans, which outlives the map. When two plans name the same file, the later one
    // wins.
    std::map<std::string, const rename::RenamePlan*> by_path;
    for (const auto& plan : plans)
        if (plan.from_path) by_path[*plan.from_path] = &plan;

    catalog::Op::Batch batch;
    // Goes through the whole catalog rather than the planned ids, because several photo records
    // may share one file and all of them have to follow it.
    for (const auto& [id, photo] : catalog_.photos) {
        const rename::RenamePlan* plan = nullptr;
        catalog::Source source = photo->source;
        if (const std::string* path = photo->source.path()) {
            auto it = by_path.find(*path);
            if (it == by_path.end()) continue;
            plan = it->second;
            if (plan->to_path && !rename::same_path(*plan->to_path, *path))
                source = catalog::Source::file(*plan->to_path);
        } else {
            // A photo without a path has nothing to look up in by_path, so its plan is found by
            // id.
            for (const auto& p : plans)
                if (p.id == id && !p.from_path) {
                    plan = &p;
                    break;
                }
            if (!plan) continue;
            if (plan->to_path) source = catalog::Source::file(*plan->to_path);
        }
        // Records that would stay the same are left out, so the count in the undo step's name
        // covers real changes only.
        if (plan->to == photo->file_name && source == photo->source) continue;
        batch.ops.emplace_back(catalog::Op::SetFile{id, plan->to, std::move(source)});
    }

    rename::MovePairs moves;
    for (const auto& plan : plans)
        if (plan.from_path && plan.to_path && !rename::same_path(*plan.from_path, *plan.to_path))
            moves.emplace_back(*plan.from_path, *plan.to_path);
    // Counted now, since the batch is moved into op on the next line.
    const std::size_t changed = batch.ops.size();
    catalog::Op op{std::move(batch)};
    // Recording comes before the first move, and a failure here returns with no file touched.
    if (!moves.empty())
        if (auto recorded = record_moves(fs, moves, std::nullopt); !recorded)
            return base::unexpected(recorded.error());
    // Calls moves_done on every return below, after the return value is worked out and so after
    // the commit or the follow-up. It is declared after record_moves so that a failed recording
    // does not trigger it.
    struct Done {
        Session& s;
        ~Done() { s.moves_done(); }
    } done{*this};
    sidecars_renamed_.clear();
    // op has not been handed over yet, so follow_stuck can still draw from it the records of files
    // left under their new names.
    if (auto moved = rename::move_all(fs, moves, &sidecars_renamed_); !moved)
        return base::unexpected(EngineError::message(follow_stuck(op, moved.error(), true)));
    if (changed == 0) return std::size_t{0};

    auto committed = commit(fmt::format("Rename {} Photo{}", changed, plural(changed)), std::move(op));
    if (committed) return changed;
    // The catalog kept its old paths, so the files go back to them. If that fails too, the message
    // carries both errors.
    if (auto back = rename::move_all(fs, rename::reversed(moves)); !back)
        return base::unexpected(
            EngineError::message(fmt::format("{}; the renamed files could not all be moved back: {}",
                                             committed.error().to_string(), back.error().message)));
    return base::unexpected(std::move(committed.error()));
}

// Without an open library or its file store there is nowhere to write, and that counts as success.
// moves_recorded is set only once the plan is written, since moves_done does nothing without it.
Expected<void> Session::record_moves(rename::MoveFs& fs, const rename::MovePairs& files,
                                     const std::optional<FolderMove>& folder) {
    if (!library_ || !library_->files) return {};
    const std::string text = rename::to_text(rename::plan_moves(fs, files, folder));
    if (auto st = library_->files->write_atomic(rename::kMovePlanFile, text); !st)
        return base::unexpected(EngineError::message(fmt::format(
            "can't record the planned file moves in {}: {}", rename::kMovePlanFile, st.error().message)));
    library_->moves_recorded = true;
    return {};
}

// Saves first and empties the plan second. In the other order, a stop in between would lose both
// the plan and the record of where the files went. If emptying fails, the flag stays set and a
// later call tries again.
void Session::moves_done() {
    if (!library_ || !library_->moves_recorded || !library_->files) return;
    if (auto written = persist(); !written) return;  // the plan stays until the change is written
    if (auto st = library_->files->truncate(rename::kMovePlanFile, 0); !st) {
        base::log::record(base::log::Level::Warn, kLibraryLogTarget, "library: can't empty {}: {}",
                          rename::kMovePlanFile, st.error().message);
        return;
    }
    library_->moves_recorded = false;
}

// Picks up a plan left by a run that ended midway. rename::settle decides from the disk which side
// each move ended on, and the resulting catalog changes go through apply_system rather than
// commit.
void Session::settle_interrupted_moves() {
    if (!library_ || !library_->files) return;
    auto text = library_->files->read(rename::kMovePlanFile);
    // A plan that is missing, unreadable or empty means there is nothing to settle.
    if (!text || !*text || (*text)->empty()) return;
    const auto plan = rename::plan_from_text(**text);
    if (!plan)
        base::log::record(base::log::Level::Warn, kLibraryLogTarget,
                          "library: {} is not a plan of file moves; ignored", rename::kMovePlanFile);
    if (plan) {
        rename::RealFs fs;
        rename::Settled settled = rename::settle(fs, catalog_, *plan);
        // Taken before the ops are moved out below, as the messages still need the number.
        const std::size_t followed = settled.ops.size();
        if (followed != 0) {
            if (auto applied = apply_system(catalog::Op{catalog::Op::Batch{std::move(settled.ops)}});
                !applied) {
                const std::string message = fmt::format(
                    "Interrupted file moves could not be followed in the library ({}); relink with "
                    "Find Missing Photos.",
                    applied.error().to_string());
                base::log::record(base::log::Level::Error, kLibraryLogTarget, "library: {}", message);
                library_->warnings.push_back(message);
                return;  // the plan stays for the next opening
            }
        }
        if (settled.finished + settled.rolled_back != 0) {
            const std::string message = fmt::format(
                "File moves were interrupted when the library was last open: {} kept the new name and {} the "
                "old one; the library now points at {} photo record{} where the files are.",
                settled.finished, settled.rolled_back, followed, plural(followed));
            base::log::record(base::log::Level::Warn, kLibraryLogTarget, "library: {}", message);
            // When no photo record had to change, the outcome is only logged and the user gets no
            // warning.
            if (followed != 0) library_->warnings.push_back(message);
        }
    }
    // This session did not write the plan, so the flag is set by hand; otherwise moves_done would
    // return at once. A text that could not be parsed gets here as well and is emptied.
    library_->moves_recorded = true;
    moves_done();
}

// Brings the catalog in line after a failed batch whose files could not all be moved back. Each
// stuck pair names a file now lying at its second path. With none stuck, disk and catalog still
// agree and the plain message is enough.
std::string Session::follow_stuck(const catalog::Op& op, const rename::BatchMoveError& error,
                                  bool record_undo) {
    if (error.stuck.empty()) return error.message;
    std::set<std::string> paths;
    std::string list;
    for (const auto& [from, to] : error.stuck) {
        paths.insert(to);
        if (!list.empty()) list += ", ";
        list += fmt::format("{} \u2192 {}", from, to);
    }
    const std::size_t n = error.stuck.size();
    catalog::Op::Batch follow;
    rename::set_file_ops_to(op, paths, follow.ops);
    catalog::Op batch{std::move(follow)};
    // record_undo selects a named commit; without it the change goes through apply_system. The
    // number in the name counts stuck files, not photo records.
    Expected<void> done =
        record_undo ? commit(fmt::format("Rename {} Photo{} (partly)", n, plural(n)), std::move(batch))
                    : apply_system(std::move(batch));
    if (done)
        return fmt::format(
            "{}. {} file{} could not be moved back and kept the new name; the library now points "
            "there: {}",
            error.message, n, plural(n), list);
    return fmt::format(
        "{}. {} file{} could not be moved back and the library could not follow ({}); relink with "
        "Find Missing Photos: {}",
        error.message, n, plural(n), done.error().to_string(), list);
}

namespace {

// Walks nested batches and gathers the file moves that SetFile ops imply, comparing each target
// with the photo's present path. Photos without a path and unchanged paths add nothing.
void collect_moves(const catalog::Catalog& catalog, const catalog::Op& op, rename::MovePairs& out) {
    if (const auto* batch = std::get_if<catalog::Op::Batch>(&op.kind)) {
        for (const auto& inner : batch->ops) collect_moves(catalog, inner, out);
        return;
    }
    const auto* set = std::get_if<catalog::Op::SetFile>(&op.kind);
    if (!set) return;
    const std::string* to = set->source.path();
    if (!to) return;
    auto photo = catalog.photo(set->id);
    if (!photo) return;
    const std::string* now = photo->source.path();
    if (!now || rename::same_path(*now, *to)) return;
    // Two photo records sharing a.jpg and both going to b.jpg yield one pair, as a file can be
    // moved only once. The first target found is kept.
    for (const auto& pair : out)
        if (pair.first == *now) return;
    out.emplace_back(*now, *to);
}

}  // namespace

// Must be called before op is applied: afterwards the catalog already holds the new paths and the
// result would be empty.
std::vector<std::pair<std::string, std::string>> Session::file_moves(const catalog::Op& op) const {
    rename::MovePairs out;
    collect_moves(catalog_, op, out);
    return out;
}

}  // namespace vm::engine
