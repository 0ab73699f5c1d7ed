/*
 * Renames photo files together with their sidecars, through the MoveFs it is handed, so that a
 * failed rename is undone as far as the file system allows. move_all takes a list of pairs and
 * calls move_file_with for each; that moves the photo first, then each sidecar form found at the
 * old name, and each single rename goes through move_one. A sidecar may be moved, copied when
 * another photo shares its stem, or put at a whole-name form when the stem form is taken. On
 * failure, errors carry a message plus a record of which photos remain at their new names.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <engine/rename/moves.hpp>
#include <engine/rename/plan.hpp>
#include <filesystem>

namespace vm::engine::rename {

namespace {

using catalog::IoError;
using catalog::IoStatus;

// Bounds the search in move_one: after this many occupied temporary names it gives up with
// AlreadyExists.
constexpr unsigned kTempNames = 1'000;

// A sidecar put at its new name while its photo moves.
struct Placed {
    std::string from;
    std::string to;
    // Decides the rollback: a copy is deleted, since its original never left the old name, while a
    // moved sidecar is renamed back.
    bool copied = false;
};

std::string joined_targets(const std::vector<Placed>& placed) {
    std::string out;
    for (const auto& p : placed) {
        if (!out.empty()) out += ", ";
        out += p.to;
    }
    return out;
}

}  // namespace

// The stem form swaps the photo's extension and the other form appends to the full name. With ext
// "xmp", "a/IMG.JPG" gives "a/IMG.xmp" or "a/IMG.JPG.xmp".
std::string sidecar_name(const std::string& photo, const SidecarForm& form) {
    if (form.stem) return std::filesystem::path(photo).replace_extension(form.ext).string();
    return fmt::format("{}.{}", photo, form.ext);
}

// A change of letter case alone can find its target already there, because the volume sees both
// spellings as one file. rename_no_replace would refuse that, so such a rename takes two steps
// through a temporary name in the same folder.
IoStatus move_one(MoveFs& fs, const std::string& from, const std::string& to) {
    auto exists = [&](const std::string& p) { return fs.exists(p); };
    auto same = [&](const std::string& a, const std::string& b) { return fs.same_file(a, b); };
    if (!is_respelling(exists, same, from, to)) return fs.rename_no_replace(from, to);
    const std::filesystem::path folder = std::filesystem::path(from).parent_path();
    for (unsigned i = 0; i < kTempNames; ++i) {
        const std::string temp = (folder / fmt::format(".vm-rename-{}-{}", ::getpid(), i)).string();
        if (fs.exists(temp)) continue;
        if (auto r = fs.rename_no_replace(from, temp); !r) return r;
        auto second = fs.rename_no_replace(temp, to);
        if (second) return {};
        auto back = fs.rename_no_replace(temp, from);
        // With the old name restored, the plain error of the second step is enough. Otherwise the
        // message below must carry the temporary name, as the file can be found nowhere else.
        if (back) return second;
        return catalog::io_fail(
            IoError::make(second.error().kind,
                          fmt::format("{}; it could not be given its old name back either ({}): it is now {}",
                                      second.error().message, back.error().message, temp)));
    }
    return catalog::io_fail(IoError::make(catalog::IoErrorKind::AlreadyExists, "no free temporary name"));
}

bool has_whole_name_sidecar(MoveFs& fs, const std::string& photo) {
    for (const SidecarForm& form : kSidecarForms)
        if (!form.stem && fs.is_file(sidecar_name(photo, form))) return true;
    return false;
}

// The photo gets a copy of the stem sidecar only if another photo uses that stem and it has no
// whole-name sidecar of its own. Leaving out `from` as a sibling gives the same answer before and
// after the photo itself has moved.
bool copies_shared_sidecar(MoveFs& fs, const std::string& from, const SidecarForm& form) {
    return form.stem && fs.stem_sibling(sidecar_name(from, form), from) && !has_whole_name_sidecar(fs, from);
}

// Finds a free name for a sidecar that belongs to this photo alone but whose stem name at the
// target is occupied. Moving a.JPG to b.JPG while b.xmp exists with other bytes yields b.JPG.xmp.
// It returns nullopt when no such detour is needed or the whole name is already in use.
std::optional<std::string> whole_name_for_own_sidecar(MoveFs& fs, const std::string& from,
                                                      const std::string& to, const SidecarForm& form) {
    if (!form.stem) return std::nullopt;
    const std::string old_side = sidecar_name(from, form);
    const std::string new_side = sidecar_name(to, form);
    auto exists = [&](const std::string& p) { return fs.exists(p); };
    auto same = [&](const std::string& a, const std::string& b) { return fs.same_file(a, b); };
    if (!fs.is_file(old_side) || !fs.exists(new_side) || is_respelling(exists, same, old_side, new_side))
        return std::nullopt;
    // A sidecar another photo of the old stem shares stays with it; one holding the bytes of the one
    // there (the copy a rename made of a shared sidecar) goes away.
    if (fs.stem_sibling(old_side, from) || fs.same_contents(old_side, new_side)) return std::nullopt;
    std::string whole = sidecar_name(to, SidecarForm{false, form.ext});
    if (fs.exists(whole) || has_whole_name_sidecar(fs, from)) return std::nullopt;
    return whole;
}

// Succeeds without touching the disk if both paths are the same. An error with `moved` false means
// the photo is at its old name; with `moved` true it is still at the new one. `renamed` may be
// null and receives just the sidecars that ended at a whole-name form.
base::expected<void, MoveError> move_file_with(MoveFs& fs, const std::string& from, const std::string& to,
                                               MovePairs* renamed) {
    if (same_path(from, to)) return {};
    auto exists = [&](const std::string& p) { return fs.exists(p); };
    auto same = [&](const std::string& a, const std::string& b) { return fs.same_file(a, b); };
    if (fs.exists(to) && !is_respelling(exists, same, from, to))
        return base::unexpected(MoveError{fmt::format("{} already exists", to), false});
    if (auto r = move_one(fs, from, to); !r)
        return base::unexpected(MoveError{fmt::format("rename {}: {}", from, r.error().message), false});

    std::vector<Placed> placed;
    // Held back until the end, so that a move that is rolled back adds nothing to the caller's
    // list.
    MovePairs to_whole;
    for (const SidecarForm& form : kSidecarForms) {
        const std::string old_side = sidecar_name(from, form);
        if (!fs.is_file(old_side)) continue;
        const std::string new_side = sidecar_name(to, form);
        // The photo already has its new name here, and no photo is left out, so that new name
        // counts too. Renaming a.JPG to a.jpeg keeps the sidecar a.xmp: old_side and new_side are
        // one file, and `shared` being true keeps it from being removed below as a duplicate of
        // itself.
        const bool shared = form.stem && fs.stem_sibling(old_side, {}).has_value();
        IoStatus done;
        bool copied = false;
        if (fs.exists(new_side)) {
            if (shared || !is_respelling(exists, same, old_side, new_side)) {
                // The photo joins a sidecar of its stem that is there already: the one it leaves, the
                // same bytes (the copy a rename made of a shared sidecar, when the rename is undone),
                // would be a sidecar of no photo.
                if (form.stem && !shared && fs.same_contents(old_side, new_side)) {
                    (void)fs.remove_file(old_side);
                } else if (auto whole = whole_name_for_own_sidecar(fs, from, to, form)) {
                    if (move_one(fs, old_side, *whole)) {
                        placed.push_back({old_side, *whole, false});
                        to_whole.emplace_back(old_side, std::move(*whole));
                    }
                }
                continue;
            }
            done = move_one(fs, old_side, new_side);
        } else if (shared) {
            if (!copies_shared_sidecar(fs, from, form)) continue;
            done = fs.copy_no_replace(old_side, new_side);
            copied = true;
        } else {
            done = move_one(fs, old_side, new_side);
        }
        if (done) {
            placed.push_back({old_side, new_side, copied});
            continue;
        }
        // Roll back: the photo first, then the sidecars placed, newest first.
        std::string message = fmt::format("rename {}: {}", old_side, done.error().message);
        // If the photo cannot return, the sidecars placed so far stay with it at the new name, and
        // the message lists them.
        if (auto back = move_one(fs, to, from); !back) {
            message += fmt::format("; {} could not be moved back ({}): it is now {}", from,
                                   back.error().message, to);
            if (!placed.empty()) message += fmt::format(" with its sidecar {}", joined_targets(placed));
            return base::unexpected(MoveError{std::move(message), true});
        }
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (it->copied) {
                (void)fs.remove_file(it->to);
            } else if (auto r = move_one(fs, it->to, it->from); !r) {
                message += fmt::format("; sidecar {} could not be moved back ({}): it is now {}", it->from,
                                       r.error().message, it->to);
            }
        }
        return base::unexpected(MoveError{std::move(message), false});
    }
    if (renamed != nullptr) renamed->insert(renamed->end(), to_whole.begin(), to_whole.end());
    return {};
}

// Runs the pairs in order and stops at the first failure, then takes the finished ones back.
// `stuck` lists the pairs whose photos were left at their new paths.
base::expected<void, BatchMoveError> move_all(MoveFs& fs, const MovePairs& pairs, MovePairs* renamed) {
    std::vector<std::size_t> done;
    const std::size_t reported = renamed != nullptr ? renamed->size() : 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto r = move_file_with(fs, pairs[i].first, pairs[i].second, renamed);
        if (r) {
            done.push_back(i);
            continue;
        }
        // The moves are taken back, so none of them is reported.
        if (renamed != nullptr) renamed->resize(reported);
        BatchMoveError err{std::move(r.error().message), {}};
        if (r.error().moved) err.stuck.push_back(pairs[i]);
        // Undoing must run newest first. After b to c and then a to b, the name b is free for c to
        // return to only once b has gone back to a.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            const auto& [old_path, new_path] = pairs[*it];
            auto back = move_file_with(fs, new_path, old_path);
            if (back) continue;
            err.message += fmt::format("; {} could not be moved back to {}: {}", new_path, old_path,
                                       back.error().message);
            // Here `moved` refers to the move back: true means the photo did reach its old path
            // and only a sidecar failed, so the pair is not stuck.
            if (!back.error().moved) err.stuck.push_back(pairs[*it]);
        }
        return base::unexpected(std::move(err));
    }
    return {};
}

// Swaps each pair and also the order, so a chain of renames can be undone without one file
// blocking the name another needs.
MovePairs reversed(const MovePairs& pairs) {
    MovePairs out;
    out.reserve(pairs.size());
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) out.emplace_back(it->second, it->first);
    return out;
}

// Walks nested batches depth first and appends the matching SetFile ops in their original order.
// `out` is not cleared, which lets the recursive calls share it.
void set_file_ops_to(const catalog::Op& op, const std::set<std::string>& paths,
                     std::vector<catalog::Op>& out) {
    if (const auto* batch = std::get_if<catalog::Op::Batch>(&op.kind)) {
        for (const auto& inner : batch->ops) set_file_ops_to(inner, paths, out);
        return;
    }
    if (const auto* set = std::get_if<catalog::Op::SetFile>(&op.kind)) {
        const std::string* path = set->source.path();
        if (path && paths.contains(*path)) out.push_back(op);
    }
}

}  // namespace vm::engine::rename
