/*
 * Works out edits to photo stacks as ops, and lays out photo lists with their stacks gathered. The
 * editing functions return ops and leave the stacks themselves as they are; those that may create
 * a stack take the catalog non-const to draw a new id from it. The first photo of a stack is its
 * top. The arranging class copies the stacks' members once and then works from that copy, so it
 * does not follow later catalog changes. A separate pass over capture times returns runs of
 * unstacked photos, in the form group_each_ops takes.
 */
#include <algorithm>
#include <catalog/dates.hpp>
#include <catalog/op.hpp>
#include <catalog/stacks.hpp>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vm::catalog {
namespace {

// How far a walk through the photos in id order steps before it searches for the next photo.
constexpr std::size_t kWalkSteps = 8;

bool holds_any(const Stack& s, const std::unordered_set<PhotoId>& ids) {
    return std::any_of(s.photos.begin(), s.photos.end(), [&](PhotoId p) { return ids.contains(p); });
}

}  // namespace

const Stack* stack(const Catalog& catalog, StackId id) {
    const auto it = catalog.stacks.find(id);
    return it == catalog.stacks.end() ? nullptr : &it->second;
}

// A linear search through the stacks. The pointer refers into the catalog, so it is good only
// while that stack stays there.
const Stack* stack_of(const Catalog& catalog, PhotoId photo) {
    for (const auto& [id, s] : catalog.stacks) {
        if (s.position(photo)) return &s;
    }
    return nullptr;
}

StackIndex stack_index(const Catalog& catalog) {
    StackIndex index;
    for (const auto& [id, s] : catalog.stacks) {
        // Assignment lets the last stack visited win for a photo held by two, while try_emplace in
        // first_stacks keeps the first, which is also the one stack_of finds.
        for (std::size_t i = 0; i < s.photos.size(); ++i) index[s.photos[i]] = StackPlace{id, i};
    }
    return index;
}

FirstStacks first_stacks(const Catalog& catalog) {
    FirstStacks first;
    for (const auto& [id, s] : catalog.stacks) {
        for (const PhotoId p : s.photos) first.try_emplace(p, id);
    }
    return first;
}

namespace {

// Merges top, the others and the whole of every stack they touch into one stack. With stacks A =
// [1, 2] and B = [3, 4], top 5 and others {3, 1}, the members become 5, 3, 1, 4, 2; B is met first
// and survives, A is removed. first_stack must match the catalog's present stacks, since at()
// throws on an id that is gone.
std::optional<Op> group_with(Catalog& catalog, const FirstStacks& first_stack, PhotoId top,
                             const std::vector<PhotoId>& others, bool collapsed) {
    std::vector<PhotoId> members;
    std::unordered_set<PhotoId> in;
    const auto add = [&](PhotoId p) {
        // Drops photos the catalog does not have and repeats, keeping the order of first arrival.
        if (catalog.photos.contains(p) && in.insert(p).second) members.push_back(p);
    };
    add(top);
    for (const PhotoId p : others) add(p);

    std::vector<StackId> touched;
    for (const PhotoId p : members) {
        const auto it = first_stack.find(p);
        if (it != first_stack.end() &&
            std::find(touched.begin(), touched.end(), it->second) == touched.end()) {
            touched.push_back(it->second);
        }
    }
    for (const StackId id : touched) {
        for (const PhotoId p : catalog.stacks.at(id).photos) add(p);
    }
    // The front differs from top when the catalog lacks top. Leaving here, before alloc_stack_id,
    // means a refused grouping uses up no id.
    if (members.size() < 2 || members.front() != top) return std::nullopt;

    Op::Batch batch;
    // The absorbed stacks are removed ahead of the op that puts their photos into the surviving
    // one.
    for (std::size_t i = 1; i < touched.size(); ++i) batch.ops.emplace_back(Op::RemoveStack{touched[i]});
    if (!touched.empty()) {
        batch.ops.emplace_back(Op::SetStack{touched.front(), std::move(members), collapsed});
    } else {
        batch.ops.emplace_back(Op::AddStack{Stack{catalog.alloc_stack_id(), std::move(members), collapsed}});
    }
    return Op{std::move(batch)};
}

}  // namespace

