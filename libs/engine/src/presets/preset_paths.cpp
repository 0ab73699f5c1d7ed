/*
 * Turns a mixed list of file and folder paths into a flat list of files, in the order given. A
 * folder is replaced by the files below it whose extension is in the table, while any other path
 * passes through unchanged, whatever its extension.
 */
#include <algorithm>
#include <base/utf8.hpp>
#include <engine/presets/preset_paths.hpp>
#include <engine/presets/walk.hpp>
#include <filesystem>
#include <formats/foreign/file_name.hpp>
#include <string_view>
#include <system_error>

namespace vm::engine::presets {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderExtensions[] = {"xmp", "zip", "lmp", "vmpreset", "mplumpack", "lrtemplate"};

bool preset_extension(const fs::path& path) {
    const std::string ext = formats::foreign::extension_lower(path.native());
    return std::find(std::begin(kFolderExtensions), std::end(kFolderExtensions), ext) !=
           std::end(kFolderExtensions);
}

}  // namespace

std::vector<std::string> expand_preset_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& text : paths) {
        const fs::path path(text);
        std::error_code ec;
        // The error_code form does not throw and answers false for a missing path, so such a path
        // is kept in the list.
        if (!fs::is_directory(path, ec)) {
            out.push_back(text);
            continue;
        }
        const auto walked = walk::files_in(path, std::nullopt, walk::kDepthLimit, walk::kEntryLimit,
                                           [](const fs::path& p) { return preset_extension(p); });
        for (const auto& file : walked.files) out.push_back(base::utf8_lossy(file.native()));
    }
    return out;
}

}  // namespace vm::engine::presets
