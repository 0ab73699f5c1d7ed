// "library.inspectLightroom": what a Lightroom Classic catalog holds, read without changing anything;
// "library.importLightroom": the catalog brought into the open library in one call.

#include <sys/stat.h>

#include <atomic>
#include <engine/lightroom/catalog.hpp>
#include <engine/lightroom/job.hpp>
#include <json/value.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr std::string_view kInspect = "library.inspectLightroom";
constexpr std::string_view kImportLightroom = "library.importLightroom";

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A collection the user sees: one whose "systemOnly" does not hold a number other than 0.
bool user_collection(const lightroom_catalog::CatalogRow& row) {
    const lightroom_catalog::Cell* c = row.find("systemOnly");
    if (!c) return true;
    if (const auto* i = std::get_if<std::int64_t>(c)) return *i == 0;
    if (const auto* d = std::get_if<double>(c)) return *d == 0;
    return true;
}

}  // namespace

CommandResult inspect_lightroom(Session&, const json::Value& p) {
    const json::Value* path = p.find("path");
    if (!path || !path->is_string()) return base::unexpected(bad(kInspect, "missing path"));
    const std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> total{0}, done{0};
    auto read = lightroom_catalog::read_with_progress(path->as_string(), cancel, total, done);
    if (!read) return base::unexpected(bad(kInspect, read.error()));

    std::uint64_t collections = 0;
    for (const auto& row : read->collections) collections += user_collection(row) ? 1 : 0;
    json::Array missing;
    for (const auto& photo : read->photos) {
        if (!is_regular_file(photo.path)) missing.emplace_back(photo.path);
    }
    json::Array warnings;
    for (auto& w : read->warnings) warnings.emplace_back(std::move(w));
    json::Value out = json::Value::object();
    out.set("collections", collections);
    out.set("missing", std::move(missing));
    out.set("photos", static_cast<std::uint64_t>(read->photos.size()));
    out.set("warnings", std::move(warnings));
    return out;
}

CommandResult import_lightroom(Session& s, const json::Value& p) {
    const json::Value* path = p.find("path");
    if (!path || !path->is_string()) return base::unexpected(bad(kImportLightroom, "missing path"));
    const json::Value* update = p.find("updateExisting");
    const bool update_existing = update && update->is_bool() && update->as_bool();
    return lightroom_catalog::import(s, path->as_string(), update_existing);
}

}  // namespace vm::engine::cmd::library
