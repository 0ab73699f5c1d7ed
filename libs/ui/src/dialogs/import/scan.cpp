/*
 * Runs the import scan in the background and turns its result into an import dialog or a browse
 * import. Starting a scan spawns a detached worker and stores a ScanTask in the app's LongOps,
 * with the channel's receiver and a ScanProgress that both sides share. poll_scan then takes the
 * single output from the channel and clears the task, while scan_progress draws the card from the
 * shared counters. Since nothing joins the worker, giving up a scan means setting the cancel flag
 * and then dropping the task. The source summary at the end stands apart and only describes chosen
 * paths.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/spawn.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <engine/import/options.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/dialogs/import/scan.hpp>
#include <ui/dialogs/long_ops.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/progress_window.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/render/render.hpp>
#include <ui/shell/toast.hpp>

#include "words.hpp"

namespace vm::ui::dialogs::import {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
using engine::import::ScanInput;
using engine::import::ScanOutput;
using engine::import::ScanProgress;
using words::plural;

constexpr std::string_view kScanLogTarget = "velmora_ui::import";
// The scan workers' name: the kernel keeps it whole (15 bytes at most).
constexpr std::string_view kScanThread = "vm-import-scan";
// The delay after which poll_scan asks for another frame. The worker requests a frame itself when
// it ends, so the result need not wait for this.
constexpr auto kPollDelay = std::chrono::milliseconds(100);
constexpr float kScanWindowWidth = 340.0f;
constexpr float kScanWindowHeight = 80.0f;
constexpr float kScanWindowRaise = 80.0f;
constexpr float kScanBarWidth = 320.0f;

std::vector<fs::path> as_paths(const std::vector<std::string>& paths) {
    return {paths.begin(), paths.end()};
}

// Runs `list` and the scan on a worker that sends one output; a fault ends it without sending.
template <class List>
base::expected<void, std::string> start_worker(ScanInput input, List list, base::Sender<ScanOutput> sender,
                                               std::shared_ptr<ScanProgress> progress,
                                               std::shared_ptr<shell::FrameWaker> waker) {
    // The closure owns all that the worker uses, because the caller may return or drop its task
    // while the scan still runs.
    auto started = base::spawn_guarded_detached(
        kScanThread, [input = std::move(input), list = std::move(list), sender = std::move(sender),
                      progress = std::move(progress), waker = std::move(waker)]() mutable {
            auto outcome = base::catch_fault([&] {
                // Moving the sender into this inner scope destroys it before the wake-up below.
                // The frame that follows then finds either the output or a disconnected channel,
                // not an empty one whose worker has already finished.
                const base::Sender<ScanOutput> tx = std::move(sender);
                // The list has to be made first, as the next statement moves input away.
                const std::vector<fs::path> files = list(input);
                (void)tx.send(engine::import::scan_with(std::move(input), files, *progress));
            });
            if (!outcome) base::log::record(Level::Error, kScanLogTarget, "scan: {}", outcome.error());
            // Reached after a fault as well, so a failed scan also gets a frame in which poll_scan
            // can notice it.
            waker->request();
        });
    if (!started) return base::unexpected(fmt::format("could not start: {}", started.error()));
    return {};
}

// The folder's own importable files (no hidden ones), sorted by their bytes.
std::vector<fs::path> folder_files(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list, and an error midway keeps the names
    // found so far; neither is reported.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, so that one entry whose type cannot be read is skipped without
        // ending the loop through ec.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const fs::path& p = it->path();
        const std::string name = p.filename().string();
        if (name.empty() || name.front() == '.' || !engine::import::is_supported(p)) continue;
        names.push_back(base::utf8_lossy(p.string()));
    }
    std::sort(names.begin(), names.end());
    return {names.begin(), names.end()};
}

// "/photos/2026//" becomes "/photos/2026", so that browse sees the same folder however many
// separators were typed after it.
std::string trim_separators(std::string text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

}  // namespace

json::Value ScanTask::status() const {
    json::Value v = json::Value::object();
    v.set("done", progress->done.load());
    v.set("total", progress->total.load());
    return v;
}

// A running scan of either kind makes this fail. Success only means that the worker has started;
// the dialog opens later, from poll_scan.
base::expected<json::Value, std::string> open(shell::VelmoraApp& app, std::vector<std::string> paths) {
    LongOps& ops = long_ops(app);
    if (ops.scan) return base::unexpected(std::string("a scan is already running"));
    ScanInput input = ScanInput::make(app.session(), as_paths(paths));
    auto progress = std::make_shared<ScanProgress>();
    auto [tx, rx] = base::channel<ScanOutput>();
    // progress is copied here and moved into the task below, so both sides hold the same counters
    // and cancel flag. If the start fails, LongOps is left as it was.
    auto started = start_worker(
        std::move(input), [](const ScanInput& in) { return in.paths; }, std::move(tx), progress, app.waker());
    if (!started) return base::unexpected(std::move(started.error()));
    ops.scan = ScanTask{std::move(rx), std::move(paths), std::move(progress), false, false};
    json::Value out = json::Value::object();
    out.set("scanning", true);
    return out;
}

// Points the session at a folder and starts a scan whose files are imported without a dialog. The
// path is checked before anything changes. Earlier browse work is replaced, but a scan or import
// that is not a browse one makes the call fail.
base::expected<json::Value, std::string> browse(shell::VelmoraApp& app, std::string_view path,
                                                std::optional<bool> subfolders) {
    std::error_code ec;
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(fs::path(std::string(path)), ec);
    if (path.empty()) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return base::unexpected(ec.message());
    if (!fs::is_directory(absolute, ec)) return base::unexpected(fmt::format("{}: not a folder", path));
    LongOps& ops = long_ops(app);
    if ((ops.scan && !ops.scan->browse) || (ops.import && !ops.import->browse))
        return base::unexpected(std::string("an import is running"));
    engine::Session& session = app.session();
    const std::string text = trim_separators(base::utf8_lossy(absolute.string()));
    // An explicit choice wins, then the setting of the folder now being browsed, then false.
    const bool sub = subfolders.value_or(session.browse() ? session.browse()->subfolders : false);
    auto answer = [&](bool scanning) {
        json::Value out = json::Value::object();
        out.set("path", text);
        out.set("scanning", scanning);
        out.set("subfolders", sub);
        return out;
    };
    const engine::Browse wanted{text, sub};
    const bool running = (ops.scan && ops.scan->browse) || (ops.import && ops.import->browse);
    // Asking again for the same folder and setting while its scan or import is running keeps that
    // work and answers scanning false. Once the work has ended, the same request scans anew.
    if (running && session.browse() && *session.browse() == wanted) {
        session.browse_in_place(wanted);
        return answer(false);
    }
    if (ops.scan) {
        // Set before the reset, which drops this side's hold on the progress; the worker keeps its
        // own shared pointer and can still see the flag.
        ops.scan->progress->cancel.store(true);
        ops.scan.reset();
    }
    ops.import.reset();
    session.browse_in_place(wanted);
    ScanInput input = ScanInput::make(session, {fs::path(text)});
    auto progress = std::make_shared<ScanProgress>();
    auto [tx, rx] = base::channel<ScanOutput>();
    // folder and sub are captured by value because this runs on the worker, possibly after browse
    // has returned.
    auto list = [folder = fs::path(text), sub](const ScanInput& in) {
        if (!sub) return folder_files(folder);
        return engine::import::expand_within({folder}, in.library, engine::import::kDepthLimit,
                                             engine::import::kEntryLimit)
            .files;
    };
    auto started = start_worker(std::move(input), std::move(list), std::move(tx), progress, app.waker());
    if (!started) return base::unexpected(std::move(started.error()));
    // No paths are kept, as only the dialog needs them for its sources.
    ops.scan = ScanTask{std::move(rx), {}, std::move(progress), false, true};
    app.renderer().forget_imports();
    return answer(true);
}

void poll_scan(shell::VelmoraApp& app) {
    LongOps& ops = long_ops(app);
    if (!ops.scan) return;
    // Asked for anew on each call while a scan is stored, so that polling goes on even without
    // user input.
    app.waker()->request_after(kPollDelay);
    auto got = ops.scan->receiver.try_recv();
    // An empty channel means the worker is still busy. A disconnected one means it ended without
    // sending, which leads to the failure toast.
    if (!got && got.error() != base::RecvError::disconnected) return;
    // The slot is cleared before the result is used, so each return below leaves room for another
    // scan.
    ScanTask task = std::move(*ops.scan);
    ops.scan.reset();
    if (!got) {
        app.toast_for(std::string(kit::i18n::tr("Scan failed")), shell::kConfirmToastSeconds);
        return;
    }
    if (task.progress->cancel.load()) return;
    engine::Session& session = app.session();
    got->keep_probes(session);
    auto& candidates = got->candidates;
    if (task.browse) {
        // Candidates with an error or a duplicate mark of "path" are left out. Other kinds of
        // duplicate stay in, and so does an unset mark, since it compares unequal.
        std::vector<std::string> paths;
        for (const auto& c : candidates)
            if (!c.error && c.duplicate != std::optional<std::string>("path")) paths.push_back(c.path);
        if (paths.empty()) return;
        engine::cmd::library::ImportAsk ask;
        ask.local = true;
        ImportTask import = ImportTask::make(std::move(paths), std::move(ask));
        import.browse = true;
        ops.import = std::move(import);
        return;
    }
    if (candidates.empty()) {
        app.toast_for(std::string(kit::i18n::tr("No photos found")), shell::kConfirmToastSeconds);
        return;
    }
    app.renderer().forget_imports();
    ImportDialog dialog = ImportDialog::make(std::move(candidates));
    // Runs parallel to dialog.candidates: each candidate pushes one entry, false included, so that
    // an index fits both lists.
    dialog.in_recently_deleted.reserve(dialog.candidates.size());
    for (const auto& c : dialog.candidates) {
        const auto photo = c.duplicate && c.existing ? session.catalog().photo(*c.existing) : nullptr;
        dialog.in_recently_deleted.push_back(photo != nullptr && photo->deleted);
    }
    dialog.sources = std::move(task.paths);
    dialog.transfer = task.from_device;
    long_ops(app).import_destination_answer.reset();  // a chooser of an earlier dialog answers nothing here
    open_dialog(app.state(), Dialog{dialogs::import::Import{std::move(dialog)}});
}

std::optional<std::chrono::milliseconds> scan_draw_gap(const shell::VelmoraApp& app) {
    const auto& scan = long_ops(app).scan;
    if (!scan || scan->browse) return std::nullopt;
    return kDrawGap;
}

void scan_progress(shell::VelmoraApp& app) {
    auto& scan = long_ops(app).scan;
    if (!scan) return;
    const std::uint64_t done = scan->progress->done.load();
    const std::uint64_t total = scan->progress->total.load();
    // ImGui takes the window's identity from the part after ###, so a translated title does not
    // make it another window. The divisor is at least 1: 30 of 120 gives 0.25, and a total of 0
    // causes no division by zero.
    const bool clicked = kit::widgets::task_card(
        {.title = fmt::format("{}###vm-scanning", kit::i18n::tr("Scanning")),
         .width = kScanWindowWidth,
         .height = kScanWindowHeight,
         .raise = kScanWindowRaise,
         .bar_width = kScanBarWidth,
         .text = scan_text(done, total, scan->browse),
         .text_colour = kit::Tokens::get().text_strong.packed(),
         .fraction = static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)),
         .cancel_id = "scanCancel"});
    if (clicked) {
        scan->progress->cancel.store(true);
        scan.reset();
    }
}

std::string scan_text(std::uint64_t done, std::uint64_t total, bool browse) {
    if (total > 0) return kit::i18n::format("Reading photos… {} of {}", done, total);
    return std::string(kit::i18n::tr(browse ? "Reading folder…" : "Looking for photos…"));
}

// inspect_sources makes Counts only from two or more pieces, so when one kind is missing the other
// numbers at least 2 and the fixed plural fits.
std::string SourceSummary::display() const {
    if (const auto* folder = std::get_if<OneFolder>(&value))
        return kit::i18n::format("Folder “{}” (and its subfolders)", folder->name);
    if (const auto* file = std::get_if<OneFile>(&value)) return file->name;
    const auto& c = std::get<Counts>(value);
    if (c.folders == 0) return kit::i18n::format("{} files", c.files);
    if (c.files == 0) return kit::i18n::format("{} folders (and their subfolders)", c.folders);
    return kit::i18n::format("{} files and {} folder{}", c.files, c.folders, plural(c.folders));
}

// Splits the text at newlines. Even an empty text yields one piece, so pieces.front() is valid in
// the single case.
SourceSummary inspect_sources(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t nl = text.find('\n', start);
        pieces.push_back(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    // A path that is missing or cannot be read counts as a file, as the error code form returns
    // false instead of throwing.
    auto is_folder = [](std::string_view piece) {
        std::error_code ec;
        return fs::is_directory(fs::path(std::string(piece)), ec);
    };
    if (pieces.size() == 1) {
        const fs::path p{std::string(pieces.front())};
        // "/a/b/" has an empty filename, so the name "b" comes from its parent path. For "/" both
        // are empty and the text itself is the name.
        const fs::path last = p.filename().empty() ? p.parent_path().filename() : p.filename();
        std::string name = last.empty() ? std::string(pieces.front()) : base::utf8_lossy(last.string());
        if (is_folder(pieces.front())) return SourceSummary{SourceSummary::OneFolder{std::move(name)}};
        return SourceSummary{SourceSummary::OneFile{std::move(name)}};
    }
    SourceSummary::Counts counts;
    for (const auto piece : pieces) ++(is_folder(piece) ? counts.folders : counts.files);
    return SourceSummary{counts};
}

}  // namespace vm::ui::dialogs::import
