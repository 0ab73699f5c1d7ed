// Applying change operations: each kind's checks, in order, then its change; the result is the
// operation that undoes it. Values are exchanged with the catalog's, not copied: the operation's new
// value takes the field's place and the old value moves into the inverse.
//
// An inverse puts back what stood there, which the checks of a new value need not pass (a folder
// that arrived with photos, a stack naming a photo removed since). Such an inverse is marked as a
// restore, so that it applies alone, as an undo, and from the journal; the roll-back of a failing
// batch applies its inverses with no check beyond the existence of what they change.
#include <algorithm>
#include <base/fault.hpp>
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <catalog/filter.hpp>
#include <catalog/folders.hpp>
#include <catalog/op.hpp>
#include <unordered_map>
#include <utility>

namespace vm::catalog {
namespace {

// A photo keeps at most this many history steps; the oldest go first.
constexpr std::size_t kMaxHistory = 200;

std::string exists_text(std::string_view what, const auto& id) {
    return std::string(what) + " " + debug_text(id) + " exists";
}

// A counter names the next id to hand out; past the largest id it stays at the largest value.
void raise_counter(std::uint64_t& counter, std::uint64_t id) {
    counter = std::max(counter, id == UINT64_MAX ? id : id + 1);
}

// The checks of a stack's own list: two photos at least, none twice, each in the catalog.
CatalogResult<void> stack_list_problem(const Catalog& c, const std::vector<PhotoId>& list) {
    if (list.size() < 2) return vm::unexpected(CatalogError::invalid("a stack needs at least two photos"));
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (std::find(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(i), list[i]) !=
            list.begin() + static_cast<std::ptrdiff_t>(i))
            return vm::unexpected(
                CatalogError::invalid("photo " + debug_text(list[i]) + " twice in a stack"));
        if (!c.photos.contains(list[i])) return vm::unexpected(CatalogError::no_such_photo(list[i]));
    }
    return {};
}

CatalogError in_another_stack() {
    return CatalogError::invalid("a photo can be in only one stack");
}

// Which stacks hold each photo. One application builds it on its first stack check and keeps it in step
// with the stack kinds it applies afterwards, so that a batch of many stacks checks each against the
// others without reading every stack again.
class StackHolders {
  public:
    explicit StackHolders(const StackMap& stacks) {
        for (const auto& [id, stack] : stacks) add(id, stack.photos);
    }
    void add(StackId id, const std::vector<PhotoId>& photos) {
        for (PhotoId p : photos) holders_[p.value].push_back(id);
    }
    void remove(StackId id, const std::vector<PhotoId>& photos) {
        for (PhotoId p : photos) {
            const auto it = holders_.find(p.value);
            if (it == holders_.end()) continue;
            std::vector<StackId>& ids = it->second;
            if (const auto at = std::find(ids.begin(), ids.end(), id); at != ids.end()) ids.erase(at);
            if (ids.empty()) holders_.erase(it);
        }
    }
    // Whether a stack other than `id` holds one of the photos.
    bool shared_with_another(StackId id, const std::vector<PhotoId>& photos) const {
        for (PhotoId p : photos) {
            const auto it = holders_.find(p.value);
            if (it == holders_.end()) continue;
            for (StackId other : it->second)
                if (other != id) return true;
        }
        return false;
    }

  private:
    std::unordered_map<std::uint64_t, std::vector<StackId>> holders_;
};

class Applier {
  public:
    // Rolling back: every inverse meets the state its member left, so only existence is tested.
    explicit Applier(Catalog& c, bool rolling_back = false) : c_(c), rolling_back_(rolling_back) {}

    CatalogResult<Op> run(Op&& op) {
        return std::visit([this](auto& kind) { return (*this)(kind); }, op.kind);
    }

    // ---- photo kinds ----

