#pragma once
// The work of an "original" export: the original file's bytes unchanged, with the photo's XMP
// sidecar packet as a companion ".xmp" file.

#include <cstdint>
#include <engine/commands/files/dng_write.hpp>
#include <engine/export/batch.hpp>
#include <formats/export/read_regular.hpp>
#include <memory>
#include <string>

namespace vm::engine::exports {

struct CopyWork {
    std::string source;       // path of the original file
    std::string packet;       // the photo's complete XMP sidecar packet
    std::string source_name;  // the catalog's file name, for messages
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The session's file-reading hook; none: the file system.
    std::shared_ptr<const cmd::convert::RawFileReader> reader;
};

// The original's bytes through the work's reader, else read_regular_file with the photo cap; an original
// larger than the whole memory budget is refused with its size.
base::expected<std::string, std::string> read_source(const CopyWork& work);

// The original's bytes under `file_name` with the packet as the "xmp" companion.
base::expected<Exported, std::string> run_copy(const CopyWork& work, const std::string& file_name);

}  // namespace vm::engine::exports
