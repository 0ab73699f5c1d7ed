#pragma once
// The model kind a model tab and its model dialog are drawn for, one row each: its commands, its list's
// generation and watched downloads, its texts, the sections its models' roles are shown in and the pieces
// of the tab that are its own. The rows are AI Denoise's (panels/denoise/model_kind) and Faces'
// (panels/faces/model_kind).

#include <base/expected.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <ui/panels/models/download_watch.hpp>
#include <ui/panels/models/list_cache.hpp>
#include <vector>

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels::models {

// What one drawing of a model tab has read.
struct Listed {
    const json::Value& list;       // the kind's model list
    const json::Value& models;     // its "models"
    const json::Value& downloads;  // the rows of the kind's downloads
    bool runtime = false;          // the list's "runtime": its models can run in this build
};

// A piece of the tab that is the kind's own.
using TabPiece = void (*)(shell::VelmoraApp& app, const kit::Tokens& tokens, const Listed& listed);

// A heading and the model rows of one role under it (every row when `role` is empty), with the kind's
// pieces above and below the rows.
struct Section {
    std::string_view heading;
    std::string_view role;
    TabPiece above = nullptr;
    TabPiece below = nullptr;
};

struct ModelKind {
    std::string_view tab;  // the settings window's tab, also the area of its widgets' names
    std::string_view list_command;
    std::string_view select_command;
    std::string_view remove_command;
    std::string_view download_command;
    DownloadCommands downloads;
    std::uint64_t& (*generation)(shell::VelmoraApp& app);  // bumped by every change of the kind's models
    std::vector<std::string>& (*download_ids)(shell::VelmoraApp& app);  // the downloads the interface started
    std::optional<ListCache>& (*list_cache)(shell::VelmoraApp& app);    // where the tab keeps the kind's list
    bool translated = false;  // its texts and size units are the catalogue's, not English only
    // The model rows: the size text, whether the model in use can be turned off, the role whose models
    // are never the chosen one (none when empty), the line of a model that passed its test (with the
    // row's speed when it has one), the download button's hover text (`fixed`: a model of that role), and
    // the dialog of a row's download.
    std::string (*size_text)(std::optional<std::uint64_t> bytes) = nullptr;
    bool turns_off = false;
    std::string_view fixed_role;
    std::string_view works;
    std::string (*download_hover)(std::string_view size, std::string_view host, bool fixed) = nullptr;
    void (*open_download_dialog)(shell::VelmoraApp& app, const json::Value& entry) = nullptr;
    // The tab: its heading, the hint of a build that keeps no models of the kind (the rest of the tab is
    // then left out), the pieces drawn under the heading (`pending`, also without a models folder) and
    // before the sections, its sections, and the piece drawn after them.
    std::string_view heading;
    std::string_view nowhere;
    void (*pending)(shell::VelmoraApp& app, const kit::Tokens& tokens) = nullptr;
    void (*intro)(shell::VelmoraApp& app, const kit::Tokens& tokens, const json::Value& list) = nullptr;
    std::span<const Section> sections;
    TabPiece after = nullptr;
    // The dialog: its id, its texts, and the installation of a file once its terms were accepted.
    std::string_view dialog_id;
    std::string_view already_installed;
    std::string_view default_reason;
    std::string (*licence_line)(const json::Value& model) = nullptr;
    std::string (*download_sentence)(const json::Value& info) = nullptr;
    base::expected<json::Value, std::string> (*install_file)(shell::VelmoraApp& app, const std::string& path,
                                                             const json::Value& info) = nullptr;
};

}  // namespace vm::ui::panels::models
