/*
 * Carries a catalog's state from one owner to another through shared pieces: `of` takes them, then
 * either `whole` copies them into a full Catalog or `in_place` passes them on as they are. Both
 * use up the hand-off, so only one can be called on it.
 */
#include <catalog/handoff.hpp>
#include <utility>

namespace vm::catalog {

CatalogHandoff CatalogHandoff::of(const Catalog& catalog) {
    CatalogHandoff handoff;
    handoff.pieces_ = catalog.handoff_pieces.share(catalog);
    handoff.next_photo_ = catalog.next_photo;
    handoff.next_album_ = catalog.next_album;
    handoff.next_stack_ = catalog.next_stack;
    handoff.revision_ = catalog.revision;
    return handoff;
}

Catalog CatalogHandoff::whole() && {
    Catalog c;
    // Pieces come in id order, so the hint at the end keeps each insertion cheap.
    for (const auto& piece : pieces_.photos)
        for (const auto& [id, photo] : *piece) c.photos.emplace_hint(c.photos.end(), id, photo);
    c.albums = *pieces_.albums;
    c.stacks = *pieces_.stacks;
    c.browsed = *pieces_.browsed;
    take_rest(c);
    return c;
}

HandedCatalog CatalogHandoff::in_place() && {
    HandedCatalog handed;
    for (const auto& piece : pieces_.photos) handed.photo_count += piece->size();
    handed.photos = std::move(pieces_.photos);
    handed.shown = pieces_.shown;
    handed.albums = std::move(pieces_.albums);
    handed.stacks = std::move(pieces_.stacks);
    handed.browsed = std::move(pieces_.browsed);
    handed.counts = std::move(pieces_.counts);
    take_rest(handed.rest);
    return handed;
}

void CatalogHandoff::take_rest(Catalog& c) {
    c.next_photo = next_photo_;
    c.next_album = next_album_;
    c.next_stack = next_stack_;
    c.label_names = *pieces_.label_names;
    c.revision = revision_;
    // Empties the pieces, so both callers must take theirs before calling this.
    pieces_ = {};
}

}  // namespace vm::catalog
