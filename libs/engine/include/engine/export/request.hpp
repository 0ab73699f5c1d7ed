#pragma once
// What one export is asked to do, worked out from what the export dialog asks or from the parameters of
// "app.export": the options (over a named preset), the photos, the folder or exact file, and what the
// session keeps of it as the library's last export. Nothing is prepared or written here.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <engine/export/batch.hpp>
#include <formats/export/options.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::exports {

// What an export is asked for in code, as the export dialog asks it.
struct ExportAsk {
    formats::exports::ExportOptions options;
    // The photos; none: the selected photos (those in view first, in view order), else the active photo.
    std::optional<std::vector<catalog::PhotoId>> ids;
    // The folder; none: the last export's folder, else the default one.
    std::optional<std::string> dir;
    // An exact file for a batch of one photo.
    std::optional<std::string> path;
    bool background = false;
};

struct ExportRequest {
    formats::exports::ExportOptions options;
    // The photos, in the order they are exported.
    std::vector<catalog::PhotoId> ids;
    Destination destination;
    // The batch runs on a worker while the caller goes on.
    bool background = false;
    // The effective parameters without "ids" and "path", with the folder used: the library's last
    // export once the run is under way.
    json::Value remembered;

    // The request of `params`: a "preset" resolved, the options validated, the format taken from the
    // extension of "path" when none is given; the photos of "ids", else the selected photos (those in
    // view first, in view order), else the active photo; the folder from "dir", else the last export's
    // folder, else `default_folder`. The errors are the users' texts ("no photo selected", "Choose an
    // export folder first.", a validation message, an unknown preset).
    static base::expected<ExportRequest, std::string> from_params(Session& session, const json::Value& params,
                                                                  std::string_view default_folder);
    // The request of `ask`, checked as from_params checks its parameters (the options validated, then the
    // photos, the exact file and the folder); the last export kept is the options' parameter object with
    // the folder used (and "background" when set).
    static base::expected<ExportRequest, std::string> of(Session& session, ExportAsk ask,
                                                         std::string_view default_folder);
};

}  // namespace vm::engine::exports
