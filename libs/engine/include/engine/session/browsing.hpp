#pragma once
// What the browser shows: the user's filter, the source, the library folder a library-folder source
// shows and the sort. The library folder belongs to its source: it is kept in the view file only with
// that source, and a library-folder source whose folder no longer holds photos goes back to the default
// source, the folder cleared.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <engine/view/view.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine {

class Browsing {
  public:
    const catalog::Filter& filter() const { return filter_; }
    const LibrarySource& source() const { return source_; }
    const std::optional<std::string>& library_folder() const { return library_folder_; }
    const catalog::Sort& sort() const { return sort_; }
    // The library folder as the view file keeps it: only with a library-folder source.
    std::optional<std::string> saved_library_folder() const;

    void set_filter(catalog::Filter filter) { filter_ = std::move(filter); }
    // The filter shows these photos alone, in this order.
    void show_only(std::vector<catalog::PhotoId> ids) { filter_.only = std::move(ids); }
    // The filter no longer narrows to a library folder.
    void clear_library_folder_filter() { filter_.library_folder.reset(); }
    // The filter no longer narrows to a keyword.
    void clear_keyword_filter() { filter_.keyword.reset(); }
    // A filter keyword at or under `from` moves to the same place under `to`; false when it is not there.
    bool reparent_keyword_filter(std::string_view from, std::string_view to);
    // The filter narrows to the folder browsed in place.
    void set_filter_folder(std::string folder) { filter_.folder = std::move(folder); }
    void set_source(LibrarySource source) { source_ = std::move(source); }
    void set_library_folder(std::optional<std::string> folder) { library_folder_ = std::move(folder); }
    void set_sort(catalog::Sort sort) { sort_ = sort; }

    // The folder `from` moved to `to`: the library folder shown and the filter's library folder, each at
    // or under `from`, move to the same place under `to`.
    void follow_moved_folder(const std::string& from, const std::string& to);
    // The default source, with no library folder.
    void show_default_source();
    // A library-folder source whose folder holds no photo of `catalog` goes back to the default source;
    // true when it did.
    bool leave_emptied_library_folder(const catalog::Catalog& catalog);
    // What the view file kept: its source, library folder (none when blank) and sort, the source checked
    // as above against `catalog`.
    void restore(LibrarySource source, std::optional<std::string> folder, catalog::Sort sort,
                 const catalog::Catalog& catalog);

  private:
    catalog::Filter filter_;
    LibrarySource source_;
    std::optional<std::string> library_folder_;
    catalog::Sort sort_;
};

}  // namespace vm::engine
