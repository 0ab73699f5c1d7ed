// The photos an operation names.

#include <catalog/op.hpp>
#include <type_traits>

#include "op_kinds.hpp"

namespace vm::catalog {

namespace {

template <class K>
constexpr bool kNamesNone = std::is_same_v<K, Op::RemoveAlbum> || std::is_same_v<K, Op::RenameAlbum> ||
                            std::is_same_v<K, Op::MoveAlbum> || std::is_same_v<K, Op::SetAlbumOrder> ||
                            std::is_same_v<K, Op::SetAlbumRules> || std::is_same_v<K, Op::RemoveStack> ||
                            std::is_same_v<K, Op::SetLabelName> || std::is_same_v<K, Op::SetBrowsed>;

void names(const Op& op, const std::function<void(PhotoId)>& each) {
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (kNamesOnePhoto<K>) {
                each(k.id);
            } else if constexpr (std::is_same_v<K, Op::AddPhoto>) {
                each(k.photo->id);
            } else if constexpr (std::is_same_v<K, Op::AddAlbum>) {
                for (PhotoId id : k.album.photos) each(id);
                if (k.album.cover) each(*k.album.cover);
            } else if constexpr (std::is_same_v<K, Op::SetAlbumPhotos> || std::is_same_v<K, Op::SetStack>) {
                for (PhotoId id : k.photos) each(id);
            } else if constexpr (std::is_same_v<K, Op::AddStack>) {
                for (PhotoId id : k.stack.photos) each(id);
            } else if constexpr (std::is_same_v<K, Op::SetAlbumCover>) {
                if (k.cover) each(*k.cover);
            } else if constexpr (std::is_same_v<K, Op::Batch>) {
                for (const Op& inner : k.ops) names(inner, each);
            } else {
                static_assert(kNamesNone<K>, "every kind says which photos it names");
            }
        },
        op.kind);
}

}  // namespace

void Op::photo_ids(const std::function<void(PhotoId)>& each) const {
    names(*this, each);
}

}  // namespace vm::catalog
