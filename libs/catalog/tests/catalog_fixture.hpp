// Small catalogs for the query tests, filled directly (no operations involved).
#pragma once

#include <catalog/catalog.hpp>
#include <catalog/model.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm::catalog::testing {

// A photo at `path` (a file) with the next free id; returns a pointer for further edits before use.
inline Photo& add_photo(Catalog& cat, std::string path = "/p/a.jpg") {
    const PhotoId id = cat.alloc_photo_id();
    auto p = std::make_shared<Photo>(
        Photo::make(id, Source::file(std::move(path)), "a.jpg", "jpeg", 4000, 3000, "2024-01-01T00:00:00"));
    Photo& ref = *p;
    cat.photos[id] = std::move(p);
    return ref;
}

inline Photo& add_photo_with_keywords(Catalog& cat, std::vector<std::string> keywords) {
    Photo& p = add_photo(cat);
    p.meta.keywords = std::move(keywords);
    return p;
}

inline StackId add_stack(Catalog& cat, std::vector<PhotoId> photos, bool collapsed = false) {
    const StackId id = cat.alloc_stack_id();
    cat.stacks[id] = Stack{id, std::move(photos), collapsed};
    return id;
}

inline std::vector<PhotoId> ids(std::initializer_list<std::uint64_t> values) {
    std::vector<PhotoId> out;
    for (const std::uint64_t v : values) out.emplace_back(v);
    return out;
}

}  // namespace vm::catalog::testing

#include <catalog/op.hpp>

namespace vm::catalog::testing {

inline std::string id_list(const std::vector<PhotoId>& photos) {
    std::string s = "[";
    for (std::size_t i = 0; i < photos.size(); ++i) s += (i ? "," : "") + std::to_string(photos[i].value);
    return s + "]";
}

// A short text of the operations the query builders emit, for readable expectations:
// "add 3 [1,2] collapsed", "set 1 [2,1]", "remove 2", "photos 4 [1]", "forget 7", "browsed /a at T",
// "keywords 5", "batch(...; ...)".
inline std::string brief(const Op& op) {
    if (const auto* b = op.get_if<Op::Batch>()) {
        std::string s = "batch(";
        for (std::size_t i = 0; i < b->ops.size(); ++i) s += (i ? "; " : "") + brief(b->ops[i]);
        return s + ")";
    }
    if (const auto* a = op.get_if<Op::AddStack>()) {
        return "add " + std::to_string(a->stack.id.value) + " " + id_list(a->stack.photos) +
               (a->stack.collapsed ? " collapsed" : "");
    }
    if (const auto* s = op.get_if<Op::SetStack>()) {
        return "set " + std::to_string(s->id.value) + " " + id_list(s->photos) +
               (s->collapsed ? " collapsed" : "");
    }
    if (const auto* r = op.get_if<Op::RemoveStack>()) return "remove " + std::to_string(r->id.value);
    if (const auto* p = op.get_if<Op::SetAlbumPhotos>()) {
        return "photos " + std::to_string(p->id.value) + " " + id_list(p->photos);
    }
    if (const auto* r = op.get_if<Op::RemovePhoto>()) return "forget " + std::to_string(r->id.value);
    if (const auto* b = op.get_if<Op::SetBrowsed>())
        return "browsed " + b->folder + (b->at ? " at " + *b->at : "");
    if (const auto* m = op.get_if<Op::SetMeta>()) return "keywords " + std::to_string(m->id.value);
    return "other";
}

inline std::string brief(const std::optional<Op>& op) {
    return op ? brief(*op) : "none";
}

inline std::string brief(const std::vector<Op>& ops) {
    std::string s;
    for (std::size_t i = 0; i < ops.size(); ++i) s += (i ? "; " : "") + brief(ops[i]);
    return s;
}

}  // namespace vm::catalog::testing
