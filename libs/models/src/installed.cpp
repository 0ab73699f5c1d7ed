/*
 * Finds the model folders directly below a models folder and loads their manifest and install
 * record under size caps. The listing sends each entry's name through the same check as a lookup
 * by id, so both agree on what is installed. The manifest is handed on as raw text for the caller
 * to parse.
 */
#include <algorithm>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <models/installed.hpp>
#include <system_error>

namespace vm::models {

namespace fs = std::filesystem;

namespace {

// One name inside the models folder, whatever the kind's id rule allows.
bool plain_name(std::string_view id) {
    // With these names out, dir / id stays a direct child of dir: `..` would climb out of it, and
    // a leading slash would replace dir altogether.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos;
}

}  // namespace

std::optional<ModelFolder> model_folder(const Kind& kind, const fs::path& dir, std::string_view id,
                                        ValidId valid_id, bool with_record) {
    // The id is checked before it names a path.
    if (!plain_name(id) || !base::is_utf8(id) || !valid_id(id)) return std::nullopt;
    const fs::path folder = dir / fs::path(std::string(id));
    std::error_code ec;
    // ec selects the overloads that do not throw; a query that fails just answers false.
    if (!fs::is_directory(folder, ec) || !fs::is_regular_file(folder / kind.model_file, ec))
        return std::nullopt;
    auto manifest = base::read_capped(folder / kind.manifest_file, kind.manifest_cap);
    if (!manifest) return std::nullopt;
    // Stays null when the record is not asked for, missing, over its cap or not JSON. The folder
    // still counts as a model.
    json::Value record;
    if (with_record)
        if (auto bytes = base::read_capped(folder / kind.record_file, kind.record_cap))
            if (auto value = json::parse(*bytes)) record = std::move(*value);
    return ModelFolder{std::string(id), folder, std::move(*manifest), std::move(record)};
}

std::vector<ModelFolder> model_folders(const Kind& kind, const fs::path& dir, ValidId valid_id) {
    std::vector<ModelFolder> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A models folder that cannot be opened, for instance because it does not exist yet, gives an
    // empty list.
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error midway ends the walk and keeps what was found so far.
        if (ec) break;
        if (auto found = model_folder(kind, dir, it->path().filename().string(), valid_id, true))
            out.push_back(std::move(*found));
    }
    // Directory order is unspecified, so sorting by id gives callers a stable list.
    std::sort(out.begin(), out.end(), [](const ModelFolder& a, const ModelFolder& b) { return a.id < b.id; });
    return out;
}

bool holds_files(const Kind& kind, const fs::path& folder) {
    std::error_code ec;
    return std::all_of(kind.files.begin(), kind.files.end(),
                       [&](std::string_view name) { return fs::is_regular_file(folder / name, ec); });
}

}  // namespace vm::models
