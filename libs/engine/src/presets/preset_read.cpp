/*
 * Reads a preset file into memory through a file descriptor, refusing what is not a regular file.
 * The size check comes first, then the memory permit, then the allocation, so an oversized file or
 * a refused permit never costs a buffer.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <base/regular_file.hpp>
#include <cerrno>
#include <engine/presets/preset_read.hpp>
#include <formats/foreign/file_name.hpp>
#include <system_error>

namespace vm::engine::preset_import {

std::uint64_t file_limit(const std::filesystem::path& path) {
    return formats::preset_import::preset_file_limit(path.native());
}

base::expected<FileBytes, std::string> read_file(const std::filesystem::path& path) {
    auto file = base::open_regular(path.c_str());
    if (!file) {
        if (file.error().not_regular())
            return base::unexpected(base::open_failure_text(path.native(), file.error()));
        return base::unexpected(fmt::format("cannot open {}", path.native()));
    }
    // The size is taken from the open file, so a file replaced after a check is measured as read.
    const std::uint64_t size = file->size;
    const auto limit = file_limit(path);
    if (size > limit)
        return base::unexpected(fmt::format("{} is larger than {} bytes", path.native(), limit));
    FileBytes out;
    auto permit = preview::memory::work_gate().acquire(size);
    if (!permit) return base::unexpected(permit.error().text(path.filename().native()));
    out.permit = std::move(*permit);
    out.bytes.resize(size);
    std::size_t done = 0;
    // One read may deliver less than asked: a 10 byte file can arrive as 6 and then 4, with done
    // marking where the next part goes.
    while (done < out.bytes.size()) {
        const ssize_t n = ::read(file->fd.get(), out.bytes.data() + done, out.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before its measured size, which fails rather than returning
        // short contents.
        if (n <= 0) return base::unexpected(fmt::format("cannot read {}", path.native()));
        done += static_cast<std::size_t>(n);
    }
    return out;
}

}  // namespace vm::engine::preset_import
