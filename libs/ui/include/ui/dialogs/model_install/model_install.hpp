#pragma once
// The model dialog of one model kind, drawn from the kind's row: a model file or a download a model row
// offers, shown with its terms before anything is fetched or copied; confirming downloads or installs it.

#include <base/expected.hpp>
#include <json/value.hpp>
#include <string>

namespace vm::ui {
namespace shell {
class VelmoraApp;
}  // namespace shell
namespace kit {
struct Tokens;
}
}  // namespace vm::ui

namespace vm::ui::panels::models {
struct ModelKind;
}

namespace vm::ui::dialogs::model_install {

// The body of the dialog on `info`; the accept box edits `accepted`.
void body(shell::VelmoraApp& app, const kit::Tokens& tokens, const panels::models::ModelKind& kind,
          const json::Value& info, bool& accepted);
// The confirm action: the download `info` offers or the installation of the file at `path` (the kind's),
// then the settings window at the kind's tab.
base::expected<json::Value, std::string> install(shell::VelmoraApp& app,
                                                 const panels::models::ModelKind& kind,
                                                 const std::string& path, const json::Value& info,
                                                 bool accepted);

}  // namespace vm::ui::dialogs::model_install
