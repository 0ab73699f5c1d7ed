#pragma once
// The product keys and picture paths of photos under one model, kept so that the per-frame pump and the
// rescan of the picture folder do not hash and format them again for photos that did not change.
//
// An entry is made from one catalog photo record and holds that record. The catalog never changes a
// record someone else holds (a change gives the photo a new record), so an entry stays right for as long
// as the catalog hands out the same record; a photo whose record was replaced gets a new entry when it
// is next asked for. Every entry is dropped when the model identity or the library folder differ from
// the ones the entries were made with: the key is made from the identity, the path from the folder.

#include <catalog/ids.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {
struct Photo;
class Catalog;
}  // namespace vm::catalog

namespace vm::engine::denoise {

class KeyCache {
  public:
    struct Named {
        std::string key;
        std::string path;  // the picture's file in the library's denoise folder
    };

    // The key and picture path of the record under the model `identity`, the picture kept in the
    // denoise folder of `library`. The reference holds until the next call on this cache.
    const Named& named(std::string_view identity, const std::filesystem::path& library,
                       const std::shared_ptr<const catalog::Photo>& record);
    // The same for a record the catalog does not hold (a copy): made each time, not kept.
    const Named& unkept(std::string_view identity, const std::filesystem::path& library,
                        const catalog::Photo& photo);
    // Calls `each` with the id and the key of every applicable photo of the catalog whose key is one of
    // `names` (sorted), in id order, and keeps entries for the catalog's photos alone. While the catalog's
    // change counter is the one of the last such call, the entries are known to be in line with the
    // catalog and are not checked again.
    void each_named(std::string_view identity, const std::filesystem::path& library,
                    const catalog::Catalog& catalog, std::span<const std::string> names,
                    const std::function<void(catalog::PhotoId, const std::string&)>& each);
    // The picture path of a key under the folder the entries were made for.
    std::string path_of(std::string_view key) const;
    // Drops the entries whose record nobody but this cache holds any more.
    void drop_unheld();
    void clear();
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        catalog::PhotoId id;
        std::shared_ptr<const catalog::Photo> record;
        bool applicable = false;
        std::uint64_t head = 0;  // the key's first eight bytes, looked at before the key itself
        Named named;             // both texts empty until asked for
    };

    // Drops everything when the identity or the library folder changed.
    void use(std::string_view identity, const std::filesystem::path& library);
    Entry made(const std::shared_ptr<const catalog::Photo>& record) const;
    // Makes the entries one per photo of the catalog, each made from the catalog's record.
    void line_up(const catalog::Catalog& catalog);
    void fill_key(Entry& entry) const;

    std::string identity_;
    std::filesystem::path library_;
    std::filesystem::path folder_;
    std::vector<Entry> entries_;  // ascending by id
    // The catalog's change counter when the entries were last lined up with it.
    std::optional<std::uint64_t> walked_;
    Named scratch_;
};

}  // namespace vm::engine::denoise
