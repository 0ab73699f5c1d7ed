#pragma once
// What the browser shows, as the view and selection commands change it: the selected photos, the user's
// filter, the source, the library folder a folder source shows, the sort, the folder browsed in place and
// the album "album.toggleTarget" fills. The session reads them (Session::selection(), filter(), ...); they
// change only here, each change keeping what the session keeps about it (a new selection counts as a
// change of the selection). An edit runs on the part itself and the change is counted once it returns.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <optional>
#include <string>
#include <utility>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class BrowserState {
    static_assert(kIsSession<S> && !std::is_const_v<S>);

  public:
    explicit BrowserState(S& session) : s_(session) {}

    void select(Selection chosen) const { s_.select(std::move(chosen)); }
    template <class Edit>
    void edit_selection(Edit&& edit) const {
        std::forward<Edit>(edit)(s_.selection_);
        ++s_.selection_changes_;
    }
    void set_filter(catalog::Filter filter) const { s_.filter_ = std::move(filter); }
    template <class Edit>
    void edit_filter(Edit&& edit) const {
        std::forward<Edit>(edit)(s_.filter_);
    }
    void set_source(LibrarySource source) const { s_.source_ = std::move(source); }
    void set_library_folder(std::optional<std::string> folder) const {
        s_.library_folder_ = std::move(folder);
    }
    template <class Edit>
    void edit_library_folder(Edit&& edit) const {
        std::forward<Edit>(edit)(s_.library_folder_);
    }
    void set_sort(catalog::Sort sort) const { s_.sort_ = sort; }
    template <class Edit>
    void edit_sort(Edit&& edit) const {
        std::forward<Edit>(edit)(s_.sort_);
    }
    void set_browse(std::optional<Browse> browse) const { s_.browse_ = std::move(browse); }
    template <class Edit>
    void edit_browse(Edit&& edit) const {
        std::forward<Edit>(edit)(s_.browse_);
    }
    void set_target_album(std::optional<catalog::AlbumId> album) const { s_.target_album_ = album; }

  private:
    S& s_;
};

}  // namespace vm::engine
