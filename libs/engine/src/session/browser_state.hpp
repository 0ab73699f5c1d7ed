#pragma once
// What the browser shows, as the view and selection commands change it: the selected photos, the user's
// filter, the source, the library folder a folder source shows, the sort, the folder browsed in place and
// the album "album.toggleTarget" fills. Over a const session it only reads.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <optional>
#include <string>
#include <type_traits>

#include "session/held_by.hpp"

namespace vm::engine {

template <class S>
class BrowserState {
    static_assert(kIsSession<S>);

  public:
    explicit BrowserState(S& session) : s_(session) {}

    // Over a session that may be changed, the selection as one that changes.
    HeldBy<S, Selection>& selection() const {
        if constexpr (!std::is_const_v<S>) ++s_.selection_changes_;
        return s_.selection_;
    }
    HeldBy<S, catalog::Filter>& filter() const { return s_.filter_; }
    HeldBy<S, LibrarySource>& source() const { return s_.source_; }
    HeldBy<S, std::optional<std::string>>& library_folder() const { return s_.library_folder_; }
    HeldBy<S, catalog::Sort>& sort() const { return s_.sort_; }
    HeldBy<S, std::optional<Browse>>& browse() const { return s_.browse_; }
    HeldBy<S, std::optional<catalog::AlbumId>>& target_album() const { return s_.target_album_; }

  private:
    S& s_;
};

}  // namespace vm::engine