    CatalogResult<Op> operator()(Op::AddPhoto& o) {
        const PhotoId id = o.photo->id;
        if (c_.photos.contains(id)) return invalid(exists_text("photo", id));
        raise_counter(c_.next_photo, id.value);
        c_.held.before_change(c_, id);
        // The record is taken in as it is; while another copy of the operation holds it, the catalog
        // changes a copy of it (photo_mut).
        c_.photos.emplace(id, std::move(o.photo).take());
        return Op{Op::RemovePhoto{id}};
    }
    CatalogResult<Op> operator()(Op::RemovePhoto& o) {
        const auto it = c_.photos.find(o.id);
        if (it == c_.photos.end()) return vm::unexpected(CatalogError::no_such_photo(o.id));
        c_.held.before_change(c_, o.id);
        // The record goes into the inverse as it is (records in the map are made as a Photo); the
        // inverse copies it before it changes it while others still hold it.
        Op::AddPhoto back{Shared<Photo>(std::const_pointer_cast<Photo>(std::move(it->second)))};
        c_.photos.erase(it);
        return Op{std::move(back)};
    }
    CatalogResult<Op> operator()(Op::SetRating& o) {
        if (checking() && o.rating > 5) return invalid("rating must be 0..=5");
        return exchange(o, &Photo::rating, &Op::SetRating::rating);
    }
    CatalogResult<Op> operator()(Op::SetFlag& o) { return exchange(o, &Photo::flag, &Op::SetFlag::flag); }
    CatalogResult<Op> operator()(Op::SetLabel& o) { return exchange(o, &Photo::label, &Op::SetLabel::label); }
    CatalogResult<Op> operator()(Op::SetDevelop& o) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        std::swap((*p)->develop, o.settings);
        swap((*p)->edited, o.edited);
        return Op{std::move(o)};
    }
    CatalogResult<Op> operator()(Op::SetMeta& o) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        std::swap((*p)->meta, *o.meta);
        return Op{std::move(o)};
    }
    CatalogResult<Op> operator()(Op::SetDeleted& o) {
        return exchange(o, &Photo::deleted, &Op::SetDeleted::deleted);
    }
    CatalogResult<Op> operator()(Op::SetLocal& o) { return exchange(o, &Photo::local, &Op::SetLocal::local); }
    CatalogResult<Op> operator()(Op::SetVersions& o) {
        return exchange(o, &Photo::versions, &Op::SetVersions::versions);
    }
    CatalogResult<Op> operator()(Op::SetHistory& o) {
        return exchange(o, &Photo::history, &Op::SetHistory::history);
    }
    CatalogResult<Op> operator()(Op::PushHistory& o) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        std::vector<HistoryStep>& history = (*p)->history;
        Op::SetHistory back{o.id, history};
        history.push_back(std::move(o.step));
        if (history.size() > kMaxHistory)
            history.erase(history.begin(),
                          history.begin() + static_cast<std::ptrdiff_t>(history.size() - kMaxHistory));
        return Op{std::move(back)};
    }

    // ---- album kinds ----

    CatalogResult<Op> operator()(Op::AddAlbum& o) {
        Album& a = o.album;
        if (c_.albums.contains(a.id)) return invalid(exists_text("album", a.id));
        if (checking(o))
            if (auto problem = addition_problem(a)) return vm::unexpected(std::move(*problem));
        const AlbumId id = a.id;
        raise_counter(c_.next_album, id.value);
        c_.albums.emplace(id, std::move(a));
        return Op{Op::RemoveAlbum{id}};
    }
    CatalogResult<Op> operator()(Op::RemoveAlbum& o) {
        const bool has_children = std::any_of(c_.albums.begin(), c_.albums.end(),
                                              [&](const auto& entry) { return entry.second.parent == o.id; });
        if (has_children) return invalid("folder is not empty");
        const auto it = c_.albums.find(o.id);
        if (it == c_.albums.end()) return vm::unexpected(CatalogError::no_such_album(o.id));
        Op::AddAlbum back{std::move(it->second)};
        c_.albums.erase(it);
        back.restore = addition_problem(back.album).has_value();
        return Op{std::move(back)};
    }
    CatalogResult<Op> operator()(Op::RenameAlbum& o) {
        return exchange_album(o, &Album::name, &Op::RenameAlbum::name);
    }
    CatalogResult<Op> operator()(Op::MoveAlbum& o) {
        if (checking() && o.parent) {
            const Album* parent = c_.album(*o.parent);
            if (*o.parent == o.id || !parent || !parent->folder)
                return invalid("parent must be another folder");
            // Walk up from the new parent; meeting the moved album means a move into itself.
            std::optional<AlbumId> at = o.parent;
            std::size_t steps = 0;
            while (at) {
                if (*at == o.id) return invalid("cannot move a folder into itself");
                const Album* up = c_.album(*at);
                if (!up || ++steps > c_.albums.size()) break;
                at = up->parent;
            }
        }
        const auto it = c_.albums.find(o.id);
        if (it == c_.albums.end()) return vm::unexpected(CatalogError::no_such_album(o.id));
        Album& a = it->second;
        if (a.parent == o.parent) return Op{std::move(o)};
        Op::MoveAlbum back{o.id, a.parent};
        const std::optional<std::uint32_t> order = a.order;
        a.parent = o.parent;
        a.order.reset();
        if (!order) return Op{std::move(back)};
        Op::Batch both;
        both.ops.emplace_back(std::move(back));
        both.ops.emplace_back(Op::SetAlbumOrder{o.id, order});
        return Op{std::move(both)};
    }
    CatalogResult<Op> operator()(Op::SetAlbumOrder& o) {
        return exchange_album(o, &Album::order, &Op::SetAlbumOrder::order);
    }
    CatalogResult<Op> operator()(Op::SetAlbumPhotos& o) {
        const auto it = c_.albums.find(o.id);
        if (it == c_.albums.end()) return vm::unexpected(CatalogError::no_such_album(o.id));
        if (checking(o))
            if (auto problem = photos_problem(it->second, o.photos)) return invalid(std::move(*problem));
        std::swap(it->second.photos, o.photos);
        o.restore = photos_problem(it->second, o.photos).has_value();
        return Op{std::move(o)};
    }
    CatalogResult<Op> operator()(Op::SetAlbumCover& o) {
        return exchange_album(o, &Album::cover, &Op::SetAlbumCover::cover);
    }
    CatalogResult<Op> operator()(Op::SetAlbumRules& o) {
        if (checking(o))
            if (auto ok = c_.validate_rules(o.rules); !ok) return vm::unexpected(std::move(ok).error());
        const auto it = c_.albums.find(o.id);
        if (it == c_.albums.end()) return vm::unexpected(CatalogError::no_such_album(o.id));
        if (!it->second.smart) return invalid("not a smart album");
        std::swap(it->second.smart, o.rules);
        o.restore = !c_.validate_rules(o.rules);
        return Op{std::move(o)};
    }

    // ---- stack kinds ----

    CatalogResult<Op> operator()(Op::AddStack& o) {
        const StackId id = o.stack.id;
        if (c_.stacks.contains(id)) return invalid(exists_text("stack", id));
        if (checking(o))
            if (auto ok = stack_problem(id, o.stack.photos); !ok)
                return vm::unexpected(std::move(ok).error());
        raise_counter(c_.next_stack, id.value);
        const auto placed = c_.stacks.emplace(id, std::move(o.stack)).first;
        if (holders_) holders_->add(id, placed->second.photos);
        return Op{Op::RemoveStack{id}};
    }
    CatalogResult<Op> operator()(Op::RemoveStack& o) {
        const auto it = c_.stacks.find(o.id);
        if (it == c_.stacks.end()) return vm::unexpected(CatalogError::no_such_stack(o.id));
        if (holders_) holders_->remove(o.id, it->second.photos);
        Op::AddStack back{std::move(it->second)};
        c_.stacks.erase(it);
        back.restore = !stack_problem(back.stack.id, back.stack.photos);
        return Op{std::move(back)};
    }
    CatalogResult<Op> operator()(Op::SetStack& o) {
        const auto it = c_.stacks.find(o.id);
        if (it == c_.stacks.end()) return vm::unexpected(CatalogError::no_such_stack(o.id));
        if (checking(o))
            if (auto ok = stack_problem(o.id, o.photos); !ok) return vm::unexpected(std::move(ok).error());
        if (holders_) holders_->remove(o.id, it->second.photos);
        std::swap(it->second.photos, o.photos);
        std::swap(it->second.collapsed, o.collapsed);
        if (holders_) holders_->add(o.id, it->second.photos);
        o.restore = !stack_problem(o.id, o.photos);
        return Op{std::move(o)};
    }

    // ---- photo file kinds ----

    CatalogResult<Op> operator()(Op::SetCaptured& o) {
        if (checking() && o.captured && !stacks::iso_seconds(*o.captured))
            return invalid("not a date: " + *o.captured);
        return exchange(o, &Photo::captured, &Op::SetCaptured::captured);
    }
    CatalogResult<Op> operator()(Op::SetAnalysis& o) {
        return exchange(o, &Photo::analysis, &Op::SetAnalysis::analysis);
    }
    CatalogResult<Op> operator()(Op::SetFile& o) {
        if (checking() && base::trim(o.file_name).empty()) return invalid("empty file name");
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        std::swap((*p)->file_name, o.file_name);
        std::swap((*p)->source, o.source);
        return Op{std::move(o)};
    }
    CatalogResult<Op> operator()(Op::Relink& o) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        std::swap((*p)->file_name, o.file_name);
        std::swap((*p)->source, o.source);
        if (o.format) std::swap((*p)->format, *o.format);
        return Op{std::move(o)};
    }
    CatalogResult<Op> operator()(Op::SetContent& o) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        Photo& ph = **p;
        std::swap(ph.width, o.width);
        std::swap(ph.height, o.height);
        std::swap(ph.file_size, o.file_size);
        std::swap(ph.content_hash, o.content_hash);
        swap(ph.preview_only, o.preview_only);
        return Op{std::move(o)};
    }

    // ---- catalog kinds ----

    CatalogResult<Op> operator()(Op::SetLabelName& o) {
        Op::SetLabelName back{o.label, c_.custom_label_name(o.label)};
        const std::string_view name = o.name ? base::trim(*o.name) : std::string_view{};
        if (name.empty())
            c_.label_names.erase(o.label);
        else
            c_.label_names[o.label] = std::string(name);
        return Op{std::move(back)};
    }
    CatalogResult<Op> operator()(Op::SetBrowsed& o) {
        std::string key = folder_key(o.folder);
        std::optional<std::string> previous;
        const auto it = c_.browsed.find(key);
        if (it != c_.browsed.end()) previous = std::move(it->second);
        if (o.at)
            c_.browsed.insert_or_assign(key, std::move(*o.at));
        else if (it != c_.browsed.end())
            c_.browsed.erase(it);
        return Op{Op::SetBrowsed{std::move(key), std::move(previous)}};
    }
    CatalogResult<Op> operator()(Op::Batch& o) {
        std::vector<Op> undo;
        undo.reserve(o.ops.size());
        for (Op& member : o.ops) {
            auto inverse = run(std::move(member));
            if (!inverse) {
                // Put back what the batch changed, newest first; only the counters stay raised.
                Applier back(c_, true);
                bool all_back = true;
                for (auto u = undo.rbegin(); u != undo.rend(); ++u)
                    all_back = back.run(std::move(*u)) && all_back;
                VM_CHECK(all_back, "a failing batch could not put back what it changed");
                return inverse;
            }
            undo.push_back(std::move(*inverse));
        }
        std::reverse(undo.begin(), undo.end());
        return Op{Op::Batch{std::move(undo)}};
    }

  private:
    // Whether the checks of a new value run: not while rolling back, nor for a marked restore.
    bool checking() const { return !rolling_back_; }
    template <class O>
    bool checking(const O& o) const {
        return !rolling_back_ && !o.restore;
    }

    // The checks of an album being added, after its id: its parent, and a smart album's rules.
    std::optional<CatalogError> addition_problem(const Album& a) const {
        if (a.parent) {
            const Album* parent = c_.album(*a.parent);
            if (!parent || !parent->folder) return CatalogError::invalid("parent must be an existing folder");
        }
        if (a.smart) {
            if (a.folder || !a.photos.empty())
                return CatalogError::invalid("a smart album holds rules, not photos");
            if (auto ok = c_.validate_rules(a.smart); !ok) return std::move(ok).error();
        }
        return std::nullopt;
    }
    // Why the album cannot be given the list: only plain albums hold photos.
    static std::optional<std::string> photos_problem(const Album& a, const std::vector<PhotoId>& list) {
        if (list.empty()) return std::nullopt;
        if (a.folder) return "folders can't hold photos";
        if (a.smart) return "smart albums update automatically";
        return std::nullopt;
    }

    // The checks of a stack's photo list before it is stored: the list's own, then that no other stack
    // holds one of its photos (through this application's holders of each photo).
    CatalogResult<void> stack_problem(StackId id, const std::vector<PhotoId>& list) {
        if (auto ok = stack_list_problem(c_, list); !ok) return ok;
        if (!holders_) holders_.emplace(c_.stacks);
        if (holders_->shared_with_another(id, list)) return vm::unexpected(in_another_stack());
        return {};
    }

    static CatalogResult<Op> invalid(std::string text) {
        return vm::unexpected(CatalogError::invalid(std::move(text)));
    }

    // Exchanges one field of a photo with the operation's value; the operation becomes the inverse.
    template <class O, class T, class V>
    CatalogResult<Op> exchange(O& o, T Photo::*field, V O::*value) {
        auto p = c_.photo_mut(o.id);
        if (!p) return vm::unexpected(std::move(p).error());
        using std::swap;  // a member held out of line exchanges with the operation's optional
        swap((*p)->*field, o.*value);
        return Op{std::move(o)};
    }
    template <class O, class T>
    CatalogResult<Op> exchange_album(O& o, T Album::*field, T O::*value) {
        const auto it = c_.albums.find(o.id);
        if (it == c_.albums.end()) return vm::unexpected(CatalogError::no_such_album(o.id));
        std::swap(it->second.*field, o.*value);
        return Op{std::move(o)};
    }

    Catalog& c_;
    bool rolling_back_;
    std::optional<StackHolders> holders_;
};

}  // namespace

