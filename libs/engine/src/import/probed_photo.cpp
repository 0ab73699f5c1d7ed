/*
 * Builds a catalog photo from a probe's result, the caller's id, path, name and import time;
 * values the probe lacks keep what Photo::make set.
 */
#include <engine/import/probed_photo.hpp>

namespace vm::engine::import {

catalog::Photo probed_photo(const preview::ProbeInfo& info, catalog::PhotoId id, const std::string& path,
                            std::string file_name, std::string imported, const catalog::Catalog* catalog) {
    catalog::Photo p = catalog::Photo::make(id, catalog::Source::file(path), std::move(file_name),
                                            info.format, info.width, info.height, std::move(imported));
    p.kind = info.raw ? catalog::MediaKind::Raw : catalog::MediaKind::Image;
    p.meta = info.meta;
    p.captured = info.captured;
    if (info.rating) p.rating = *info.rating;
    if (info.flag) p.flag = *info.flag;
    // A label name needs the catalog to resolve it, so a null catalog or an empty name leaves the
    // label unchanged.
    if (info.label && catalog != nullptr && !info.label->empty())
        p.label = catalog->label_from_name(*info.label);
    p.as_shot_wb = info.as_shot_wb;
    p.embedded_lens = info.embedded_lens;
    // An empty hash means none was computed and is not copied over.
    if (!info.content_hash.empty()) p.content_hash = info.content_hash;
    p.preview_only = info.preview_only;
    p.file_size = info.file_size;
    return p;
}

}  // namespace vm::engine::import
