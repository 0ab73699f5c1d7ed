// Named versions and the develop history of the active photo.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <cmath>
#include <limits>

#include "develop_handlers.hpp"

namespace vm::engine::cmd::develop {

namespace {

// "index" as a list position: truncated toward zero, 0 for a negative value or NaN, the largest
// position (then out of range) for anything above it.
Expected<std::size_t> index_param(const json::Value& params, std::string_view command) {
    // Only a missing or unusable number is an error here. Whether the position exists is left to
    // the callers, which compare it with the size of their list.
    auto v = f64_req(params, "index", command);
    if (!v) return base::unexpected(v.error());
    const double t = std::trunc(*v);
    // Written as a negated comparison because every comparison with NaN is false, which sends NaN
    // to 0 as well. For example, -3 and 0.9 give 0, and 2.7 gives 2.
    if (!(t > 0.0)) return 0;
    constexpr auto kMax = std::numeric_limits<std::size_t>::max();
    // Converting a double beyond the range of the integer type is undefined behaviour, so large
    // values must be caught before the cast. With a 64-bit `size_t`, `kMax` as a double rounds up
    // to 2^64, hence `>=` and not `>`.
    if (t >= static_cast<double>(kMax)) return kMax;
    return static_cast<std::size_t>(t);
}

// The active photo looked up again: "no photo" when the record is gone.
Expected<std::shared_ptr<const catalog::Photo>> record(const Session& s, catalog::PhotoId id,
                                                       std::string_view command) {
    auto p = s.catalog().photo(id);
    if (!p) return base::unexpected(bad(command, "no photo"));
    return p;
}

// Replaces the photo's version list as a whole. Callers must pass the complete list with their
// change in it, since an entry left out is gone.
CommandResult commit_versions(Session& s, catalog::PhotoId id, std::vector<catalog::Version> versions,
                              std::string_view label) {
    if (auto r = s.commit(label, catalog::Op{catalog::Op::SetVersions{id, std::move(versions)}}); !r)
        return base::unexpected(r.error());
    return json::Value();
}

// The version list of the active photo with a position in it, for delete, rename and update.
struct VersionAt {
    catalog::PhotoId id;
    // A copy, so changes to it reach the catalog only through `commit_versions`.
    std::vector<catalog::Version> versions;
    // Below `versions.size()` in a result of `version_at`, so callers index without a further
    // check.
    std::size_t index = 0;
};
// The steps fail in a fixed order: no active photo, bad index, record gone, position out of range.
// `gone` is the text for the third case, which differs by command: "no such version" for delete,
// "no photo" for rename and update.
Expected<VersionAt> version_at(const Session& s, const json::Value& params, std::string_view command,
                               std::string_view gone) {
    auto photo = active_photo(s, command);
    if (!photo) return base::unexpected(photo.error());
    auto index = index_param(params, command);
    if (!index) return base::unexpected(index.error());
    auto p = s.catalog().photo((*photo)->id);
    if (!p) return base::unexpected(bad(command, std::string(gone)));
    // With an empty list even index 0 ends here.
    if (*index >= p->versions.size()) return base::unexpected(bad(command, "no such version"));
    return VersionAt{p->id, p->versions, *index};
}

}  // namespace

CommandResult version_create(Session& s, const json::Value& params) {
    constexpr std::string_view name = "version.create";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    auto p = record(s, (*photo)->id, name);
    if (!p) return base::unexpected(p.error());
    std::vector<catalog::Version> versions = (*p)->versions;
    // The number comes from the count of versions: with two in the list the new one is "Version
    // 3". After a deletion this can repeat a name still in use, which the commands here allow
    // because they find a version by position.
    std::string title = str_param(params, "name").value_or(fmt::format("Version {}", versions.size() + 1));
    // `develop` is stored as it is, even when empty. `version_restore` reads an empty one as
    // default settings.
    versions.push_back({std::move(title), s.now(), (*p)->develop, false});
    return commit_versions(s, (*p)->id, std::move(versions), "Create Version");
}

CommandResult version_restore(Session& s, const json::Value& params) {
    constexpr std::string_view name = "version.restore";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    auto index = index_param(params, name);
    if (!index) return base::unexpected(index.error());
    auto p = s.catalog().photo((*photo)->id);
    // A vanished record and a position past the end give the same message.
    if (!p || *index >= p->versions.size()) return base::unexpected(bad(name, "no such version"));
    const catalog::Version& v = p->versions[*index];
    // Copied, because `set_develop` takes the settings over while the version has to keep its own.
    // `v` points into the record that `p` holds, so `p` has to live until the label is built.
    dev::DevelopSettings settings = v.settings ? *v.settings : dev::DevelopSettings{};
    if (auto r = s.set_develop(p->id, std::move(settings), fmt::format("Restore {}", v.name)); !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult version_delete(Session& s, const json::Value& params) {
    auto at = version_at(s, params, "version.delete", "no such version");
    if (!at) return base::unexpected(at.error());
    // `version_at` has checked the position, so the iterator refers to an existing entry.
    at->versions.erase(at->versions.begin() + static_cast<std::ptrdiff_t>(at->index));
    return commit_versions(s, at->id, std::move(at->versions), "Delete Version");
}

CommandResult version_rename(Session& s, const json::Value& params) {
    constexpr std::string_view name = "version.rename";
    // `title` is a view into `text`, so `text` must stay alive until the new name is stored. A
    // name of blanks alone trims to nothing and counts as missing.
    auto text = str_param(params, "name");
    const std::string_view title = text ? base::trim_ascii(*text) : std::string_view();
    if (title.empty()) return base::unexpected(bad(name, "missing name"));
    auto at = version_at(s, params, name, "no photo");
    if (!at) return base::unexpected(at.error());
    at->versions[at->index].name = std::string(title);
    return commit_versions(s, at->id, std::move(at->versions), "Rename Version");
}

CommandResult version_update(Session& s, const json::Value& params) {
    constexpr std::string_view name = "version.update";
    auto at = version_at(s, params, name, "no photo");
    if (!at) return base::unexpected(at.error());
    // Only the settings are replaced, with the photo's present ones. The name and the time of
    // creation stay.
    at->versions[at->index].settings = s.develop_of(at->id);
    return commit_versions(s, at->id, std::move(at->versions), "Update Version");
}

CommandResult history_clear(Session& s, const json::Value&) {
    auto photo = active_photo(s, "history.clear");
    if (!photo) return base::unexpected(photo.error());
    // The history is not left empty: one step with the present settings remains, so
    // `history_restore` with index 0 can return to this point. The photo's settings themselves do
    // not change.
    std::vector<catalog::HistoryStep> one{{"Cleared History", (*photo)->develop}};
    if (auto r =
            s.commit("Clear History", catalog::Op{catalog::Op::SetHistory{(*photo)->id, std::move(one)}});
        !r)
        return base::unexpected(r.error());
    return json::Value();
}

CommandResult history_restore(Session& s, const json::Value& params) {
    constexpr std::string_view name = "history.restore";
    auto photo = active_photo(s, name);
    if (!photo) return base::unexpected(photo.error());
    auto index = index_param(params, name);
    if (!index) return base::unexpected(index.error());
    // Here the list is read straight from the active photo's record, which `photo` keeps alive
    // while `step` refers into it.
    if (*index >= (*photo)->history.size()) return base::unexpected(bad(name, "no such step"));
    const catalog::HistoryStep& step = (*photo)->history[*index];
    // A step without settings stands for the defaults. After `history_clear`, restoring step 0 is
    // labelled "History: Cleared History".
    dev::DevelopSettings settings = step.settings ? *step.settings : dev::DevelopSettings{};
    if (auto r = s.set_develop((*photo)->id, std::move(settings), fmt::format("History: {}", step.label)); !r)
        return base::unexpected(r.error());
    return json::Value();
}

}  // namespace vm::engine::cmd::develop
