#pragma once
// What the browser shows, as the view and selection commands change it: the selected photos, the user's
// filter, the source, the library folder a folder source shows, the sort, the folder browsed in place and
// the album "album.toggleTarget" fills. The session reads them (Session::selection(), filter(), ...); they
// change only here, each change keeping what the session keeps about it (a new selection counts as a
// change of the selection).

#include <catalog/filter.hpp>
#include <catalog/folders.hpp>
#include <catalog/ids.hpp>
#include <catalog/sort.hpp>
#include <engine/commands/folders/browse.hpp>
#include <engine/session/session.hpp>
#include <engine/view/view.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session/view_of.hpp"

namespace vm::engine {

template <class S>
class BrowserState {
    static_assert(kIsSession<S> && !std::is_const_v<S>);

  public:
    explicit BrowserState(S& session) : s_(session) {}

    void select(Selection chosen) const { s_.select(std::move(chosen)); }
    void set_filter(catalog::Filter filter) const { s_.browsing_.set_filter(std::move(filter)); }
    // The filter shows these photos alone, in this order.
    void show_only(std::vector<catalog::PhotoId> ids) const { s_.browsing_.show_only(std::move(ids)); }
    // The filter no longer narrows to a library folder.
    void clear_library_folder_filter() const { s_.browsing_.clear_library_folder_filter(); }
    // The filter no longer narrows to a keyword.
    void clear_keyword_filter() const { s_.browsing_.clear_keyword_filter(); }
    // A filter keyword at or under `from` moves to the same place under `to`; false when it is not there.
    bool reparent_keyword_filter(std::string_view from, std::string_view to) const {
        return s_.browsing_.reparent_keyword_filter(from, to);
    }
    void set_source(LibrarySource source) const { s_.browsing_.set_source(std::move(source)); }
    void set_library_folder(std::optional<std::string> folder) const {
        s_.browsing_.set_library_folder(std::move(folder));
    }
    // The folder `from` moved to `to`: the library folder shown, the filter's library folder and the
    // folder browsed in place, each at or under `from`, move to the same place under `to`; the filter's
    // folder becomes the browsed one.
    void follow_moved_folder(const std::string& from, const std::string& to) const {
        s_.browsing_.follow_moved_folder(from, to);
        if (!s_.browse_ || !catalog::folder_within(s_.browse_->path, from)) return;
        std::optional<std::string> key = s_.browse_->path;
        cmd::browse::follow_library_folder(key, from, to);
        s_.browse_->path = *key;
        s_.browsing_.set_filter_folder(*key);
    }
    void set_sort(catalog::Sort sort) const { s_.browsing_.set_sort(sort); }
    void set_browse(std::optional<Browse> browse) const { s_.browse_ = std::move(browse); }
    void set_target_album(std::optional<catalog::AlbumId> album) const { s_.target_album_ = album; }

  private:
    S& s_;
};

}  // namespace vm::engine
