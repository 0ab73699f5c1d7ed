#include <engine/export/copy_work.hpp>

namespace vm::engine::exports {

base::expected<std::string, std::string> read_source(const CopyWork& work) {
    if (!work.reader || !*work.reader) return read_regular_file(work.source);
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
