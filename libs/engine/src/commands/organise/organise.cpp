// Stacks and virtual copies: the area's table and its handlers.

#include <fmt/format.h>

#include <algorithm>
#include <catalog/stacks.hpp>
#include <charconv>
#include <engine/commands/organise/organise.hpp>
#include <engine/session/id_list.hpp>
#include <engine/session/session.hpp>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "../library/library_handlers.hpp"
#include "session/browser_state.hpp"
#include "session/catalog_in_place.hpp"

namespace vm::engine::cmd::organise {

namespace {

using catalog::Op;
using catalog::PhotoId;
using catalog::StackId;
using library::count_object;

// The trailing space belongs to the prefix, so "Copy3" carries no number. virtual_copy builds its
// names with the same wording in a format string; the two must change together, or copy_number
// stops recognising the names made there.
constexpr std::string_view kCopyPrefix = "Copy ";

// The photo under "id", else the active photo.
Expected<PhotoId> one_photo(const Session& s, const json::Value& p, std::string_view command) {
    if (auto id = given_photo(p, "id")) return *id;
    if (auto active = s.active()) return *active;
    return base::unexpected(bad(command, "no photo"));
}

// A value of another type counts as absent, so {"collapsed": 1} falls back to the caller's default
// instead of failing.
std::optional<bool> bool_param(const json::Value& p, std::string_view key) {
    const json::Value* v = p.find(key);
    if (v && v->is_bool()) return v->as_bool();
    return std::nullopt;
}

// Wraps the operations in one Batch so that a command makes a single commit under its label,
// however many operations it needs. Callers that may have none test for that first.
Expected<void> commit_batch(Session& s, std::string_view label, std::vector<Op> ops) {
    return s.commit(label, Op{Op::Batch{std::move(ops)}});
}

// Commits the single operation when there is one and answers {"changed": 0 or 1}.
CommandResult commit_one(Session& s, std::string_view label, std::optional<Op> op) {
    // No operation means there was nothing to change, which is a success with 0 and makes no
    // commit.
    if (!op) return count_object("changed", 0);
    std::vector<Op> ops;
    ops.push_back(std::move(*op));
    if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    return count_object("changed", 1);
}

// The copies made of each source in one command, oldest first.
using CopiesAfter = std::unordered_map<PhotoId, std::vector<PhotoId>>;

// The list with the copies of each source directly after the source's first place, newest first.
std::vector<PhotoId> with_copies(const std::vector<PhotoId>& list, const CopiesAfter& copies) {
    // With the list [A, B, A] and the copies a1, then a2 made of A, the result is [A, a2, a1, B,
    // A]: reversed by rbegin, and only after the first A, because `placed` refuses the second.
    // Sources that do not occur in the list add nothing.
    std::vector<PhotoId> out;
    std::unordered_set<PhotoId> placed;
    for (PhotoId p : list) {
        out.push_back(p);
        const auto it = copies.find(p);
        if (it == copies.end() || !placed.insert(p).second) continue;
        out.insert(out.end(), it->second.rbegin(), it->second.rend());
    }
    return out;
}

CommandResult group(Session& s, const json::Value& p) {
    constexpr std::string_view name = "stack.group";
    const auto ids = s.targets(p);
    std::optional<PhotoId> top;
    // The top is the photo given, else the active photo if it is one of those being grouped, else
    // the first of them. An active photo outside the targets is passed over, so it does not join
    // the stack by accident.
    if (auto t = given_photo(p, "top")) {
        top = *t;
    } else if (auto active = s.selection().active; active && std::ranges::find(ids, *active) != ids.end()) {
        top = *active;
    } else if (!ids.empty()) {
        top = ids.front();
    }
    if (!top) return base::unexpected(bad(name, "no photos"));
    const bool collapsed = bool_param(p, "collapsed").value_or(true);
    auto op = CatalogInPlace{s}.plan_stack(*top, ids, collapsed);
    if (!op) return base::unexpected(bad(name, "select at least two photos"));
    std::vector<Op> ops;
    ops.push_back(std::move(*op));
    if (auto r = commit_batch(s, "Group into Stack", std::move(ops)); !r) return base::unexpected(r.error());
    // The selection moves only after the commit has succeeded, so a failed grouping leaves it as
    // it was.
    s.select(Selection::single(*top));
    json::Value out = json::Value::object();
    // The stack is read back from the catalog because stacks the photos were already in are
    // merged: `count` can be larger than the number of photos asked for.
    const catalog::Stack* stack = catalog::stack_of(s.catalog(), *top);
    out.set("stack", stack ? stack->id.value : 0);
    out.set("count", stack ? stack->photos.size() : 0);
    return out;
}

// The number reported under `key` is that of the operations, not of the photos. It is taken before
// the list is moved away. An empty list answers 0 without a commit, so no empty step is recorded.
CommandResult commit_all(Session& s, std::string_view label, std::vector<Op> ops, std::string_view key) {
    const std::size_t n = ops.size();
    if (n > 0) {
        if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    }
    return count_object(key, n);
}

CommandResult ungroup(Session& s, const json::Value& p) {
    return commit_all(s, "Ungroup Stack", catalog::ungroup_ops(s.catalog(), s.targets(p)), "ungrouped");
}

CommandResult remove(Session& s, const json::Value& p) {
    return commit_all(s, "Remove from Stack", catalog::remove_from_stacks_ops(s.catalog(), s.targets(p)),
                      "changed");
}

CommandResult set_top(Session& s, const json::Value& p) {
    auto id = one_photo(s, p, "stack.setTop");
    if (!id) return base::unexpected(id.error());
    return commit_one(s, "Set Top of Stack", catalog::set_top_ops(s.catalog(), *id));
}

// `delta` counts places within the stack, negative towards the top: -1 takes the third photo to
// second place.
CommandResult move_by(Session& s, const json::Value& p, std::string_view name, std::int64_t delta) {
    auto id = one_photo(s, p, name);
    if (!id) return base::unexpected(id.error());
    return commit_one(s, "Move in Stack", catalog::move_in_stack_ops(s.catalog(), *id, delta));
}

CommandResult move_up(Session& s, const json::Value& p) {
    return move_by(s, p, "stack.moveUp", -1);
}
CommandResult move_down(Session& s, const json::Value& p) {
    return move_by(s, p, "stack.moveDown", 1);
}

CommandResult split(Session& s, const json::Value& p) {
    constexpr std::string_view name = "stack.split";
    auto id = one_photo(s, p, name);
    if (!id) return base::unexpected(id.error());
    // An empty plan is an error here, unlike in set_top and move_by, where commit_one turns it
    // into a count of 0.
    auto op = CatalogInPlace{s}.plan_split(*id);
    if (!op) return base::unexpected(bad(name, "pick a photo below the top of a stack"));
    return commit_one(s, "Split Stack", std::move(op));
}

// Gathers the distinct stacks of the targets, then puts them all into one state. Photos outside
// any stack are ignored.
CommandResult toggle(Session& s, const json::Value& p) {
    std::vector<StackId> stacks;
    for (PhotoId id : s.targets(p)) {
        const catalog::Stack* st = catalog::stack_of(s.catalog(), id);
        // Several selected photos may share a stack; listing it once keeps the work, and the
        // choice of the first stack below, per stack rather than per photo.
        if (st && std::ranges::find(stacks, st->id) == stacks.end()) stacks.push_back(st->id);
    }
    bool collapsed = true;
    if (auto given = bool_param(p, "collapsed")) {
        collapsed = *given;
    } else if (!stacks.empty()) {
        // The first stack decides for all, so a mixed choice ends up uniform: with the first
        // expanded and the second collapsed, both end collapsed. The pointer needs no null test,
        // as the id was just read from this same catalog.
        collapsed = !catalog::stack(s.catalog(), stacks.front())->collapsed;
    }
    return set_collapsed(s, stacks, collapsed, collapsed ? "Collapse Stack" : "Expand Stack");
}

// The ids are copied out, so the list stays good while the commit changes the stacks it came from.
std::vector<StackId> all_stacks(const Session& s) {
    std::vector<StackId> ids;
    ids.reserve(s.catalog().stacks.size());
    for (const auto& [id, stack] : s.catalog().stacks) ids.push_back(id);
    return ids;
}

CommandResult expand_all(Session& s, const json::Value&) {
    return set_collapsed(s, all_stacks(s), false, "Expand All Stacks");
}

CommandResult collapse_all(Session& s, const json::Value&) {
    return set_collapsed(s, all_stacks(s), true, "Collapse All Stacks");
}

// Must equal the name in the "stack.auto" row of specs(), since auto_stack runs under this name
// while the table registers the literal.
constexpr std::string_view kAutoStackName = "stack.auto";

// Both ways in, auto_stack_json and auto_stack, end here. It picks the photos, finds the groups,
// and unless only a preview is wanted commits all new stacks in one batch.
CommandResult auto_stacked(Session& s, const AutoStack& call) {
    // A negative gap becomes 0. The order of the arguments matters for a NaN as well: std::max
    // returns its first argument when the comparison is false, so that also gives 0.
    const double gap = std::max(0.0, call.gap);
    std::vector<PhotoId> photos;
    // A single selected photo cannot form a stack, so without explicit ids it takes two or more to
    // narrow the work to the selection; otherwise the whole view is used. The view's list is
    // copied, so it does not depend on the view after the commit.
    if (call.ids || s.selection().ids.size() >= 2)
        photos = typed_targets(s, call.ids);
    else
        photos = *s.visible();
    const auto groups = catalog::auto_stack_groups(s.catalog(), photos, gap);
    std::size_t members = 0;
    for (const auto& g : groups) members += g.size();
    json::Value out = json::Value::object();
    // The answer is filled in from the groups before anything is committed, so a preview reports
    // the same numbers as the real run. Groups of 3 and 2 photos give stacks 2 and photos 5.
    out.set("stacks", groups.size());
    out.set("photos", members);
    if (call.preview) return out;
    std::vector<Op> ops = CatalogInPlace{s}.plan_stacks(groups, true);
    if (!ops.empty()) {
        if (auto r = commit_batch(s, "Auto-Stack", std::move(ops)); !r) return base::unexpected(r.error());
    }
    // New stacks may hide the active photo from the view, so this has to follow the commit.
    fix_active(s);
    return out;
}

// With "ids", or with several photos selected, the photos are Session::targets of the parameters ("ids",
// else "id", else the selection).
CommandResult auto_stack_json(Session& s, const json::Value& p) {
    // Reads the parameters into an AutoStack. A `gap` that is not a number leaves the struct's own
    // default in place, and `ids` stays unset when the whole view is meant.
    AutoStack call;
    if (const json::Value* g = p.find("gap"); g && g->is_number()) call.gap = g->number_as_f64();
    if (p.find("ids") != nullptr || s.selection().ids.size() >= 2) call.ids = s.targets(p);
    call.preview = bool_param(p, "preview").value_or(false);
    return auto_stacked(s, call);
}

}  // namespace

// An empty Availability means the command can run; a string is the reason it cannot. The active
// photo counts only when nothing is selected.
Availability in_stack(const Session& s) {
    if (s.selection().ids.empty() && !s.active()) return std::string("no photos selected");
    // Availability reads the session without computing the view: the selection, else the active photo.
    if (s.selection_stacked()) return std::nullopt;
    return std::string("no stacked photo selected");
}

// Guards the two commands that act on all stacks, which have nothing to do in a catalog without
// any.
Availability has_stacks(const Session& s) {
    if (s.catalog().stacks.empty()) return std::string("no stacks");
    return std::nullopt;
}

// 0 stands for "no number", which lets virtual_copy add 1 and start unnumbered copies at 1. "Copy
// 3" gives 3 and "Copy  +07 " gives 7, while "Copy 3b", "Copy" and a missing name give 0.
std::uint32_t copy_number(const std::optional<std::string>& name) {
    if (!name || name->size() < kCopyPrefix.size() || !name->starts_with(kCopyPrefix)) return 0;
    std::string_view rest = std::string_view(*name).substr(kCopyPrefix.size());
    constexpr std::string_view kBlanks = " \t\n\r\f\v";
    const auto first = rest.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return 0;
    rest = rest.substr(first, rest.find_last_not_of(kBlanks) - first + 1);
    // std::from_chars does not accept a leading plus, so one is removed here. A second one fails
    // the digit test below.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) return 0;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // Digits alone can still be too large for 32 bits: "Copy 4294967296" is out of range and
    // counts as unnumbered.
    if (ec != std::errc() || end != rest.data() + rest.size()) return 0;
    return n;
}

// All copies are collected and committed as one step: each stack and album list that copies join is
// written once, every copy directly after the first place of its source there, a source's newest copy
// first. The catalog is read once for the copy numbers of the masters, the stacks and the albums of the
// sources, not once per copy.
CommandResult virtual_copy(Session& s, const json::Value& p) {
    std::optional<std::string> name = str_param(p, "name");
    // A name of blanks only counts as absent, so the copies are numbered. Any other name is used
    // as given, for each copy made by the call.
    if (name && name->find_first_not_of(" \t\n\r\f\v") == std::string::npos) name.reset();

    // `targets` keeps the order and any repeats, which set the order of the copies; the set only
    // serves the quick membership test in the album scan.
    const std::vector<PhotoId> targets = s.targets(p);
    const std::unordered_set<PhotoId> sources(targets.begin(), targets.end());
    // The next copy number of every master a copy in the catalog names, found on the first copy made.
    std::optional<std::unordered_map<PhotoId, std::uint32_t>> numbered;
    std::map<PhotoId, std::uint32_t> next_number;  // per master of this command's copies
    // Taken before any copy is made. As nothing is committed until the end, stacks created along
    // the way do not show up here and are tracked in `new_stacks`.
    const catalog::FirstStacks stack_of = catalog::first_stacks(s.catalog());
    // The plain albums holding each source, in album order.
    std::unordered_map<PhotoId, std::vector<catalog::AlbumId>> albums_of;
    for (const auto& [aid, album] : s.catalog().albums) {
        // Smart albums are passed over, so no photo list is written for them.
        if (album.smart) continue;
        for (PhotoId member : album.photos) {
            if (!sources.contains(member)) continue;
            auto& holders = albums_of[member];
            // An album may list a photo twice. Comparing with the last entry is enough to keep its
            // id single, because the albums are visited one after another.
            if (holders.empty() || holders.back() != aid) holders.push_back(aid);
        }
    }

    struct Joined {
        std::vector<PhotoId> photos;  // the list as it stood, or a new stack's source alone
        // Decides at the end between adding a new stack and rewriting the list of an existing one.
        bool created = false;
        CopiesAfter copies;
    };
    std::map<StackId, Joined> stack_lists;
    std::map<catalog::AlbumId, CopiesAfter> album_copies;
    std::unordered_map<PhotoId, StackId> new_stacks;  // sources stacked by this command
    std::vector<Op> ops;
    json::Value ids = json::Value::array();
    std::vector<PhotoId> made;

    for (PhotoId id : targets) {
        auto source = s.catalog().photo(id);
        // A target the catalog does not have is skipped without an error, so the answer can hold
        // fewer ids than were asked for.
        if (!source) continue;
        // A copy of a copy names the original as its master, so the chain stays one step deep. If
        // 5 is a copy of 2, copying 5 gives another copy of 2, numbered among the copies of 2 but
        // placed after 5 in the lists.
        const PhotoId master = source->copy_of.value_or(id);
        auto [it, fresh] = next_number.try_emplace(master, 1);
        if (fresh) {
            // The whole catalog is scanned at most once per command, when the first master turns
            // up; later masters look up their number in the result.
            if (!numbered) {
                numbered.emplace();
                for (const auto& [pid, photo] : s.catalog().photos) {
                    if (!photo->copy_of) continue;
                    auto [n, unseen] = numbered->try_emplace(*photo->copy_of, 1);
                    // Keeps one more than the highest number in use: copies named "Copy 1" and
                    // "Copy 4" make the next one 5, and gaps are not filled. A copy with a name of
                    // its own counts as 0 and leaves the start at 1. The deleted flag is not
                    // looked at, so a copy bearing it still holds its number.
                    n->second = std::max(n->second, copy_number(photo->copy_name) + 1);
                }
            }
            if (auto n = numbered->find(master); n != numbered->end()) it->second = n->second;
        }
        // Everything not overwritten below carries over from the source, so a field added to Photo
        // is copied too unless it is reset here.
        catalog::Photo copy = *source;
        copy.id = s.new_photo_id();
        copy.copy_of = master;
        copy.copy_name = name ? *name : fmt::format("Copy {}", it->second);
        // Further copies of the same master in this command count on from here, because the
        // catalog does not hold the new ones yet: after "Copy 5" comes "Copy 6".
        ++it->second;
        copy.versions.clear();
        // The copy starts with a single history step holding the source's current settings, in
        // place of the steps that led to them.
        copy.history = {catalog::HistoryStep{"Virtual Copy", source->develop}};
        copy.deleted = false;
        // The id is kept aside because the photo is moved into its operation on the next line,
        // while the lists below still need it.
        const PhotoId copy_id = copy.id;
        ops.push_back(Op{Op::AddPhoto{std::move(copy)}});

        // Copies are only noted per album and source here; each album's list is built once after
        // the loop, however many of its photos are copied.
        if (auto held = albums_of.find(id); held != albums_of.end())
            for (catalog::AlbumId aid : held->second) album_copies[aid][id].push_back(copy_id);

        // A source is in a stack of the catalog, or in one this command has already planned for
        // it, which happens when a target is repeated, or in none and gets a new stack.
        std::optional<StackId> stack_id;
        if (auto st = stack_of.find(id); st != stack_of.end()) {
            // try_emplace keeps an entry that is already there. Two sources in the same stack
            // therefore share one Joined, and the copies noted for the first are not lost when the
            // second comes.
            stack_id = st->second;
            stack_lists.try_emplace(st->second, Joined{s.catalog().stacks.at(st->second).photos, false, {}});
        } else if (auto mine = new_stacks.find(id); mine != new_stacks.end()) {
            stack_id = mine->second;
        } else {
            stack_id = CatalogInPlace{s}.new_stack_id();
            new_stacks.emplace(id, *stack_id);
            // The new stack begins with the source alone. Since with_copies puts the copies after
            // it, the source remains the first photo.
            stack_lists.emplace(*stack_id, Joined{{id}, true, {}});
        }
        stack_lists.at(*stack_id).copies[id].push_back(copy_id);
        made.push_back(copy_id);
        ids.push_back(copy_id.value);
    }

    // With no copies made there is no commit, the selection stays, and the answer is an empty
    // `ids`.
    if (!made.empty()) {
        // The lists come from the catalog as it still stands before the commit. Their operations
        // follow the AddPhoto ones in the batch, so a photo is added ahead of the lists that name
        // it.
        for (auto& [aid, copies] : album_copies)
            ops.push_back(
                Op{Op::SetAlbumPhotos{aid, with_copies(s.catalog().albums.at(aid).photos, copies), false}});
        for (auto& [sid, st] : stack_lists) {
            // An unstacked photo 7 given twice, with copies 31 and then 32, yields the stack [7,
            // 32, 31].
            std::vector<PhotoId> list = with_copies(st.photos, st.copies);
            if (st.created)
                ops.push_back(Op{Op::AddStack{catalog::Stack{sid, std::move(list), false}, false}});
            else
                ops.push_back(Op{Op::SetStack{sid, std::move(list), false, false}});
        }
        if (auto r = commit_batch(s, "Create Virtual Copy", std::move(ops)); !r)
            return base::unexpected(r.error());
        // The copies can be selected only now that the commit has put them in the catalog. All of
        // them are selected, with the last one made as the active photo.
        BrowserState{s}.select(Selection{made, made.back()});
    }
    json::Value out = json::Value::object();
    out.set("ids", std::move(ids));
    return out;
}

// Shared by toggle, expand_all and collapse_all. The count is that of the operations needed, and
// when there are none nothing is committed.
CommandResult set_collapsed(Session& s, const std::vector<StackId>& stacks, bool collapsed,
                            std::string_view label) {
    auto ops = catalog::set_collapsed_ops(s.catalog(), stacks, collapsed);
    const std::size_t n = ops.size();
    if (n > 0) {
        if (auto r = commit_batch(s, label, std::move(ops)); !r) return base::unexpected(r.error());
    }
    // Only collapsing can hide the active photo, so expanding skips the check. It runs even when
    // no stack changed.
    if (collapsed) fix_active(s);
    return count_object("changed", n);
}

// An unstacked active photo stays as it is, so the view is only asked about a stacked one.
void fix_active(Session& s) {
    // Keeps the active photo within what the view shows. It leaves early, without asking for the
    // view, when there is no active photo or it is in no stack.
    const auto active = s.selection().active;
    if (!active) return;
    const catalog::Stack* st = catalog::stack_of(s.catalog(), *active);
    if (!st) return;
    auto shown = s.visible();
    if (std::ranges::find(*shown, *active) != shown->end()) return;
    // The top is the fallback for when the view shows no photo of this stack. Otherwise the first
    // member in view order wins: for the stack [4, 5, 6] with 5 active and the view [1, 4, 9], the
    // choice is 4.
    PhotoId pick = st->photos.front();
    for (PhotoId id : *shown) {
        if (std::ranges::find(st->photos, id) != st->photos.end()) {
            pick = id;
            break;
        }
    }
    // Replaces the whole selection, so other selected photos are dropped along with the hidden
    // one.
    s.select(Selection::single(pick));
}

namespace {
// The photos stacked and the one put on top.
constexpr IdKey kGroupKeys[] = {{"ids", Names::photos}, {"id", Names::photo}, {"top", Names::photo}};
}  // namespace

// The typed way in: the call is also written out as the JSON parameters the command would take,
// and run_typed receives both. The two must say the same, so a new AutoStack member needs a line
// here and one in auto_stack_json.
CommandResult auto_stack(Session& s, const AutoStack& call) {
    json::Value form = json::Value::object();
    form.set("gap", call.gap);
    // An empty list is still written, because it differs from an absent one: without `ids` the
    // photos come from the selection or the view.
    if (call.ids) {
        json::Value ids = json::Value::array();
        for (const PhotoId id : *call.ids) ids.push_back(id.value);
        form.set("ids", std::move(ids));
    }
    if (call.preview) form.set("preview", true);
    return run_typed(s, kAutoStackName, std::move(form),
                     [&call](Session& session) { return auto_stacked(session, call); });
}

// The stack commands on chosen photos are guarded by in_stack, which looks at the session and not
// at the parameters. Their handlers therefore still deal with an `id` or `ids` that names photos
// in no stack. stack.group lists its own id keys because its `top` names a photo too.
std::vector<CommandSpec> specs() {
    const std::vector<std::string_view> stack_menu{"Photo", "Stack"};
    const std::vector<std::string_view> view_menu{"View", "Stacks"};
    return {
        {.name = "photo.virtualCopy",
         .title = "Create Virtual Copy",
         .menu = {"Photo"},
         .params = "{ids?, name?} → {ids: [new photo ids]} — a new catalog entry sharing the original file, "
                   "with independent settings; stacked with its original and named `name` or \"Copy N\"",
         .available = &has_selection,
         .run = &virtual_copy,
         .shortcut = "Cmd+'",
         .journal = true},
        {.name = "stack.group",
         .title = "Group into Stack",
         .menu = stack_menu,
         .params = "{ids?, top?: photoId (default: the active photo), collapsed?: bool (default true)} — "
                   "stacks the photos are already in are merged",
         .available = &has_selection,
         .run = &group,
         .shortcut = "Cmd+G",
         .journal = true,
         .id_keys = kGroupKeys},
        {.name = "stack.ungroup",
         .title = "Ungroup Stack",
         .menu = stack_menu,
         .params = "{ids?}",
         .available = &in_stack,
         .run = &ungroup,
         .shortcut = "Cmd+Shift+G",
         .journal = true},
        {.name = "stack.remove",
         .title = "Remove from Stack",
         .menu = stack_menu,
         .params = "{ids?}",
         .available = &in_stack,
         .run = &remove,
         .journal = true},
        {.name = "stack.setTop",
         .title = "Set as Top of Stack",
         .menu = stack_menu,
         .params = "{id?} (default: the active photo)",
         .available = &in_stack,
         .run = &set_top,
         .shortcut = "Shift+S",
         .journal = true},
        {.name = "stack.moveUp",
         .title = "Move Up in Stack",
         .menu = stack_menu,
         .params = "{id?} — one place towards the top",
         .available = &in_stack,
         .run = &move_up,
         .journal = true},
        {.name = "stack.moveDown",
         .title = "Move Down in Stack",
         .menu = stack_menu,
         .params = "{id?} — one place away from the top",
         .available = &in_stack,
         .run = &move_down,
         .journal = true},
        {.name = "stack.split",
         .title = "Split Stack",
         .menu = stack_menu,
         .params = "{id?} — this photo and the ones after it become their own stack",
         .available = &in_stack,
         .run = &split,
         .journal = true},
        {.name = "stack.toggle",
         .title = "Expand/Collapse Stack",
         .menu = stack_menu,
         .params = "{ids?, collapsed?: bool}",
         .available = &in_stack,
         .run = &toggle,
         .shortcut = "S",
         .journal = true},
        {.name = "stack.expandAll",
         .title = "Expand All Stacks",
         .menu = view_menu,
         .params = "{}",
         .available = &has_stacks,
         .run = &expand_all,
         .journal = true},
        {.name = "stack.collapseAll",
         .title = "Collapse All Stacks",
         .menu = view_menu,
         .params = "{}",
         .available = &has_stacks,
         .run = &collapse_all,
         .journal = true},
        {.name = "stack.auto",
         .title = "Auto-Stack by Capture Time",
         .params = "{gap?: seconds between consecutive captures (default 60), ids? (default: the selection "
                   "if several photos, else the current view), preview?: bool} → {stacks, photos}",
         .available = &always,
         .run = &auto_stack_json,
         .journal = true},
    };
}

}  // namespace vm::engine::cmd::organise
