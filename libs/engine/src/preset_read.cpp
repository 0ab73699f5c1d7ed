/*
 * Loads a preset file whole into memory after checking its size against a cap chosen by the file
 * name's extension. The size is measured on the open stream, compared with the cap, charged to a
 * shared memory gate and then read in one call. Failures to open, measure or read come back as a
 * message naming the path.
 */
#include <fmt/format.h>

#include <engine/preset_read.hpp>
#include <fstream>
#include <system_error>

#include "foreign/file_name.hpp"

namespace vm::engine::preset_import {

std::uint64_t file_limit(const std::filesystem::path& path) {
    const auto ext = foreign::extension_lower(path.native());
    if (ext == "dng" || ext == "jpg" || ext == "jpeg" || ext == "tif" || ext == "tiff")
        return kPresetPhotoMaxBytes;
    if (ext == "zip" || ext == "mplumpack") return kPresetArchiveMaxBytes;
    return kPresetFileMaxBytes;
}

base::expected<FileBytes, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::unexpected(fmt::format("cannot open {}", path.native()));
    // The size is taken from the open file, so a file replaced after a check is measured as read.
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // tellg gives -1 on failure, which the unsigned cast below would turn into a huge size.
    if (end < 0) return base::unexpected(fmt::format("cannot read {}", path.native()));
    const auto size = static_cast<std::uint64_t>(end);
    const auto limit = file_limit(path);
    if (size > limit)
        return base::unexpected(fmt::format("{} is larger than {} bytes", path.native(), limit));
    in.seekg(0);
    FileBytes out;
    // The permit is taken before the buffer is allocated and leaves with the bytes in the result.
    out.permit = preview::memory::work_gate().acquire(size);
    out.bytes.resize(size);
    if (!in.read(reinterpret_cast<char*>(out.bytes.data()), static_cast<std::streamsize>(size))) {
        return base::unexpected(fmt::format("cannot read {}", path.native()));
    }
    return out;
}

}  // namespace vm::engine::preset_import
