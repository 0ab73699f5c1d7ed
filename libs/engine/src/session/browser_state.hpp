#pragma once
// What the browser shows, as the view and selection commands change it: the selected photos, the user's
// filter, the source, the library folder a folder source shows, the sort, the folder browsed in place and
// the album "album.toggleTarget" fills.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <engine/session.hpp>
#include <engine/view.hpp>
#include <optional>
#include <string>

namespace vm::engine {

class BrowserState {
  public:
    explicit BrowserState(Session& session) : s_(session) {}

    Selection& selection() { return s_.selection_; }
    catalog::Filter& filter() { return s_.filter_; }
    LibrarySource& source() { return s_.source_; }
    std::optional<std::string>& library_folder() { return s_.library_folder_; }
    catalog::Sort& sort() { return s_.sort_; }
    std::optional<Browse>& browse() { return s_.browse_; }
    std::optional<catalog::AlbumId>& target_album() { return s_.target_album_; }

  private:
    Session& s_;
};

}  // namespace vm::engine
