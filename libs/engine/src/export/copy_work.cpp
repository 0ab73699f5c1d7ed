/*
 * Exports a photo as its original bytes, with the metadata packet beside them as an "xmp" sidecar.
 * Reading is a step of its own, which checks the size against the memory budget before any byte is
 * loaded.
 */
#include <base/read_capped.hpp>
#include <engine/export/copy_work.hpp>
#include <filesystem>
#include <preview/memory.hpp>

namespace vm::engine::exports {

using formats::exports::read_regular_file;

base::expected<std::string, std::string> read_source(const CopyWork& work) {
    // The original is held whole until it is written: one larger than the whole budget is refused unread.
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(work.source, ec);
    if (!ec)
        if (auto fits = preview::memory::fits_whole_file(work.source_name, size); !fits)
            return base::unexpected(std::move(fits.error()));
    // Without a reader, or with an empty one, the file is read directly under the kMaxPhotoBytes
    // cap. A failed size lookup also gets this far, with no budget check made.
    if (!work.reader || !*work.reader) return read_regular_file(work.source, base::kMaxPhotoBytes);
    auto bytes = (*work.reader)(work.source);
    if (!bytes) return base::unexpected(std::move(bytes.error()));
    return std::string(bytes->begin(), bytes->end());
}

base::expected<Exported, std::string> run_copy(const CopyWork& work, const std::string& file_name) {
    auto bytes = read_source(work);
    if (!bytes) return base::unexpected(bytes.error());
    Exported out;
    out.file_name = file_name;
    out.bytes = std::move(*bytes);
    out.sidecars.emplace_back("xmp", work.packet);
    out.width = work.width;
    out.height = work.height;
    return out;
}

}  // namespace vm::engine::exports
