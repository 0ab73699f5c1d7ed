#pragma once
// Albums and folders of albums rearranged by dragging their rows in the sidebar: where a drop on a
// row lands (before, into or after it), and the badge that follows the pointer during the drag.

#include <catalog/ids.hpp>
#include <cstdint>
#include <optional>
#include <vector>

namespace vm::catalog {
class Catalog;
struct Album;
}  // namespace vm::catalog

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::views::left {

// Where the pointer's fraction of a row's height divides it: a folder row's top 30 % is "before", its
// bottom 30 % "after" and the middle "into"; an album row's halves are "before" and "after".
inline constexpr float kFolderBefore = 0.3f;
inline constexpr float kFolderAfter = 0.7f;
inline constexpr float kAlbumAfter = 0.5f;

struct DropKind {
    enum Kind : std::uint8_t { Into, Before, After };
    Kind kind = Into;
    // Into: the folder. Before: the row's album, sent as "before". After: the sibling the dragged item
    // goes before (none: the end of the list).
    std::optional<catalog::AlbumId> before;
    friend bool operator==(const DropKind&, const DropKind&) = default;
};

// The drop of `dragged` on the row of `target` at `fraction` of its height; `open` is the folder's open
// flag, given only for folders with children. None when the row takes no drop.
std::optional<DropKind> drop_kind(const catalog::Catalog& catalog, catalog::AlbumId dragged,
                                  const catalog::Album& target, float fraction, std::optional<bool> open);

// The ancestors of `album` to open: its parent, that one's parent, and so on while the album exists and
// has a parent, stopping at a repeat or after 64 ids.
std::vector<catalog::AlbumId> reveal_chain(const catalog::Catalog& catalog, catalog::AlbumId album);

// Once per frame, after the panels: ends the drag on Escape or when the primary button is up, else
// draws the badge with the album's name beside the pointer.
void album_drag_feedback(shell::VelmoraApp& app);

}  // namespace vm::ui::views::left
