#pragma once
// What one export is asked to do, worked out from the parameters of "app.export": the options (over a
// named preset), the photos, the folder or exact file, and what the session keeps of it as the
// library's last export. Nothing is prepared or written here.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <engine/export/batch.hpp>
#include <formats/export/options.hpp>
#include <json/value.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vm::engine {
class Session;
}

namespace vm::engine::exports {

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
};

}  // namespace vm::engine::exports
