#pragma once
// The browser's view state: what part of the library is shown (LibrarySource), the folder on disk
// being browsed (Browse) and the selected photos with the active one (Selection), with their JSON
// forms and the small operations on them.

#include <catalog/filter.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <json/error.hpp>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::catalog {
class Catalog;
}

namespace vm::engine {

struct LibrarySource {
    enum class Kind : std::uint8_t {
        All,
        RecentlyAdded,
        Album,
        RecentlyDeleted,
        Picks,
        Folder,
        Missing,
        LibraryFolder
    };
    Kind kind = Kind::All;
    catalog::AlbumId album;  // for Album only

    static LibrarySource of(Kind k) { return {k, {}}; }
    static LibrarySource album_source(catalog::AlbumId id) { return {Kind::Album, id}; }
    friend bool operator==(const LibrarySource& a, const LibrarySource& b) {
        return a.kind == b.kind && (a.kind != Kind::Album || a.album == b.album);
    }

    // "all", "recentlyAdded", "album", ...
    static std::string_view word(Kind k);
    // The display name; an album that no longer exists is "Album".
    std::string label(const catalog::Catalog& catalog) const;
    // A copy of `filter` with the source's own condition added.
    catalog::Filter to_filter(const catalog::Filter& filter, const catalog::Catalog& catalog) const;
};

struct Browse {
    std::string path;  // as the catalog stores folder paths
    bool subfolders = false;
    friend bool operator==(const Browse&, const Browse&) = default;
};

enum class SelectionState : std::uint8_t { Unselected, Selected, Active };

struct Selection {
    std::vector<catalog::PhotoId> ids;  // in the order they were added; no id twice
    std::optional<catalog::PhotoId> active;

    static Selection single(catalog::PhotoId id);
    bool contains(catalog::PhotoId id) const;
    SelectionState state_of(catalog::PhotoId id) const;
    // A shift-click on `id`: the range of `visible` from the active photo to `id` is added.
    void extend_to(catalog::PhotoId id, std::span<const catalog::PhotoId> visible);
    friend bool operator==(const Selection&, const Selection&) = default;
};

// JSON forms (value trees with sorted keys, or written in the key order of the view file).
json::Value to_value(const LibrarySource& s);
json::Value to_value(const Browse& b);
json::Value to_value(const Selection& s);
// Readers over a parsed value (read in document order: a repeated key is an error).
json::Result<LibrarySource> read_source(const json::Value& v);
json::Result<Browse> read_browse(const json::Value& v);
json::Result<Selection> read_selection(const json::Value& v);

namespace view {
// "2024-03" gives "March 2024", "2024-03-05" gives "March 5, 2024"; other texts are returned as given.
std::string date_label(std::string_view text);
}  // namespace view

}  // namespace vm::engine
