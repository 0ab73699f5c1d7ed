#pragma once
// Source scans: the files of the import dialog's sources listed, probed and compared with the library
// on a worker, the dialog opened on the result; folder browsing, whose new files are added in place as
// Local photos; the scan's progress window, drawn at most every kDrawGap while a dialog scan runs; and
// the short summary of the dialog's sources.

#include <base/channel.hpp>
#include <base/expected.hpp>
#include <chrono>
#include <cstdint>
#include <engine/import/probe.hpp>
#include <engine/import/scan.hpp>
#include <json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::dialogs::import {

struct ScanTask {
    base::Receiver<engine::import::ScanOutput> receiver;
    std::vector<std::string> paths;  // a dialog scan's sources; empty for a browse
    std::shared_ptr<engine::import::ScanProgress> progress;
    bool from_device = false;
    bool browse = false;

    // {"done", "total"}.
    json::Value status() const;
};

// Starts a dialog scan of the files and folders: {"scanning": true}.
base::expected<json::Value, std::string> open(shell::VelmoraApp& app, std::vector<std::string> paths);
// Shows the folder at once and adds its new files in place once scanned:
// {"path", "scanning", "subfolders"}.
base::expected<json::Value, std::string> browse(shell::VelmoraApp& app, std::string_view path,
                                                std::optional<bool> subfolders);
// Takes a finished scan's output: opens the dialog, starts the browse import, or says nothing was found.
void poll_scan(shell::VelmoraApp& app);
// kDrawGap while a dialog scan runs: its progress is drawn ten times a second and the cores the drawing
// would take go to the probing; none otherwise. The dialog it opens is drawn at once.
std::optional<std::chrono::milliseconds> scan_draw_gap(const shell::VelmoraApp& app);
// The scan's progress window, drawn while a scan runs.
void scan_progress(shell::VelmoraApp& app);
// The line of that window in the current language, for `done` of `total` files read.
std::string scan_text(std::uint64_t done, std::uint64_t total, bool browse);

// What the dialog's source field says about its sources.
struct SourceSummary {
    struct OneFolder {
        std::string name;
    };
    struct OneFile {
        std::string name;
    };
    struct Counts {
        std::uint64_t files = 0;
        std::uint64_t folders = 0;
    };
    std::variant<OneFolder, OneFile, Counts> value;

    // The summary in the current language.
    std::string display() const;
};

// The summary of a source text (paths separated by line feeds); asks the file system.
SourceSummary inspect_sources(std::string_view text);

}  // namespace vm::ui::dialogs::import
