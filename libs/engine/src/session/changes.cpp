// Commits, undo, redo and interactions.

#include <fmt/format.h>

#include <algorithm>
#include <engine/commands/folders/browse.hpp>
#include <engine/rename/moves.hpp>
#include <engine/session/session.hpp>
#include <unordered_set>
#include <utility>

namespace vm::engine {

namespace {

// Bounds the recursion of single_photo through nested batches; a batch met at this depth counts as
// having no single photo.
constexpr unsigned kSinglePhotoDepth = 8;

EngineError catalog_error(const catalog::CatalogError& e) {
    return EngineError::catalog(e.message());
}

// The photos `op` takes out of the view: those it removes from the catalog, and those it moves to
// Recently Deleted unless that is the view (`deleted_shown`).
void removed_by(const catalog::Op& op, bool deleted_shown, std::unordered_set<catalog::PhotoId>& out) {
    using O = catalog::Op;
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, O::RemovePhoto>) {
                out.insert(k.id);
            } else if constexpr (std::is_same_v<K, O::SetDeleted>) {
                // A photo marked deleted stays in place while the view is Recently Deleted, so it
                // is not collected then.
                if (k.deleted && !deleted_shown) out.insert(k.id);
            } else if constexpr (std::is_same_v<K, O::Batch>) {
                for (const O& inner : k.ops) removed_by(inner, deleted_shown, out);
            }
        },
        op.kind);
}

}  // namespace

// Gives a photo only when the whole change concerns that one photo. A batch of SetDevelop and
// PushHistory for photo 7 gives 7; the same batch with a SetRating for photo 9 added gives
// nullopt, as does an op of a kind not listed here.
std::optional<catalog::PhotoId> single_photo(const catalog::Op& op, unsigned depth) {
    using O = catalog::Op;
    return std::visit(
        [&](const auto& k) -> std::optional<catalog::PhotoId> {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, O::SetRating> || std::is_same_v<K, O::SetFlag> ||
                          std::is_same_v<K, O::SetLabel> || std::is_same_v<K, O::SetDevelop> ||
                          std::is_same_v<K, O::SetMeta> || std::is_same_v<K, O::SetVersions> ||
                          std::is_same_v<K, O::SetHistory> || std::is_same_v<K, O::PushHistory>) {
                return k.id;
            } else if constexpr (std::is_same_v<K, O::Batch>) {
                // The empty batch must be turned away before front() is called on it.
                if (depth >= kSinglePhotoDepth || k.ops.empty()) return std::nullopt;
                auto first = single_photo(k.ops.front(), depth + 1);
                if (!first) return std::nullopt;
                // An inner op without a single photo gives nullopt, which differs from `first` and
                // so ends the search too.
                for (std::size_t i = 1; i < k.ops.size(); ++i)
                    if (single_photo(k.ops[i], depth + 1) != first) return std::nullopt;
                return first;
            } else {
                return std::nullopt;
            }
        },
        op.kind);
}

// The inverse that the catalog hands back becomes the undo step. A refused change returns before
// the history is touched, so no step exists for a change that was not made.
Expected<void> Session::commit(std::string_view label, catalog::Op op) {
    auto inverse = apply_and_queue(std::move(op));
    if (!inverse) return base::unexpected(std::move(inverse.error()));
    history_.record(std::move(*inverse), label);
    return {};
}

Expected<void> Session::commit_with_folder(std::string_view label, catalog::Op op, FolderMove move) {
    auto inverse = apply_and_queue(std::move(op));
    if (!inverse) return base::unexpected(std::move(inverse.error()));
    history_.record_with_folder(std::move(*inverse), label, std::move(move));
    return {};
}

// Sends the commits made during this object's life into `job`. The previous target is kept in
// outer_ and put back by the destructor, so such scopes can be nested, provided they end in the
// reverse order of their start.
Session::JobCommits::JobCommits(Session& session, std::uint64_t job)
    : session_(session), outer_(session.history_.commit_into(job)) {}

Session::JobCommits::~JobCommits() {
    session_.history_.commit_into(outer_);
}

void Session::end_job(std::uint64_t job, std::string_view label) {
    history_.end_job(job, label);
}