namespace {

CatalogResult<Op> checked_apply(Catalog& c, Op op) {
    // Nothing is touched before the whole operation is known to store and read back.
    if (auto problem = find_unstorable(op)) return vm::unexpected(CatalogError::invalid(std::move(*problem)));
    return Applier(c).run(std::move(op));
}

}  // namespace

CatalogResult<Op> Catalog::apply(Op op) {
    auto inverse = checked_apply(*this, std::move(op));
    // The records the operation added, changed or removed (or a refused one put back) are counted again.
    held.settle(*this);
    if (!inverse) {
        // A refused batch was rolled back, but a record it changed may now be a copy of the one the
        // pieces hold.
        handoff_pieces.clear();
        return inverse;
    }
    ++revision;
    Change change = change_of(*inverse);
    change.revision = revision;
    handoff_pieces.follow(change, *this);
    recent.add(std::move(change));
    return inverse;
}

CatalogResult<Op> Catalog::apply_inner(Op op) {
    handoff_pieces.clear();
    held.drop();
    return checked_apply(*this, std::move(op));
}

CatalogResult<void> Catalog::validate_rules(const std::shared_ptr<const SmartFilter>& rules) const {
    if (!rules) return {};
    if (rules->deleted)
        return vm::unexpected(CatalogError::invalid("smart album rules can't select deleted photos"));
    if (rules->album) {
        const Album* named = album(*rules->album);
        if (named && named->smart)
            return vm::unexpected(
                CatalogError::invalid("smart album rules can't reference another smart album"));
    }
    return {};
}

}  // namespace vm::catalog
