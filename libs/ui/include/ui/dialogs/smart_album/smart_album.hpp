#pragma once
// The two smart-album dialogs, their kinds and bodies, drawn inside the dialog frame on its working copy:
// "Create Smart Album" (saves the current view under a name) and "New Smart Album" / "Edit Smart
// Album" (a name and a rule set with a live count of the photos that match).

#include <catalog/ids.hpp>
#include <catalog/rules.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>

namespace vm::ui::dialogs::smart_album {

// Edits the smart album `editing`, or creates one in `parent` when `editing` is none.
struct SmartAlbum {
    std::optional<catalog::AlbumId> editing;
    std::optional<catalog::AlbumId> parent;
    std::string name;
    catalog::RuleSet rules;
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    static constexpr float kWidth = 680.0f;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const SmartAlbum&, const SmartAlbum&) = default;
};

struct SmartAlbumFromFilter {
    std::optional<catalog::AlbumId> parent;
    std::string name;
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const SmartAlbumFromFilter&, const SmartAlbumFromFilter&) = default;
};

}  // namespace vm::ui::dialogs::smart_album

namespace vm::ui::dialogs::smart_album {

// "{n} photo{s} match · updates automatically as photos change" in the current language.
std::string match_line(std::uint64_t count);
// "{n} photo{s} now · updates automatically as photos change" in the current language.
std::string now_line(std::uint64_t count);
// The status line of the editor: the first problem of the rule set, else the count of the photos
// its rules (with the edited album's library-folder restriction) match.
std::string status_line(shell::VelmoraApp& app, const dialogs::smart_album::SmartAlbum& d);

void body(shell::VelmoraApp& app, dialogs::smart_album::SmartAlbum& d);
// `confirm` is set when Enter leaves the name field.
void from_filter_body(shell::VelmoraApp& app, dialogs::smart_album::SmartAlbumFromFilter& d, bool& confirm);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area smart_album_area();

}  // namespace vm::ui::dialogs::smart_album
