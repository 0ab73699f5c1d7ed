// Commits, undo, redo and interactions.

#include <fmt/format.h>

#include <engine/commands/browse.hpp>
#include <engine/rename/moves.hpp>
#include <engine/session/session.hpp>

namespace vm::engine {

namespace {

constexpr unsigned kSinglePhotoDepth = 8;

EngineError catalog_error(const catalog::CatalogError& e) {
    return EngineError::catalog(e.message());
}

}  // namespace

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
                if (depth >= kSinglePhotoDepth || k.ops.empty()) return std::nullopt;
                auto first = single_photo(k.ops.front(), depth + 1);
                if (!first) return std::nullopt;
                for (std::size_t i = 1; i < k.ops.size(); ++i)
                    if (single_photo(k.ops[i], depth + 1) != first) return std::nullopt;
                return first;
            } else {
                return std::nullopt;
            }
        },
        op.kind);
}

Expected<void> Session::commit(std::string_view label, catalog::Op op) {
    auto inverse = apply_and_queue(std::move(op));
    if (!inverse) return base::unexpected(std::move(inverse.error()));
    if (undo_.size() >= kUndoMax)
        undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(undo_.size() - kUndoMax + 1));
    undo_.push_back({std::move(*inverse), std::string(label), std::nullopt});
    redo_.clear();
    return {};
}

Expected<void> Session::commit_with_folder(std::string_view label, catalog::Op op, FolderMove move) {
    if (auto r = commit(label, std::move(op)); !r) return r;
    undo_.back().folder_move = std::move(move);
    return {};
}

Expected<catalog::Op> Session::apply_and_queue(catalog::Op op) {
    catalog::Op copy = op;
    return apply_and_queue(std::move(op), std::move(copy));
}

Expected<catalog::Op> Session::apply_and_queue(catalog::Op op, catalog::Op record) {
    const catalog::SettingsTexts::Use texts(settings_texts_);
    auto inverse = catalog_.apply(std::move(op));
    if (!inverse) return base::unexpected(catalog_error(inverse.error()));
    pending_.push_back(std::move(record));
    return std::move(*inverse);
}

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
    if (n < 2 || undo_.size() < n) return;
    for (std::size_t i = undo_.size() - n; i < undo_.size(); ++i)
        if (undo_[i].folder_move) return;
    catalog::Op::Batch batch;
    batch.ops.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        batch.ops.push_back(std::move(undo_.back().op));
        undo_.pop_back();
    }
    undo_.push_back({catalog::Op{std::move(batch)}, std::string(label), std::nullopt});
}

void Session::relabel_newest_step(std::string_view label) {
    if (!undo_.empty()) undo_.back().label = std::string(label);
}

Expected<catalog::Op> Session::apply_recorded(catalog::Op op, const std::optional<FolderMove>& move) {
    // Photo files renamed by the step move with it; the moves are written down before the first.
    const rename::MovePairs files = file_moves(op);
    rename::RealFs fs;
    if (move || !files.empty())
        if (auto recorded = record_moves(fs, files, move); !recorded)
            return base::unexpected(recorded.error());
    if (move)
        if (auto r = cmd::browse::rename_folder_on_disk(move->from, move->to); !r)
            return base::unexpected(
                EngineError::message(fmt::format("can't move the folder back: {}", r.error())));
    if (!files.empty())
        if (auto r = rename::move_all(fs, files); !r)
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
    if (move) cmd::browse::follow_folder(*this, move->from, move->to);
    return std::move(*inverse);
}

void Session::show_undone(const catalog::Op& op) {
    auto p = single_photo(op);
    if (!p || selection_.active == p) return;
    auto shown = visible();
    if (std::find(shown->begin(), shown->end(), *p) == shown->end()) return;
    if (selection_.contains(*p))
        selection_.active = *p;
    else
        selection_ = Selection::single(*p);
    ++selection_changes_;
    active_mask_.reset();
    selected_spot_.reset();
}

template <class From, class To>
Expected<std::string> Session::step(From& from, To& to, std::string_view nothing_text) {
    if (from.empty()) return base::unexpected(EngineError::message(std::string(nothing_text)));
    UndoEntry e = std::move(from.back());
    from.pop_back();
    // A copy is applied, so that a step the catalog refuses goes back whole; the copy shares the
    // photo records the step puts back instead of duplicating them.
    auto inverse = apply_recorded(e.op, e.folder_move);
    if (!inverse) {
        from.push_back(std::move(e));
        moves_done();
        return base::unexpected(inverse.error());
    }
    show_undone(e.op);
    pending_.push_back(std::move(e.op));
    moves_done();
    std::optional<FolderMove> back;
    if (e.folder_move) back = FolderMove{e.folder_move->to, e.folder_move->from};
    to.push_back({std::move(*inverse), e.label, std::move(back)});
    return e.label;
}

Expected<std::string> Session::undo_step() {
    return step(undo_, redo_, "nothing to undo");
}

Expected<std::string> Session::redo_step() {
    return step(redo_, undo_, "nothing to redo");
}

Expected<void> Session::begin_interaction(std::string_view label) {
    if (interaction_)
        if (auto r = end_interaction(); !r) return r;
    auto id = active();
    if (!id) return base::unexpected(EngineError::message("no active photo"));
    interaction_ = Interaction{std::string(label), develop_of(*id), *id};
    return {};
}

Expected<void> Session::end_interaction() {
    if (!interaction_) return {};
    Interaction i = std::move(*interaction_);
    interaction_.reset();
    auto photo = catalog_.photo(i.photo);
    if (!photo) return {};
    catalog::SettingsHandle current = photo->develop;
    if (*current == *i.before) return {};
    auto put_back =
        catalog_.apply(catalog::Op{catalog::Op::SetDevelop{i.photo, i.before, i.label, std::nullopt}});
    if (!put_back) return base::unexpected(catalog_error(put_back.error()));
    return set_develop(i.photo, *current, i.label);
}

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
