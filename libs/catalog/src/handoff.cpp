#include <catalog/handoff.hpp>

namespace vm::catalog {

CatalogHandoff CatalogHandoff::of(const Catalog& catalog) {
    CatalogHandoff handoff;
    handoff.photos_.reserve(catalog.photos.size());
    for (const auto& [id, photo] : catalog.photos) handoff.photos_.emplace_back(id, photo);
    Catalog& rest = handoff.rest_;
    rest.albums = catalog.albums;
    rest.next_photo = catalog.next_photo;
    rest.next_album = catalog.next_album;
    rest.stacks = catalog.stacks;
    rest.next_stack = catalog.next_stack;
    rest.label_names = catalog.label_names;
    rest.browsed = catalog.browsed;
    rest.revision = catalog.revision;
    return handoff;
}

Catalog CatalogHandoff::whole() && {
    Catalog c = std::move(rest_);
    for (auto& [id, photo] : photos_) c.photos.emplace_hint(c.photos.end(), id, std::move(photo));
    photos_.clear();
    return c;
}

}  // namespace vm::catalog