std::optional<Op> group_ops(Catalog& catalog, PhotoId top, const std::vector<PhotoId>& others,
                            bool collapsed) {
    return group_with(catalog, first_stacks(catalog), top, others, collapsed);
}

std::vector<Op> group_each_ops(Catalog& catalog, const std::vector<std::vector<PhotoId>>& groups,
                               bool collapsed) {
    // Built once for all groups, so each group is worked out against the stacks as they stand now,
    // not as an earlier group's ops would leave them.
    const FirstStacks first_stack = first_stacks(catalog);
    std::vector<Op> out;
    out.reserve(groups.size());
    for (const std::vector<PhotoId>& g : groups) {
        if (g.empty()) continue;
        // The front photo is passed again within g; the duplicate check in group_with drops it.
        if (auto op = group_with(catalog, first_stack, g.front(), g, collapsed))
            out.push_back(std::move(*op));
    }
    return out;
}

std::optional<Op> stack_with_ops(Catalog& catalog, PhotoId top, const std::vector<PhotoId>& others) {
    return group_ops(catalog, top, others, true);
}

std::vector<Op> ungroup_ops(const Catalog& catalog, const std::vector<PhotoId>& photos) {
    const std::unordered_set<PhotoId> ids(photos.begin(), photos.end());
    std::vector<Op> out;
    for (const auto& [id, s] : catalog.stacks) {
        if (holds_any(s, ids)) out.emplace_back(Op::RemoveStack{id});
    }
    return out;
}

std::vector<Op> remove_from_stacks_ops(const Catalog& catalog, const std::vector<PhotoId>& photos) {
    const std::unordered_set<PhotoId> ids(photos.begin(), photos.end());
    std::vector<Op> out;
    for (const auto& [id, s] : catalog.stacks) {
        if (!holds_any(s, ids)) continue;
        std::vector<PhotoId> remaining;
        for (const PhotoId p : s.photos) {
            if (!ids.contains(p)) remaining.push_back(p);
        }
        // A stack needs two photos to remain: taking one from three rewrites the stack, taking one
        // from two removes it.
        if (remaining.size() >= 2) {
            out.emplace_back(Op::SetStack{id, std::move(remaining), s.collapsed});
        } else {
            out.emplace_back(Op::RemoveStack{id});
        }
    }
    return out;
}

// Nothing to do for a photo in no stack or already on top. Otherwise the rest keep their order:
// raising 3 in [1, 2, 3] gives [3, 1, 2].
std::optional<Op> set_top_ops(const Catalog& catalog, PhotoId photo) {
    const Stack* s = stack_of(catalog, photo);
    if (s == nullptr || s->photos.front() == photo) return std::nullopt;
    std::vector<PhotoId> list{photo};
    for (const PhotoId p : s->photos) {
        if (p != photo) list.push_back(p);
    }
    return Op{Op::SetStack{s->id, std::move(list), s->collapsed}};
}

std::optional<Op> move_in_stack_ops(const Catalog& catalog, PhotoId photo, std::int64_t step) {
    const Stack* s = stack_of(catalog, photo);
    if (s == nullptr) return std::nullopt;
    const auto j = static_cast<std::int64_t>(*s->position(photo));
    const auto last = static_cast<std::int64_t>(s->photos.size()) - 1;
    std::int64_t target = 0;
    // A step too large for the addition goes to the end it points at; other steps are clamped, so
    // step 5 from index 1 of four photos lands on index 3.
    if (__builtin_add_overflow(j, step, &target)) target = step < 0 ? 0 : last;
    target = std::clamp<std::int64_t>(target, 0, last);
    if (target == j) return std::nullopt;
    std::vector<PhotoId> list = s->photos;
    list.erase(list.begin() + j);
    // The target is an index in the finished list, which is why the photo is erased first: moving
    // 10 by 1 in [10, 20, 30] leaves [20, 30], then gives [20, 10, 30].
    list.insert(list.begin() + target, photo);
    return Op{Op::SetStack{s->id, std::move(list), s->collapsed}};
}

