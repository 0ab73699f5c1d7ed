#pragma once
// The long operations the application object holds from frame to frame: the photo import task, the
// source scan, the exports, the catalog import and the merges (memory only).

#include <base/channel.hpp>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <ui/dialogs/export/export_task.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/lightroom/lightroom_import.hpp>
#include <ui/dialogs/merge/merge.hpp>
#include <ui/shell/app.hpp>
#include <vector>

namespace vm::ui::dialogs {

struct LongOps {
    std::optional<dialogs::import::ImportTask> import;
    std::optional<dialogs::import::ScanTask> scan;
    // The folder the import dialog's "Choose…" destination chooser answered, held until the dialog reads it.
    std::optional<std::string> import_destination_answer;
    // The report of the last background export that ended with results (the export itself runs in the
    // application's job driver), and the answers of the Export dialog's choosers (its folder, its
    // watermark image), each held until the dialog reads it.
    std::optional<json::Value> last_export;
    struct ExportAsks {
        std::optional<std::string> folder;
        std::optional<std::string> image;
    } export_asks;
    // The Lightroom catalog task and the result of the last one that ended.
    std::optional<lightroom::LightroomTask> lightroom;
    std::optional<json::Value> lightroom_result;
    // The merge dialog's photos, its preview and the running merges (ui/dialogs/merge/merge.hpp).
    merge::MergeState merge;
};

// The application's long operations, made on first use.
inline LongOps& long_ops(shell::VelmoraApp& app) {
    return app.kept<LongOps>();
}
inline const LongOps& long_ops(const shell::VelmoraApp& app) {
    return app.kept<LongOps>();
}

}  // namespace vm::ui::dialogs
