#pragma once
// The Delete Photos and Remove Folder or Disk confirmations: their kinds, and their questions in the
// interface language.

#include <cstdint>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <vector>

namespace vm::ui::dialogs::removal {

struct DeletePhotos {
    std::uint64_t count = 0;
    std::vector<std::uint64_t> ids;  // the photos named when the dialog opened, which Delete removes
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const DeletePhotos&, const DeletePhotos&) = default;
};

struct RemoveFolder {
    std::string path;
    std::string name;
    std::uint64_t photos = 0;
    bool disk = false;
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const RemoveFolder&, const RemoveFolder&) = default;
};

}  // namespace vm::ui::dialogs::removal

namespace vm::ui::dialogs::removal {

// "Move this photo to Recently Deleted?" for one photo, "Move these {} photos to Recently Deleted?" else.
std::string delete_question(std::uint64_t count);

// "Remove “{name}” and its {count} photo{s} from the library?"
std::string remove_question(std::string_view name, std::uint64_t count);

}  // namespace vm::ui::dialogs::removal
