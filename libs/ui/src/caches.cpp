#include <catalog/catalog.hpp>
#include <catalog/date_groups.hpp>
#include <catalog/folder_tree.hpp>
#include <catalog/keywords.hpp>
#include <ui/caches.hpp>

namespace vm::ui {

template <typename T, typename F>
std::shared_ptr<const T> Caches::get(Entry<T>& entry, std::uint64_t key, F&& compute) {
    if (!entry.key || *entry.key != key || !entry.value) {
        entry.value = std::make_shared<const T>(compute());
        entry.key = key;
        ++computations_;
    }
    return entry.value;
}

LibraryCounts Caches::counts(const catalog::Catalog& catalog) {
    return *get(counts_, catalog.revision, [&] {
        LibraryCounts c;
        for (const auto& [id, photo] : catalog.photos) {
            if (photo->local) continue;  // a file shown from a browsed folder is not in the library
            if (photo->deleted) {
                ++c.deleted;
                continue;
            }
            ++c.total;
            if (photo->flag == catalog::Flag::Pick) ++c.picked;
        }
        return c;
    });
}

std::shared_ptr<const std::vector<catalog::DateGroup>> Caches::date_groups(const catalog::Catalog& catalog) {
    return get(date_groups_, catalog.revision, [&] { return catalog::date_groups(catalog); });
}

std::shared_ptr<const std::vector<catalog::FolderNode>> Caches::folder_tree(const catalog::Catalog& catalog) {
    return get(folder_tree_, catalog.revision, [&] { return catalog::folder_tree(catalog); });
}

std::shared_ptr<const std::vector<catalog::KeywordNode>> Caches::keyword_tree(
    const catalog::Catalog& catalog) {
    return get(keyword_tree_, catalog.revision, [&] { return catalog::keyword_tree(catalog); });
}

}  // namespace vm::ui
