#include <sys/stat.h>

#include <base/utf8.hpp>
#include <catalog/folders.hpp>
#include <engine/rename/move_plan.hpp>
#include <engine/rename/plan.hpp>
#include <filesystem>
#include <json/value.hpp>

namespace vm::engine::rename {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPlanVersion = 1;

bool is_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const std::string* text_of(const json::Value& v, std::string_view key) {
    const json::Value* x = v.find(key);
    return x && x->is_string() ? &x->as_string() : nullptr;
}

json::Value pair_value(const std::string& from, const std::string& to) {
    json::Value out = json::Value::object();
    out.set("from", from);
    out.set("to", to);
    return out;
}

std::string file_name_of(const std::string& path) {
    const fs::path p(path);
    return p.has_filename() ? base::utf8_lossy(p.filename().native()) : path;
}

// The catalog changes that point every photo at `from` to `to`.
void follow_file(const catalog::Catalog& catalog, const std::string& from, const std::string& to,
                 std::vector<catalog::Op>& ops) {
    for (const auto& [id, photo] : catalog.photos) {
        const std::string* path = photo->source.path();
        if (path && *path == from)
            ops.emplace_back(catalog::Op::SetFile{id, file_name_of(to), catalog::Source::file(to)});
    }
}

// The catalog changes that point every photo inside folder `from` into folder `to`.
void follow_folder(const catalog::Catalog& catalog, const std::string& from, const std::string& to,
                   std::vector<catalog::Op>& ops) {
    for (const auto& [id, photo] : catalog.photos) {
        const std::string* path = photo->source.path();
        if (!path) continue;
        const auto rest = catalog::folder_rest(*path, from);
        if (!rest) continue;
        fs::path moved = to;
        for (const std::string& part : *rest) moved /= part;
        ops.emplace_back(catalog::Op::Relink{
            id, photo->file_name, catalog::Source::file(base::utf8_lossy(moved.native())), std::nullopt});
    }
}

// Sidecars follow their photo to the side it settled on. A sidecar the move has not reached yet goes
// to the new name as the move would take it (copied when another photo of its stem stays beside it);
// one the move created is removed again when the photo keeps its old name; a hard link left halfway
// by an interrupted rename loses the name it was leaving.
void settle_sidecars(MoveFs& fs, const PlannedMove& move, bool moved) {
    for (const PlannedSidecar& side : move.sidecars) {
        if (same_path(side.from, side.to)) continue;
        if (moved) {
            if (fs.exists(side.to)) {
                if (fs.exists(side.from) && fs.same_file(side.from, side.to)) (void)fs.remove_file(side.from);
                continue;
            }
            if (!fs.is_file(side.from)) continue;
            const bool shared = side.stem && fs.stem_sibling(side.from, {}).has_value();
            (void)(shared ? fs.copy_no_replace(side.from, side.to) : move_one(fs, side.from, side.to));
            continue;
        }
        if (!fs.exists(side.to)) continue;
        // Nothing was at the new name when the plan was written: what is there now the move made.
        if (fs.exists(side.from))
            (void)fs.remove_file(side.to);
        else
            (void)move_one(fs, side.to, side.from);
    }
}

}  // namespace

MovePlan plan_moves(MoveFs& fs, const MovePairs& pairs, const std::optional<FolderMove>& folder) {
    MovePlan plan;
    plan.folder = folder;
    for (const auto& [from, to] : pairs) {
        PlannedMove move{from, to, {}};
        for (const SidecarForm& form : kSidecarForms) {
            const std::string old_side = sidecar_name(from, form);
            if (!fs.is_file(old_side)) continue;
            const std::string new_side = sidecar_name(to, form);
            if (fs.exists(new_side)) {  // an existing sidecar there is never touched
                if (auto whole = whole_name_for_own_sidecar(fs, from, to, form))
                    move.sidecars.push_back({old_side, std::move(*whole), false});
                continue;
            }
            // A shared sidecar of the stem is left to the photos of that stem when the photo has its own.
            if (form.stem && fs.stem_sibling(old_side, from) && !copies_shared_sidecar(fs, from, form))
                continue;
            move.sidecars.push_back({old_side, new_side, form.stem});
        }
        plan.files.push_back(std::move(move));
    }
    return plan;
}