// Cuts the stack before the photo, which becomes the top of the new one. A part left with a single
// photo gets no stack: three photos cut at index 2 keep a stack of two and leave the last
// unstacked. The top itself cannot be split off.
std::optional<Op> split_stack_ops(Catalog& catalog, PhotoId photo) {
    const Stack* s = stack_of(catalog, photo);
    if (s == nullptr) return std::nullopt;
    const std::size_t k = *s->position(photo);
    if (k == 0) return std::nullopt;
    Op::Batch batch;
    if (k == 1) {
        batch.ops.emplace_back(Op::RemoveStack{s->id});
    } else {
        batch.ops.emplace_back(Op::SetStack{
            s->id,
            std::vector<PhotoId>(s->photos.begin(), s->photos.begin() + static_cast<std::ptrdiff_t>(k)),
            s->collapsed});
    }
    if (s->photos.size() - k >= 2) {
        std::vector<PhotoId> tail(s->photos.begin() + static_cast<std::ptrdiff_t>(k), s->photos.end());
        const bool collapsed = s->collapsed;
        batch.ops.emplace_back(Op::AddStack{Stack{catalog.alloc_stack_id(), std::move(tail), collapsed}});
    }
    return Op{std::move(batch)};
}

std::vector<Op> set_collapsed_ops(const Catalog& catalog, const std::vector<StackId>& stacks,
                                  bool collapsed) {
    std::vector<Op> out;
    for (const StackId id : stacks) {
        const Stack* s = stack(catalog, id);
        // Unknown ids and stacks already in the wanted state yield no op.
        if (s != nullptr && s->collapsed != collapsed)
            out.emplace_back(Op::SetStack{id, s->photos, collapsed});
    }
    return out;
}

// Lays the stacks end to end in members_, each run marking its half-open stretch. Stacks [4, 7]
// and [2, 9] give members 4, 7, 2, 9 and runs [0, 2) and [2, 4). A slot holds the run's index plus
// one, leaving 0 for photos in no stack, so 9 maps to 2.
StackArrangement::StackArrangement(const Catalog& catalog, std::size_t list_photos) {
    for (const auto& [id, s] : catalog.stacks) {
        if (s.photos.empty()) continue;
        runs_.push_back(Run{members_.size(), members_.size() + s.photos.size(), s.collapsed});
        members_.insert(members_.end(), s.photos.begin(), s.photos.end());
        for (const PhotoId p : s.photos) largest_ = std::max(largest_, p.value);
    }
    if (runs_.empty()) return;
    const std::uint64_t photos = std::max<std::uint64_t>(catalog.photos.size(), list_photos);
    // A list's photos are looked up in tables indexed by id while the ids are dense among the catalog's
    // photos (or the list's, when longer) and the members.
    dense_ = ids_dense_enough(largest_, photos + members_.size()) &&
             runs_.size() < std::numeric_limits<std::uint32_t>::max();
    for (std::size_t k = 0; k < runs_.size(); ++k) {
        for (std::size_t m = runs_[k].begin; m < runs_[k].end; ++m) {
            if (dense_) {
                if (dense_slots_.empty()) dense_slots_.assign(static_cast<std::size_t>(largest_) + 1, 0);
                dense_slots_[static_cast<std::size_t>(members_[m].value)] = static_cast<std::uint32_t>(k + 1);
            } else {
                hashed_slots_[members_[m]] = k + 1;
            }
        }
    }
}

// An id above largest_ lies past the end of the dense table and must be answered without reading
// it.
std::size_t StackArrangement::slot(PhotoId p) const {
    if (dense_) return p.value <= largest_ ? dense_slots_[static_cast<std::size_t>(p.value)] : 0;
    const auto it = hashed_slots_.find(p);
    return it == hashed_slots_.end() ? 0 : it->second;
}

