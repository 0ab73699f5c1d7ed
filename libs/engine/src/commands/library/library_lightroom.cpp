// "library.inspectLightroom": what a Lightroom Classic catalog holds, read without changing anything;
// "library.importLightroom": the catalog brought into the open library in one call. Both run the
// catalog run on the calling thread.

#include <engine/lightroom/run.hpp>
#include <json/value.hpp>

#include "library_handlers.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr std::string_view kInspect = "library.inspectLightroom";
constexpr std::string_view kImportLightroom = "library.importLightroom";

}  // namespace

CommandResult inspect_lightroom(Session& s, const json::Value& p) {
    const json::Value* path = p.find("path");
    if (!path || !path->is_string()) return base::unexpected(bad(kInspect, "missing path"));
    return lightroom_job::CatalogRun::inspect(path->as_string()).run_on_this_thread(s);
}

CommandResult import_lightroom(Session& s, const json::Value& p) {
    const json::Value* path = p.find("path");
    if (!path || !path->is_string()) return base::unexpected(bad(kImportLightroom, "missing path"));
    const json::Value* update = p.find("updateExisting");
    const bool update_existing = update && update->is_bool() && update->as_bool();
    auto run = lightroom_job::CatalogRun::import(s, path->as_string(), update_existing);
    if (!run) return base::unexpected(std::move(run.error()));
    return run->run_on_this_thread(s);
}

}  // namespace vm::engine::cmd::library
