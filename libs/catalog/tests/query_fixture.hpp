// Small catalogs for the filter, rule and query tests: photos built field by field.
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/model.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace vm::catalog::testing {

using Edit = std::function<void(Photo&)>;

// A JPEG imported on 2024-01-01, 6000 x 4000, in /photos, with every other field at its default.
inline Photo photo(std::uint64_t id, const Edit& edit = {}) {
    Photo p = Photo::make(PhotoId{id}, Source::file("/photos/IMG_" + std::to_string(id) + ".jpg"),
                          "IMG_" + std::to_string(id) + ".jpg", "jpg", 6000, 4000, "2024-01-01T00:00:00");
    if (edit) edit(p);
    return p;
}

inline void add(Catalog& c, Photo p) {
    const PhotoId id = p.id;
    c.photos[id] = std::make_shared<const Photo>(std::move(p));
}

inline Album plain_album(std::uint64_t id, std::vector<PhotoId> photos) {
    Album a;
    a.id = AlbumId{id};
    a.name = "Album " + std::to_string(id);
    a.photos = std::move(photos);
    return a;
}

inline Album smart_album(std::uint64_t id, Filter rules) {
    Album a;
    a.id = AlbumId{id};
    a.name = "Smart " + std::to_string(id);
    a.smart = std::make_shared<const SmartFilter>(std::move(rules));
    return a;
}

inline void add(Catalog& c, Album a) {
    const AlbumId id = a.id;
    c.albums[id] = std::move(a);
}

// A face region with a name.
inline Region face(std::string name) {
    return Region{geom::Rect{}, RegionKind::face(), std::move(name), std::nullopt};
}

}  // namespace vm::catalog::testing