// The list with every stack met gathered at its first member's place; `given(p)` says whether a member is
// in the list.
template <class Given>
std::vector<PhotoId> StackArrangement::gather(const std::vector<PhotoId>& ids, const Given& given) const {
    std::vector<bool> placed(runs_.size(), false);
    std::vector<PhotoId> out;
    out.reserve(ids.size());
    for (const PhotoId id : ids) {
        const std::size_t k = slot(id);
        if (k == 0) {
            out.push_back(id);
            continue;
        }
        // The whole run went out when its first listed member was met, so later members are
        // dropped here.
        if (placed[k - 1]) continue;
        placed[k - 1] = true;
        const Run& run = runs_[k - 1];
        for (std::size_t m = run.begin; m < run.end; ++m) {
            if (!given(members_[m])) continue;
            out.push_back(members_[m]);
            // A collapsed stack shows its first member that is in the list, not necessarily its
            // top. For collapsed [5, 6, 7], the list 1, 7, 6, 2 becomes 1, 6, 2; expanded it
            // becomes 1, 6, 7, 2.
            if (run.collapsed) break;
        }
    }
    return out;
}

std::vector<PhotoId> StackArrangement::arrange(const std::vector<PhotoId>& ids) const {
    if (runs_.empty()) return ids;
    // Only members are marked: the photos in no stack are never asked about.
    if (dense_) {
        // The table's size is enough because gather asks only about members, none above largest_;
        // the slot test below keeps larger list ids from indexing past it.
        std::vector<bool> in_list(dense_slots_.size(), false);
        for (const PhotoId id : ids)
            if (slot(id) != 0) in_list[static_cast<std::size_t>(id.value)] = true;
        return gather(ids, [&](PhotoId p) { return in_list[static_cast<std::size_t>(p.value)]; });
    }
    std::unordered_set<PhotoId> in_list;
    for (const PhotoId id : ids)
        if (slot(id) != 0) in_list.insert(id);
    return gather(ids, [&](PhotoId p) { return in_list.contains(p); });
}

std::vector<PhotoId> arrange_stacks(const Catalog& catalog, const std::vector<PhotoId>& ids) {
    return StackArrangement(catalog, ids.size()).arrange(ids);
}

std::vector<std::vector<PhotoId>> auto_stack_groups(const Catalog& catalog, const std::vector<PhotoId>& ids,
                                                    double gap) {
    const StackIndex index = stack_index(catalog);
    // The photos are read in id order, a few steps along the catalog from one to the next before a
    // search: a search per photo of a large view costs more than the whole walk.
    std::vector<PhotoId> wanted = ids;
    // Ascending order lets the catalog iterator move forward only, and removing repeats keeps a
    // photo from being dated twice.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<std::pair<std::int64_t, PhotoId>> dated;
    auto at = catalog.photos.begin();
    for (const PhotoId id : wanted) {
        for (std::size_t step = 0; at != catalog.photos.end() && at->first < id && step < kWalkSteps; ++step)
            ++at;
        // Still short of the id after the steps, so search. If the id is absent, this stops on the
        // next larger one, which the comparison below rejects.
        if (at != catalog.photos.end() && at->first < id) at = catalog.photos.lower_bound(id);
        // The remaining ids are larger still, so none of them can be found either.
        if (at == catalog.photos.end()) break;
        if (at->first != id || !at->second) continue;
        const Photo& p = *at->second;
        if (p.deleted || index.contains(id) || !p.captured) continue;
        if (const std::optional<std::int64_t> secs = stacks::iso_seconds(*p.captured))
            dated.emplace_back(*secs, id);
    }
    // Orders by time, then by id for photos taken in the same second.
    std::sort(dated.begin(), dated.end());

    std::vector<std::vector<PhotoId>> groups;
    std::vector<PhotoId> current;
    for (std::size_t i = 0; i < dated.size(); ++i) {
        // The gap is measured between neighbours, so a group may span more than it: times 0, 2, 5,
        // 20 with gap 3 group the first three, and the last, alone, is not returned. Written as a
        // negated >=, the test also splits everywhere when gap is NaN.
        if (i > 0 && !(gap >= static_cast<double>(dated[i].first - dated[i - 1].first))) {
            if (current.size() >= 2) groups.push_back(std::move(current));
            current.clear();
        }
        current.push_back(dated[i].second);
    }
    if (current.size() >= 2) groups.push_back(std::move(current));
    return groups;
}

}  // namespace vm::catalog
