// A photo record for a real file, filled from what the photo sources' prober read of it, as an import
// fills it. Shared by the tests and the engine driver that add real files to a library.
#pragma once

#include <catalog/model.hpp>
#include <filesystem>
#include <preview/probe.hpp>
#include <string>

namespace vm::engine::test_files {

inline catalog::Photo probed_photo(catalog::PhotoId id, const std::string& path,
                                   const preview::ProbeInfo& info, std::string imported) {
    catalog::Photo p =
        catalog::Photo::make(id, catalog::Source::file(path), std::filesystem::path(path).filename().string(),
                             info.format, info.width, info.height, std::move(imported));
    p.kind = info.raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
    p.file_size = info.file_size;
    p.content_hash = info.content_hash;
    p.as_shot_wb = info.as_shot_wb;
    p.embedded_lens = info.embedded_lens;
    p.preview_only = info.preview_only;
    return p;
}

}  // namespace vm::engine::test_files