std::string to_text(const MovePlan& plan) {
    json::Value files = json::Value::array();
    for (const PlannedMove& move : plan.files) {
        json::Value sidecars = json::Value::array();
        for (const PlannedSidecar& side : move.sidecars) {
            json::Value s = pair_value(side.from, side.to);
            s.set("stem", side.stem);
            sidecars.push_back(std::move(s));
        }
        json::Value m = pair_value(move.from, move.to);
        m.set("sidecars", std::move(sidecars));
        files.push_back(std::move(m));
    }
    json::Value out = json::Value::object();
    out.set("version", kPlanVersion);
    out.set("files", std::move(files));
    if (plan.folder) out.set("folder", pair_value(plan.folder->from, plan.folder->to));
    return json::to_string(out) + "\n";
}

std::optional<MovePlan> plan_from_text(std::string_view text) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    auto value = json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    const json::Value* version = value->find("version");
    if (!version || version->kind() != json::Kind::U64 || version->as_u64() != kPlanVersion)
        return std::nullopt;
    MovePlan plan;
    if (const json::Value* files = value->find("files"); files && files->is_array())
        for (const json::Value& m : files->as_array()) {
            const std::string* from = text_of(m, "from");
            const std::string* to = text_of(m, "to");
            if (!from || !to) continue;
            PlannedMove move{*from, *to, {}};
            if (const json::Value* sides = m.find("sidecars"); sides && sides->is_array())
                for (const json::Value& s : sides->as_array()) {
                    const std::string* sf = text_of(s, "from");
                    const std::string* st = text_of(s, "to");
                    const json::Value* stem = s.find("stem");
                    if (sf && st)
                        move.sidecars.push_back({*sf, *st, stem && stem->is_bool() && stem->as_bool()});
                }
            plan.files.push_back(std::move(move));
        }
    if (const json::Value* folder = value->find("folder"); folder && folder->is_object()) {
        const std::string* from = text_of(*folder, "from");
        const std::string* to = text_of(*folder, "to");
        if (from && to) plan.folder = FolderMove{*from, *to};
    }
    return plan;
}

Settled settle(MoveFs& fs, const catalog::Catalog& catalog, const MovePlan& plan) {
    Settled out;
    if (plan.folder) {
        const auto& [from, to] = *plan.folder;
        if (is_folder(to) && !fs.exists(from)) {
            follow_folder(catalog, from, to, out.ops);
            ++out.finished;
        } else {
            follow_folder(catalog, to, from, out.ops);
            ++out.rolled_back;
        }
    }
    for (const PlannedMove& move : plan.files) {
        if (same_path(move.from, move.to)) continue;
        const bool at_new = fs.exists(move.to);
        const bool at_old = fs.exists(move.from);
        const bool moved = at_new && !at_old;
        if (!moved && at_new && fs.same_file(move.from, move.to)) {
            // Linked under the new name, the old one not yet removed; the old name stays. A change
            // of letter case alone names one file twice and is left as it is.
            if (!is_respelling([&](const std::string& p) { return fs.exists(p); },
                               [&](const std::string& a, const std::string& b) { return fs.same_file(a, b); },
                               move.from, move.to))
                (void)fs.remove_file(move.to);
        }
        settle_sidecars(fs, move, moved);
        if (moved) {
            follow_file(catalog, move.from, move.to, out.ops);
            ++out.finished;
        } else {
            follow_file(catalog, move.to, move.from, out.ops);
            ++out.rolled_back;
        }
    }
    return out;
}

}  // namespace vm::engine::rename
