#pragma once
// The Rename Photos dialog: its body, and the live preview of the first six photos' new names, planned
// on a "vm-rename-preview" thread whenever the template, the start number, the target photos or the
// catalog change.

#include <catalog/ids.hpp>
#include <cstdint>
#include <engine/rename/plan.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <ui/shell/commands/area.hpp>
#include <vector>

namespace vm::ui::dialogs::rename {

struct RenamePhotos {
    std::string name_template;  // "template"
    std::uint32_t start = 1;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const RenamePhotos&, const RenamePhotos&) = default;
};

}  // namespace vm::ui::dialogs::rename

namespace vm::ui::dialogs::rename {

// Photos the preview plans at most.
inline constexpr std::size_t kRenamePreviewRows = 6;

// The 64-bit key of the preview's inputs: the template's bytes and a byte 255, then the start number,
// the catalog revision, the number of ids and each id, as 8 little-endian bytes each.
std::uint64_t rename_preview_key(std::string_view tmpl, std::uint32_t start, std::uint64_t revision,
                                 std::span<const catalog::PhotoId> ids);

// The preview's plans for the dialog's inputs and the photos `ids` it renames, when the thread planning
// them has finished. A thread starts in a frame whose inputs differ from those of the last one;
// `exists` tells it whether a path is taken on disk. A thread that faults leaves its preview empty.
std::optional<std::vector<engine::rename::RenamePlan>> rename_preview(
    shell::VelmoraApp& app, const dialogs::rename::RenamePhotos& dialog,
    const std::vector<catalog::PhotoId>& ids, const engine::rename::ExistsTest& exists);
// The same with the file system's own existence test.
std::optional<std::vector<engine::rename::RenamePlan>> rename_preview(
    shell::VelmoraApp& app, const dialogs::rename::RenamePhotos& dialog,
    const std::vector<catalog::PhotoId>& ids);

// "… and {} more" for the photos beyond the preview's rows (empty when there are none).
std::string more_photos(std::size_t targets);

// The preset templates of the Presets row: English label, template.
struct RenamePreset {
    std::string_view label;
    std::string_view name_template;
};
std::span<const RenamePreset> rename_presets();

// The body drawn by the dialog frame.
void rename_body(shell::VelmoraApp& app, dialogs::rename::RenamePhotos& dialog, const kit::Tokens& tokens);

// The dialog's rows, its opener among them, as its folder registers them with the command table.
shell::commands::Area rename_area();

}  // namespace vm::ui::dialogs::rename
