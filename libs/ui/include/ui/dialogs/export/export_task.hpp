#pragma once
// The background export: a prepared batch runs on the thread "export" while the interface goes on;
// each frame the poll draws the progress window with its Cancel button, and once the batch's result
// arrives it shows the summary toast and keeps the report ("cancelled", "files") for automation.
// Only the worker runs the batch; everything else runs on the UI thread.
//
//   export_task::start(app, std::move(prepared), options, destination);  // each frame: poll(app)

#include <atomic>
#include <base/channel.hpp>
#include <base/expected.hpp>
#include <cstddef>
#include <engine/export/batch.hpp>
#include <json/value.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vm::ui {
class VelmoraApp;
}

namespace vm::ui::export_task {

// What the worker sends once: one result object per photo, or the batch's error text.
using Outcome = base::expected<std::vector<json::Value>, std::string>;

// What the worker and the UI thread share while the batch runs.
struct Shared {
    std::mutex mutex;
    std::size_t done = 0;  // the position of the photo being exported, counted from 0
    std::string current;   // its output file name
    std::atomic<bool> cancel{false};
};

struct ExportTask {
    base::Receiver<Outcome> receiver;
    std::shared_ptr<Shared> shared;
    std::size_t total = 0;

    // {"current", "done", "total"}.
    json::Value status() const;
};

// Starts the batch on the "export" thread: {"background": true, "total": n}. Refused with "an export
// is already running" or "no background writer", or the system's text when no thread can start;
// a refused batch is dropped unwritten.
base::expected<json::Value, std::string> start(VelmoraApp& app,
                                               std::vector<engine::exports::PreparedExport> prepared,
                                               engine::exports::ExportOptions options,
                                               engine::exports::Destination destination);

// Collects the result once it has arrived (summary toast, report kept), otherwise draws the progress
// window and asks for a frame within 100 ms. Once per frame.
void poll(VelmoraApp& app);

// The summary of a finished batch of `total` photos, in the current language.
std::string summary(const std::vector<json::Value>& files, std::size_t total, bool cancelled);

}  // namespace vm::ui::export_task