Expected<catalog::Op> Session::apply_and_queue(catalog::Op op) {
    // Copied first, since applying consumes the op and the queue needs the same change afterwards.
    catalog::Op copy = op;
    return apply_and_queue(std::move(op), std::move(copy));
}

// Applies `op` but queues `record`, which lets a caller journal a change in another form than the
// one applied. The catalog goes first: a refused change is neither queued nor allowed to alter the
// selection.
Expected<catalog::Op> Session::apply_and_queue(catalog::Op op, catalog::Op record) {
    const catalog::SettingsTexts::Use texts(settings_texts_);
    auto inverse = catalog_.apply(std::move(op));
    if (!inverse) return base::unexpected(catalog_error(inverse.error()));
    // Reads `record`, as `op` was moved away above, and must run before `record` itself is moved
    // into the queue.
    unselect_removed(record);
    pending_.push(std::move(record));
    return std::move(*inverse);
}

void Session::unselect_removed(const catalog::Op& applied) {
    const Selection& selection = selection_.get();
    if (selection.ids.empty() && !selection.active) return;
    std::unordered_set<catalog::PhotoId> removed;
    removed_by(applied, browsing_.source().kind == LibrarySource::Kind::RecentlyDeleted, removed);
    if (removed.empty()) return;
    // Worked out before drop changes the selection.
    const bool active_left = selection.active && removed.contains(*selection.active);
    const bool dropped = selection_.drop(removed);
    // The selection stands when the active photo remains and either nothing was dropped or some
    // photos are still selected. With 3, 5 and 8 selected and 5 active, removing 8 leaves 3 and 5
    // and returns here; removing 5 goes on to choose a new photo.
    if (!active_left && (!dropped || !selection.ids.empty())) return;
    // As after a deletion: the first photo of the view, or nothing in an empty view.
    auto shown = visible();
    selection_.set(shown->empty() ? Selection{} : Selection::single(shown->front()));
    edit_marks_.clear();
}

// For changes that must be saved but not undone: the change is queued like a commit, while its
// inverse is thrown away and no history step is recorded.
Expected<void> Session::apply_system(catalog::Op op) {
    catalog::Op copy = op;
    return apply_system(std::move(op), std::move(copy));
}

Expected<void> Session::apply_system(catalog::Op op, catalog::Op record) {
    auto inverse = apply_and_queue(std::move(op), std::move(record));
    if (!inverse) return base::unexpected(std::move(inverse.error()));
    return {};
}

void Session::merge_undo(std::size_t n, std::string_view label) {
    history_.merge_newest(n, label);
}

void Session::relabel_newest_step(std::string_view label) {
    history_.relabel_newest(label);
}

// Brings the disk in line with the step before the catalog is changed, for undo and redo alike.
// The catalog comes last because it can still refuse the op, and the renames are then run in the
// other direction. The caller queues the change and updates the history.
Expected<catalog::Op> Session::apply_recorded(catalog::Op op, const std::optional<FolderMove>& move) {
    // Photo files renamed by the step move with it; the moves are written down before the first.
    const rename::MovePairs files = file_moves(op);
    // Emptied at the start so that it holds only what this step renames.
    sidecars_renamed_.clear();
    rename::RealFs fs;
    if (move || !files.empty())
        if (auto recorded = record_moves(fs, files, move); !recorded)
            return base::unexpected(recorded.error());
    if (move)
        if (auto r = cmd::browse::rename_folder_on_disk(move->from, move->to); !r)
            return base::unexpected(
                EngineError::message(fmt::format("can't move the folder back: {}", r.error())));
    if (!files.empty())
        if (auto r = rename::move_all(fs, files, &sidecars_renamed_); !r)
            return base::unexpected(EngineError::message(
                fmt::format("can't move the files back: {}", follow_stuck(op, r.error(), false))));
    auto inverse = catalog_.apply(std::move(op));
    if (!inverse) {
        if (move)
            (void)cmd::browse::rename_folder_on_disk(move->to, move->from);  // a failure leaves it moved
        if (!files.empty())
            if (auto back = rename::move_all(fs, rename::reversed(files)); !back)
                return base::unexpected(
                    EngineError::message(fmt::format("{}; the files could not all be moved back: {}",
                                                     inverse.error().message(), back.error().message)));
        return base::unexpected(catalog_error(inverse.error()));
    }
    // Only reached once the catalog has taken the change.
    if (move) cmd::browse::follow_folder(*this, move->from, move->to);
    return std::move(*inverse);
}

