// Forgetting Local photos nobody changed: "library.forgetLocal" and Session::forget_local, which the
// opening of a library runs too. Forgetting is no undo step; browsing the folder again brings the
// photos back as new Local photos.

#include <fmt/format.h>
#include <sys/stat.h>

#include <base/log.hpp>
#include <catalog/forget.hpp>
#include <catalog/op.hpp>
#include <engine/commands/folders/browse.hpp>
#include <engine/library_log.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <limits>
#include <preview/smart_preview.hpp>

#include "folder_handlers.hpp"
#include "session/edit_state.hpp"
#include "session/open_library.hpp"

namespace vm::engine {

namespace {

// Passed to `bad` as the command that a parameter error belongs to.
constexpr std::string_view kForget = "library.forgetLocal";

// The library's smart-preview folder, when the library lives on disk.
std::optional<std::filesystem::path> smart_folder(const Session& s) {
    // An in-memory session has no folder on disk, so the caller skips the smart-preview test
    // altogether.
    if (!s.library_on_disk()) return std::nullopt;
    // A folder set in the preferences wins over the one inside the library.
    if (s.prefs().smart_previews_dir) return std::filesystem::path(*s.prefs().smart_previews_dir);
    return OpenLibrary{s}.dir() / "Smart Previews";
}

// Uses lstat rather than stat, so a symbolic link counts as an entry even when its target is gone.
// A failed call of whatever cause reads as "no entry"; nothing is thrown.
bool entry_exists(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Builds the plan, then carries it out unless this is a dry run. After a real run the returned
// plan tells what was really removed, since apply_forget corrects it for refused batches.
catalog::ForgetPlan Session::forget_local(bool dry_run, std::optional<std::uint32_t> days) {
    // An explicit 0 stays 0; the session's own setting steps in only when `days` is absent.
    const std::uint32_t used = days.value_or(forget_local_days());
    const std::string now = clock_();
    // The photos in use are gathered when the plan first asks about a photo: a library without
    // Local photos old enough to forget, as most are, never needs them.
    std::optional<std::unordered_set<catalog::PhotoId>> busy;
    const std::optional<std::filesystem::path> smart = smart_folder(*this);
    // The callback answers whether a photo must stay. The set of ids is asked first, so the disk
    // is touched only for photos that nothing in the session holds.
    catalog::ForgetPlan plan = catalog::forget_local_plan(catalog_, now, used, [&](const catalog::Photo& p) {
        if (!busy) busy = cmd::browse::in_use(*this);
        return busy->contains(p.id) || (smart && entry_exists(*smart / preview::smart::file_name(p)));
    });
    // Leaves before the catalog, the library's stored plan or the log is touched.
    if (dry_run) return plan;
    // Has to run before the plan is stored, logged and returned: it takes refused photos out of
    // `to_forget`, and the lines below report that list.
    cmd::browse::apply_forget(*this, plan);
    if (library_) library_->forget_plan = plan;
    if (!plan.to_forget.empty())
        base::log::record(base::log::Level::Info, kLibraryLogTarget,
                          "forgot {} untouched Local record(s) of folders not browsed for {} days",
                          plan.to_forget.size(), used);
    return plan;
}

namespace cmd::browse {

// Gathers the ids that the session still refers to: photos in view, selected, active or last
// active, under an open interaction, holding a custom "before", or named by an undo or redo step.
// A new place in the session that keeps photo ids needs a line here, or its photos could be
// forgotten while it still points at them.
std::unordered_set<catalog::PhotoId> in_use(Session& s) {
    std::unordered_set<catalog::PhotoId> ids;
    // Held in a local so that begin and end come from the same list.
    const auto shown = s.visible();
    ids.insert(shown->begin(), shown->end());
    ids.insert(s.selection().ids.begin(), s.selection().ids.end());
    if (s.selection().active) ids.insert(*s.selection().active);
    if (EditState{s}.last_active()) ids.insert(*EditState{s}.last_active());
    if (s.interaction()) ids.insert(s.interaction()->photo);
    for (const auto& [id, before] : EditState{s}.custom_before()) ids.insert(id);
    const auto add = [&](catalog::PhotoId id) { ids.insert(id); };
    // Both histories count: a step naming a forgotten photo would no longer find its record.
    for (const UndoEntry& e : s.undo()) e.op.photo_ids(add);
    for (const UndoEntry& e : s.redo()) e.op.photo_ids(add);
    return ids;
}

// Applies each operation by itself, so a refused one is logged and the rest still go ahead. The
// plan is changed only if photos were refused.
void apply_forget(Session& s, catalog::ForgetPlan& plan) {
    std::unordered_set<catalog::PhotoId> refused;
    for (catalog::Op& op : plan.ops()) {
        // An operation that isn't a Batch leaves `named` empty, so its refusal is logged but moves
        // no photo between the counts.
        const catalog::Op::Batch* removals = op.get_if<catalog::Op::Batch>();
        std::vector<catalog::PhotoId> named;
        // The ids are read here because `op` is moved away in the next statement and can't be
        // asked after a refusal.
        if (removals) op.photo_ids([&](catalog::PhotoId id) { named.push_back(id); });
        if (auto r = s.apply_system(std::move(op)); !r) {
            base::log::record(base::log::Level::Warn, kLibraryLogTarget, "forget Local records: {}",
                              r.error().to_string());
            refused.insert(named.begin(), named.end());
        }
    }
    if (refused.empty()) return;
    // Photos of a refused batch stay in the catalog: they are counted as kept, not as forgotten.
    std::erase_if(plan.to_forget, [&](catalog::PhotoId id) { return refused.contains(id); });
    // With 5 photos planned and a batch of 2 refused, `to_forget` ends at 3 and this count grows
    // by 2.
    plan.kept_in_use += refused.size();
}

CommandResult forget_local(Session& s, const json::Value& params) {
    bool dry_run = false;
    if (const json::Value* v = params.find("dryRun"); v && v->is_bool()) dry_run = v->as_bool();
    std::optional<std::uint32_t> days;
    // A null `days` means the same as none: the session's setting applies.
    if (const json::Value* v = params.find("days"); v && !v->is_null()) {
        if (v->kind() != json::Kind::U64)
            return base::unexpected(bad(kForget, "days must be a whole number (0 = never)"));
        // Clamped before the cast, which would otherwise wrap: 4294967296 would turn into 0,
        // meaning "never", but becomes 4294967295.
        days = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(v->as_u64(), std::numeric_limits<std::uint32_t>::max()));
    }
    // The same fallback as in Session::forget_local, repeated so that the reply can name the days
    // in effect.
    const std::uint32_t used = days.value_or(s.forget_local_days());
    const catalog::ForgetPlan plan = s.forget_local(dry_run, days);
    // Tested on the corrected plan, so a run whose removals were all refused asks for no
    // compaction.
    if (!dry_run && !plan.to_forget.empty()) s.compact_soon();

    json::Value out = json::Value::object();
    out.set("dryRun", dry_run);
    out.set("days", static_cast<std::uint64_t>(used));
    out.set("local", plan.local_photos);
    out.set("forgotten", static_cast<std::uint64_t>(plan.to_forget.size()));
    out.set("keptRecent", plan.kept_recent);
    out.set("keptTouched", plan.kept_touched);
    out.set("keptInUse", plan.kept_in_use);
    out.set("foldersStamped", static_cast<std::uint64_t>(plan.folders_to_stamp.size()));
    return out;
}

}  // namespace cmd::browse
}  // namespace vm::engine
