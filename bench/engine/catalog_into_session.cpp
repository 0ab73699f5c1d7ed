/*
 * Turns a whole catalog into one batch, photos first, then albums, stacks and label names, and
 * hands it to the session in a single apply_system call, whose outcome is the result.
 */
#include "catalog_into_session.hpp"

#include <catalog/op.hpp>
#include <engine/session/session.hpp>
#include <utility>

namespace vm::bench {

bool add_catalog(engine::Session& session, catalog::Catalog catalog) {
    using Op = catalog::Op;
    Op::Batch batch;
    batch.ops.reserve(catalog.photos.size() + catalog.albums.size() + catalog.stacks.size() +
                      catalog.label_names.size());
    // The records are copied: the catalog holds them as read-only records that it may share.
    for (const auto& [id, photo] : catalog.photos) batch.ops.emplace_back(Op::AddPhoto{*photo});
    // The catalog came by value, so its albums, stacks and names can be moved out.
    for (auto& [id, album] : catalog.albums) batch.ops.emplace_back(Op::AddAlbum{std::move(album), true});
    for (auto& [id, stack] : catalog.stacks) batch.ops.emplace_back(Op::AddStack{std::move(stack), true});
    for (auto& [label, name] : catalog.label_names)
        batch.ops.emplace_back(Op::SetLabelName{label, std::move(name)});
    return session.apply_system(Op{std::move(batch)}).has_value();
}

}  // namespace vm::bench