void Session::show_undone(const catalog::Op& op) {
    auto p = single_photo(op);
    // A step over several photos has no single one to show, so the selection stays as it is.
    if (!p || selection_.get().active == p) return;
    auto shown = visible();
    // A photo outside the present view is not selected, as the view itself is not changed here.
    if (std::find(shown->begin(), shown->end(), *p) == shown->end()) return;
    // A photo that is already selected only becomes the active one, which keeps the others
    // selected.
    if (selection_.get().contains(*p))
        selection_.make_active(*p);
    else
        selection_.set(Selection::single(*p));
    edit_marks_.clear();
}

// Undo and redo share this path: the entry is taken from its side, its op applied, and the inverse
// handed to the history to serve the opposite direction. The label of the step is returned.
Expected<std::string> Session::step(History::Side side, std::string_view nothing_text) {
    std::optional<UndoEntry> taken = history_.take(side);
    if (!taken) return base::unexpected(EngineError::message(std::string(nothing_text)));
    UndoEntry e = std::move(*taken);
    // A copy is applied, so that a step the catalog refuses goes back whole; the copy shares the
    // photo records the step puts back instead of duplicating them.
    auto inverse = apply_recorded(e.op, e.folder_move);
    if (!inverse) {
        // The entry was taken out of the history above, so without this a refused step would be
        // lost and could not be tried again.
        history_.put_back(side, std::move(e));
        moves_done();
        return base::unexpected(inverse.error());
    }
    // Both calls read e.op, so they must come before it is moved into the queue. Dropping removed
    // photos first lets show_undone work on a selection without them.
    unselect_removed(e.op);
    show_undone(e.op);
    pending_.push(std::move(e.op));
    moves_done();
    // Only e.op has been moved from by now; the label and the folder move are still whole.
    history_.applied(side, std::move(*inverse), e.label, e.folder_move);
    return e.label;
}

Expected<std::string> Session::undo_step() {
    return step(History::Side::Undo, "nothing to undo");
}

Expected<std::string> Session::redo_step() {
    return step(History::Side::Redo, "nothing to redo");
}

Expected<void> Session::begin_interaction(std::string_view label) {
    // A running interaction is ended, not discarded, so its result becomes a step of its own
    // before the new one starts. If that fails, the new one does not begin.
    if (interaction_)
        if (auto r = end_interaction(); !r) return r;
    auto id = active();
    if (!id) return base::unexpected(EngineError::message("no active photo"));
    interaction_ = Interaction{std::string(label), develop_of(*id), *id};
    return {};
}

// Turns the many changes of an interaction into one undo step. The settings from before it are put
// back first, so that set_develop sees the whole distance: a slider dragged from 0 through 0.3 to
// 0.7 is undone from 0.7 straight to 0.
Expected<void> Session::end_interaction() {
    if (!interaction_) return {};
    Interaction i = std::move(*interaction_);
    // Must be cleared before set_develop below, which would otherwise take the change for one more
    // part of the interaction and record nothing.
    interaction_.reset();
    auto photo = catalog_.photo(i.photo);
    if (!photo) return {};
    catalog::SettingsHandle current = photo->develop;
    // An interaction that ends where it began leaves no step.
    if (*current == *i.before) return {};
    auto put_back =
        catalog_.apply(catalog::Op{catalog::Op::SetDevelop{i.photo, i.before, i.label, std::nullopt}});
    if (!put_back) return base::unexpected(catalog_error(put_back.error()));
    return set_develop(i.photo, *current, i.label);
}

// Putting the earlier settings back is enough: set_develop neither queued nor recorded what it
// applied during the interaction, so the history and the journal have nothing to take back.
Expected<void> Session::cancel_interaction() {
    if (!interaction_) return {};
    Interaction i = std::move(*interaction_);
    interaction_.reset();
    auto put_back =
        catalog_.apply(catalog::Op{catalog::Op::SetDevelop{i.photo, i.before, i.label, std::nullopt}});
    if (!put_back) return base::unexpected(catalog_error(put_back.error()));
    return {};
}

}  // namespace vm::engine
