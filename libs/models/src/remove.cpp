/*
 * Deletes the folder of one installed model, after checking the id and that a manifest is there.
 */
#include <models/remove.hpp>
#include <system_error>

namespace vm::models {

namespace fs = std::filesystem;

base::expected<void, Failure> remove_model(const Kind& kind, const fs::path& dir, std::string_view id,
                                           bool (*valid_id)(std::string_view)) {
    // The id becomes part of the path that remove_all deletes, so this check has to come before
    // the path is built.
    if (!valid_id(id)) return base::unexpected(Failure::refusal("not a model id"));
    const fs::path folder = dir / fs::path(std::string(id));
    std::error_code ec;
    // The manifest alone marks an installation here, so a model whose network file is gone can
    // still be removed.
    if (!fs::is_regular_file(folder / kind.manifest_file, ec))
        return base::unexpected(Failure::refusal("that model is not installed"));
    fs::remove_all(folder, ec);
    if (ec) return base::unexpected(Failure::error(ec.message()));
    return {};
}

}  // namespace vm::models
