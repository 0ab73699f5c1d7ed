#pragma once
// What the user decides in the import dialog between the end of a source scan and the start of the
// import: the ticks of the files found, the transfer, destination and naming, and the album, presets
// and keywords of the new photos; with the operations that keep the ticks consistent. A plain value,
// owned by the UI thread.

#include <catalog/ids.hpp>
#include <cstddef>
#include <cstdint>
#include <engine/import/scan.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <ui/dialogs/frame/kind_traits.hpp>
#include <utility>
#include <vector>

namespace vm::ui::dialogs::import {

using engine::import::ImportCandidate;

// The file-type label of a candidate: its format, else its extension, upper-cased; "?" when neither
// gives one; "JPEG" reads "JPG" and "TIFF" reads "TIF".
std::string file_type(const ImportCandidate& candidate);

// A folder-organisation parameter, or the reason the folder template cannot be used.
struct OrganizeParam {
    std::optional<std::string> value;
    std::optional<std::string> error;
};

struct ImportDialog {
    bool transfer = false;
    bool move_originals = false;
    bool convert_dng = false;
    std::vector<std::string> sources;
    std::vector<ImportCandidate> candidates;
    std::vector<bool> checked;
    std::optional<catalog::AlbumId> album;
    std::string new_album;
    std::string preset;
    std::string keyword_text;
    std::string destination;
    std::string organize;  // "date", "month", "flat", "custom" or empty
    std::string folder_template;
    std::string rename_template;
    std::string metadata_preset;
    std::vector<bool> in_recently_deleted;
    std::string on_deleted;  // empty, "restore" or "fresh"
    std::optional<std::size_t> last_clicked;

    // Every candidate without an error and without a duplicate mark ticked; the rest at its defaults.
    static ImportDialog make(std::vector<ImportCandidate> candidates);

    bool is_checked(std::size_t index) const noexcept { return index < checked.size() && checked[index]; }
    bool is_in_recently_deleted(std::size_t index) const noexcept {
        return index < in_recently_deleted.size() && in_recently_deleted[index];
    }
    // No error, and no duplicate mark unless its photo is in Recently Deleted and `on_deleted` is set.
    bool selectable(std::size_t index) const noexcept;
    // Toggles one tick, or with `extend` the range from the last clicked candidate.
    void click(std::size_t index, bool extend);
    void check_all();
    void uncheck_all();
    // (label, count) per file type of every candidate, in byte order of the label.
    std::vector<std::pair<std::string, std::size_t>> file_types() const;
    bool type_checked(std::string_view type) const;
    void check_type(std::string_view type, bool on);
    // Stores the choice; turning it on or off ticks or unticks every Recently Deleted candidate.
    void set_on_deleted(std::string value);
    OrganizeParam organize_param() const;
    // `keyword_text` split at commas, trimmed, empty pieces dropped.
    std::vector<std::string> keywords() const;
    // The paths of the ticked selectable candidates, in candidate order.
    std::vector<std::string> selected_paths() const;
    // How many paths `selected_paths` gives, without copying them.
    std::size_t selected_count() const;

    friend bool operator==(const ImportDialog&, const ImportDialog&) = default;
};

}  // namespace vm::ui::dialogs::import

namespace vm::ui::dialogs::import {

// The import dialog's kind: its state, owned through a pointer and copied deeply.
struct Import {
    explicit Import(dialogs::import::ImportDialog dialog);
    Import(const Import& other);
    Import(Import&&) noexcept;
    Import& operator=(const Import& other);
    Import& operator=(Import&&) noexcept;
    ~Import();
    ui::dialogs::import::ImportDialog& get() noexcept { return *dialog_; }
    const ui::dialogs::import::ImportDialog& get() const noexcept { return *dialog_; }
    static constexpr dialogs::OnError kOnError = dialogs::OnError::Toast;
    static constexpr float kWidth = 960.0f;
    static constexpr dialogs::ResizableWindow kResizable{"velmora-import-dialog", "import-body", 720.0f};
    dialogs::ButtonRow buttons() const;
    std::string window_title() const;
    void body(shell::VelmoraApp& app, dialogs::Flags& flags, const kit::Tokens& tokens);
    Answer confirm(shell::VelmoraApp& app) const;
    friend bool operator==(const Import& a, const Import& b);

  private:
    std::unique_ptr<dialogs::import::ImportDialog> dialog_;
};

}  // namespace vm::ui::dialogs::import
