// Missing-file rows and the search filters.

#include <catalog/catalog.hpp>
#include <engine/commands/files/missing_rows.hpp>
#include <string_view>
#include <unordered_set>

namespace vm::engine::cmd::missing {

namespace {

// The recorded path of a photo a search may relink: a file photo neither deleted nor browsed-only.
const std::string* candidate_path(const catalog::Photo& photo) {
    // Null covers three cases that both callers treat alike: deleted, local, or a source that has
    // no path.
    if (photo.deleted || photo.local) return nullptr;
    return photo.source.path();
}

}  // namespace

json::Value missing_row(catalog::PhotoId id, std::string_view path) {
    json::Value row = json::Value::object();
    row.set("id", id.value);
    row.set("path", path);
    return row;
}

json::Value found_row(const FoundFile& found) {
    json::Value row = json::Value::object();
    row.set("id", found.id.value);
    row.set("from", found.from);
    row.set("to", found.to);
    // "content" is set only for a file found under another name; a same-name file whose hash also
    // matched is still reported as "name".
    row.set("by", found.by_content ? "content" : "name");
    return row;
}

json::Value ambiguous_row(const AmbiguousFile& ambiguous) {
    json::Value row = json::Value::object();
    row.set("id", ambiguous.id.value);
    row.set("from", ambiguous.from);
    json::Array candidates;
    for (const auto& c : ambiguous.candidates) candidates.emplace_back(c);
    row.set("candidates", std::move(candidates));
    return row;
}

std::vector<std::string> unrecorded_files(const std::vector<std::string>& walked,
                                          const catalog::Catalog& catalog) {
    // The views point into path strings held by the catalog's photos, so nothing is copied and the
    // set must not outlive them.
    std::unordered_set<std::string_view> recorded;
    // The path of a deleted or local photo is not collected, so a walked file at that path still
    // comes back as unrecorded.
    for (const auto& [id, photo] : catalog.photos)
        if (const std::string* path = candidate_path(*photo)) recorded.insert(*path);
    std::vector<std::string> out;
    for (const auto& path : walked)
        if (!recorded.contains(path)) out.push_back(path);
    return out;
}

std::vector<AmbiguousFile> still_ambiguous(std::vector<AmbiguousFile> entries,
                                           const catalog::Catalog& catalog) {
    // Drops entries that the catalog has overtaken: with `from` "/a/x.jpg", the entry goes once
    // the photo is absent, deleted, local or recorded at "/b/x.jpg".
    std::erase_if(entries, [&](const AmbiguousFile& e) {
        auto photo = catalog.photo(e.id);
        const std::string* path = photo ? candidate_path(*photo) : nullptr;
        return !path || *path != e.from;
    });
    return entries;
}

}  // namespace vm::engine::cmd::missing
