#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <base/fault.hpp>
#include <base/log.hpp>
#include <base/thread.hpp>
#include <base/utf8.hpp>
#include <catalog/journal.hpp>
#include <catalog/model.hpp>
#include <engine/commands/library_import.hpp>
#include <engine/guard.hpp>
#include <engine/import/commit.hpp>
#include <engine/import/job.hpp>
#include <engine/import/pipeline.hpp>
#include <engine/journal_writer.hpp>
#include <engine/library.hpp>
#include <engine/session.hpp>
#include <filesystem>
#include <system_error>
#include <thread>
#include <ui/dialogs/import/dialog_state.hpp>
#include <ui/dialogs/import/run.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/theme.hpp>
#include <ui/kit/widgets.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/frame_waker.hpp>
#include <ui/shell/long_ops.hpp>
#include <ui/shell/render/render.hpp>

#include "words.hpp"

namespace vm::ui::import {
namespace {

using base::log::Level;
using engine::import::ImportJob;
using engine::import::Prepared;
using words::french;
using words::plural;

constexpr std::string_view kLogTarget = "velmora_ui::import";
constexpr auto kTickDelay = std::chrono::milliseconds(100);
constexpr float kWindowWidth = 340.0f;
constexpr float kWindowHeight = 80.0f;
constexpr float kWindowRaise = 80.0f;
constexpr float kBarWidth = 320.0f;

json::Value id_list(const std::vector<catalog::PhotoId>& ids) {
    json::Array list;
    list.reserve(ids.size());
    for (const auto id : ids) list.emplace_back(id.value);
    return json::Value(std::move(list));
}

std::uint64_t array_length(const json::Value& report, std::string_view key) {
    const json::Value* v = report.find(key);
    return v != nullptr && v->is_array() ? v->as_array().size() : 0;
}

std::optional<std::uint64_t> whole(const json::Value* v) {
    if (v == nullptr || v->kind() != json::Kind::U64) return std::nullopt;
    return v->as_u64();
}

std::string text_or_empty(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

void toast_failure(VelmoraApp& app, const std::string& message) {
    base::log::record(Level::Warn, kLogTarget, "import: {}", message);
    app.toast_for(
        french() ? fmt::format("Échec de l'import : {}", message) : fmt::format("Import failed: {}", message),
        kToastSeconds);
}

// The worker: expands the sources, then prepares and sends one batch per slice until done or stopped.
// The slices go through a pipeline, so that the copies of the next slice run while a slice's slowest
// copy finishes; each batch is sent as soon as its own copies are done, in order.
void work(ImportJob job, std::vector<std::string> paths, base::Sender<Prepared> sender,
          std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<FrameWaker> waker) {
    base::set_thread_name("vm-import");
    auto outcome = base::catch_fault([&] {
        const base::Sender<Prepared> tx = std::move(sender);
        const std::vector<std::filesystem::path> sources(paths.begin(), paths.end());
        const auto expanded = ImportJob::expand(job, sources);
        const std::uint64_t size = engine::import::batch_size();
        const auto& files = expanded.files;
        // Slices the pipeline still holds when the receiving end is gone are rolled back with it.
        engine::import::PreparePipeline pipe(job, *cancel);
        bool open = true;
        // Sends the slices that are ready; with `behind`, waits for each while a later one is queued.
        const auto send_ready = [&](std::size_t behind) {
            while (open && pipe.size() > 0) {
                auto batch = pipe.take(pipe.size() > behind);
                if (!batch) return;
                auto sent = tx.send(std::move(*batch));
                if (!sent) {
                    Prepared::rollback(sent.error());
                    open = false;
                    return;
                }
                waker->request();
            }
        };
        for (std::size_t at = 0; at < files.size() && open; at += size) {
            if (cancel->load(std::memory_order_relaxed)) break;
            const std::size_t end = std::min<std::size_t>(files.size(), at + size);
            const std::vector<std::filesystem::path> slice(files.begin() + static_cast<std::ptrdiff_t>(at),
                                                           files.begin() + static_cast<std::ptrdiff_t>(end));
            auto added = engine::guard::run("import", [&] {
                pipe.add(slice);
                return true;
            });
            if (!added) break;  // the guard logged it; the slices before it still go out
            send_ready(1);
        }
        send_ready(0);
    });
    if (!outcome) base::log::record(Level::Error, kLogTarget, "import: {}", outcome.error());
    waker->request();
}

// Turns the task's parameters into a job and starts its worker; false (toasted) when that fails.
bool start_run(VelmoraApp& app, ImportTask& task) {
    engine::Session& session = app.session();
    json::Value params = task.params;
    json::Value list = json::Value::array();
    for (const auto& p : task.paths) list.push_back(p);
    params.set("paths", std::move(list));
    auto request = engine::cmd::library::import_params(session, params);
    if (!request) {
        toast_failure(app, request.error().to_string());
        return false;
    }
    auto job = ImportJob::make(session, request->options);
    if (!job) {
        toast_failure(app, job.error());
        return false;
    }
    // A task cancelled before its run started stops before its first batch.
    auto cancel = std::make_shared<std::atomic<bool>>(task.cancelled);
    auto [tx, rx] = base::channel<Prepared>();
    ImportRun run(std::move(rx), cancel);
    run.options = job->options;
    run.imported_at = job->now;
    run.album = request->album;
    run.album_name = request->album_name;
    run.total_counter = job->total;
    run.done_counter = job->done;
    try {
        std::thread(work, std::move(*job), std::move(task.paths), std::move(tx), cancel, app.waker())
            .detach();
    } catch (const std::system_error& e) {
        toast_failure(app, fmt::format("could not start: {}", e.code().message()));
        return false;
    }
    task.paths.clear();
    run.library_gen = session.library_gen;
    if (session.library()) run.failure_seen = session.library()->append_retry_at;
    if (task.auto_import) task.saved_selection = session.selection();
    task.run = std::move(run);
    return true;
}

// The journal's sequence number once every change applied so far is written, and the one up to which
// changes are written now (an append still running on the journal writer not counted).
std::uint64_t journal_queued_end(const engine::Session& s) {
    if (!s.library() || !s.library()->journal) return 0;
    const auto& writer = s.journal_writer;
    const std::uint64_t end = writer && writer->busy() ? writer->to_seq() : s.library()->journal->seq();
    return end + s.pending.size();
}

std::uint64_t journal_written_end(const engine::Session& s) {
    if (!s.library() || !s.library()->journal) return 0;
    const auto& writer = s.journal_writer;
    return writer && writer->busy() ? writer->from_seq() : s.library()->journal->seq();
}

// Counts a batch whose changes are on disk: its report goes into the task's counters and lists.
void take_in(ImportTask& task, const json::Value& report) {
    task.imported += array_length(report, "imported");
    task.restored += array_length(report, "restored");
    task.duplicates += array_length(report, "duplicates");
    task.failed += array_length(report, "failed");
    task.moved += array_length(report, "moved");
    task.kept += array_length(report, "kept");
    if (const json::Value* dups = report.find("duplicates"); dups != nullptr && dups->is_array())
        for (const auto& d : dups->as_array())
            if (const auto id = whole(d.find("existing"))) task.existing.push_back(catalog::PhotoId{*id});
    if (const json::Value* kept = report.find("kept"); kept != nullptr && kept->is_array())
        for (const auto& k : kept->as_array())
            base::log::record(Level::Warn, kLogTarget, "import: kept {}: {}", text_or_empty(k, "path"),
                              text_or_empty(k, "reason"));
    if (!task.first_photo) {
        for (const std::string_view key : {"imported", "restored"}) {
            const json::Value* list = report.find(key);
            if (list == nullptr || !list->is_array() || list->as_array().empty()) continue;
            if (const auto id = whole(&list->as_array().front())) task.first_photo = catalog::PhotoId{*id};
            break;
        }
    }
}

// Counts the committed batches the journal now holds. When a save failed since the last look, the
// batches not on disk count as failed, as a batch does whose save fails within its own step.
void take_saved(VelmoraApp& app, ImportTask& task) {
    engine::Session& s = app.session();
    ImportRun& run = *task.run;
    if (run.unsaved.empty()) return;
    (void)s.settle_background_append(false);
    auto& waiting = run.unsaved;
    // A library closed or replaced since then wrote its changes when it closed.
    const bool same_library = s.library_gen == run.library_gen && s.library() && s.library()->journal;
    const std::uint64_t written = same_library ? journal_written_end(s) : 0;
    std::size_t taken = 0;
    while (taken < waiting.size() && (!same_library || waiting[taken].journal_end <= written))
        take_in(task, waiting[taken++].report);
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(taken));
    const auto retry = same_library ? s.library()->append_retry_at : decltype(run.failure_seen){};
    if (!waiting.empty() && retry && retry != run.failure_seen) {
        run.failure_seen = retry;
        const std::string text =
            engine::EngineError::unsaved(s.library()->unsaved_error.value_or(std::string())).to_string();
        for (const auto& batch : waiting) {
            base::log::record(Level::Warn, kLogTarget, "import: {}", text);
            task.failed += batch.items;
        }
        waiting.clear();
    }
    if (waiting.empty() && s.journal_writer) s.journal_writer->set_notify({});
}

// The files the progress window counts: those the library holds by now, not the ones the worker has
// only prepared.
std::uint64_t shown_count(const ImportTask& task) {
    return std::min(task.committed, task.total);
}

// Commits one batch. Its journal write and disk sync are left to the session's journal writer, so
// that the frame goes on while the disk syncs; the batch is counted once the journal holds it.
void commit_batch(VelmoraApp& app, ImportTask& task, Prepared batch) {
    ImportRun& run = *task.run;
    const std::uint64_t items = batch.items.size();
    task.committed += batch.scanned;
    auto result = app.session().run_command(
        "library.import", std::nullopt, [&](engine::Session& s) -> engine::CommandResult {
            s.persist_later = s.depth == 1;
            auto report = engine::import::commit_prepared(s, run.options, run.imported_at, std::move(batch));
            if (!report) return base::unexpected(std::move(report.error()));
            return engine::cmd::library::import_batch_done(s, std::move(*report), run.album, run.album_name);
        });
    if (!result) {
        base::log::record(Level::Warn, kLogTarget, "import: {}", result.error().to_string());
        task.failed += items;
        return;
    }
    // The album the first batch made takes the next batches at once.
    if (const auto album = whole(result->find("album"))) run.album = catalog::AlbumId{*album};
    run.unsaved.push_back({journal_queued_end(app.session()), items, std::move(*result)});
    // The end of each append asks for a frame, which counts what it wrote.
    if (const auto& writer = app.session().journal_writer)
        writer->set_notify([waker = std::weak_ptr<FrameWaker>(app.waker())] {
            if (const auto w = waker.lock()) w->request();
        });
}

// Shows the library photos a run that brought nothing new matched; false when it shows none.
bool show_existing(VelmoraApp& app, const ImportTask& task) {
    const auto deleted = deleted_of(app, task.existing);
    std::vector<catalog::PhotoId> photos = deleted.empty() ? task.existing : deleted;
    std::sort(photos.begin(), photos.end());
    photos.erase(std::unique(photos.begin(), photos.end()), photos.end());
    std::erase_if(photos, [&](catalog::PhotoId id) { return app.session().catalog().photo(id) == nullptr; });
    if (photos.empty()) return false;
    json::Value source = json::Value::object();
    source.set("kind", deleted.empty() ? "all" : "recentlyDeleted");
    if (!app.run("library.source", std::move(source))) return false;
    json::Value select = json::Value::object();
    select.set("ids", id_list(photos));
    (void)app.run("library.select", std::move(select));
    app.state().leftPanel = true;
    const std::uint64_t n = photos.size();
    std::string text;
    if (!deleted.empty())
        text = french() ? fmt::format(
                              "Déjà dans la photothèque, dans Supprimées récemment : {} photo{} "
                              "sélectionnée(s) · clic droit › Restaurer, ou Supprimer définitivement "
                              "pour les réimporter",
                              n, plural(n))
                        : fmt::format(
                              "Already in the library, in Recently Deleted: {} photo{} selected · "
                              "right-click ▸ Restore, or Delete Permanently to import afresh",
                              n, plural(n));
    else
        text = french()
                   ? fmt::format(
                         "Déjà dans la photothèque : {} photo{} sélectionnée(s) dans Toutes les "
                         "photos",
                         n, plural(n))
                   : fmt::format("Already in the library: {} photo{} selected in All Photos", n, plural(n));
    app.toast_for(std::move(text), kExistingToastSeconds);
    return true;
}

void end_run(VelmoraApp& app, const ImportTask& task) {
    engine::Session& session = app.session();
    const std::size_t size = session.undo().size();
    const std::size_t n = size > task.undo_mark ? size - task.undo_mark : 0;
    // A run of one batch has one step to merge: it takes the run's label in the run's language too.
    if (n == 1 && !session.undo().back().folder_move)
        session.relabel_newest_step(undo_label(task.imported, task.restored));
    else
        session.merge_undo(n, undo_label(task.imported, task.restored));
    if (task.auto_import) {
        if (task.imported > 0)
            app.toast_for(
                french() ? fmt::format("Import automatique : {} photo{} ajoutée(s)", task.imported,
                                       plural(task.imported))
                         : fmt::format("Auto Import: added {} photo{}", task.imported, plural(task.imported)),
                kToastSeconds);
        return;
    }
    if (task.browse) {
        if (task.failed > 0)
            app.toast_for(french() ? fmt::format("{} photo{} illisible(s)", task.failed, plural(task.failed))
                                   : fmt::format("{} photo{} not readable", task.failed, plural(task.failed)),
                          kToastSeconds);
        return;
    }
    if (task.first_photo) {
        const std::vector<catalog::PhotoId> first{*task.first_photo};
        json::Value select = json::Value::object();
        select.set("ids", id_list(first));
        (void)app.run("library.select", std::move(select));
    }
    if (task.imported == 0 && task.restored == 0 && task.failed == 0 && !task.cancelled &&
        show_existing(app, task))
        return;
    app.toast_for(report_text(task, deleted_of(app, task.existing).size()), kToastSeconds);
}

}  // namespace

ImportTask ImportTask::make(std::vector<std::string> paths, json::Value params, std::uint64_t undo_mark) {
    ImportTask task;
    task.total = paths.size();
    task.paths = std::move(paths);
    task.params = std::move(params);
    task.undo_mark = undo_mark;
    return task;
}

json::Value ImportTask::status() const {
    json::Value v = json::Value::object();
    v.set("cancelled", cancelled);
    v.set("done", done);
    v.set("imported", imported);
    v.set("total", total);
    return v;
}

base::expected<json::Value, std::string> start(VelmoraApp& app, const ImportDialog& dialog) {
    auto paths = dialog.selected_paths();
    if (paths.empty()) return base::unexpected(std::string("no photos selected"));
    // The organisation is checked before an album is made, so that a refusal leaves no album behind.
    const OrganizeParam organize = dialog.transfer ? dialog.organize_param() : OrganizeParam{};
    if (organize.error) return base::unexpected(*organize.error);
    std::optional<catalog::AlbumId> album = dialog.album;
    if (!album) {
        const std::string_view name = base::trim(dialog.new_album);
        if (!name.empty()) {
            json::Value create = json::Value::object();
            create.set("name", std::string(name));
            auto made = app.session().execute("album.create", std::move(create));
            if (!made) return base::unexpected(made.error().to_string());
            if (const auto id = whole(made->find("id"))) album = catalog::AlbumId{*id};
        }
    }
    json::Value params = json::Value::object();
    params.set("mode", !dialog.transfer ? "add" : dialog.move_originals ? "move" : "copy");
    json::Value keywords = json::Value::array();
    for (auto& k : dialog.keywords()) keywords.push_back(std::move(k));
    params.set("keywords", std::move(keywords));
    if (!dialog.on_deleted.empty()) params.set("onDeleted", dialog.on_deleted);
    if (album) params.set("album", album->value);
    if (!dialog.preset.empty()) params.set("preset", dialog.preset);
    if (!dialog.metadata_preset.empty()) params.set("metadataPreset", dialog.metadata_preset);
    if (dialog.transfer) {
        if (const auto dest = base::trim(dialog.destination); !dest.empty())
            params.set("destination", std::string(dest));
        if (organize.value) params.set("organize", *organize.value);
        if (const auto rename = base::trim(dialog.rename_template); !rename.empty()) {
            params.set("rename", std::string(rename));
            params.set("renameStart", std::uint64_t{1});
        }
        if (dialog.convert_dng && !dialog.move_originals) params.set("dng", true);
    }
    const std::uint64_t n = paths.size();
    app.long_ops().import =
        ImportTask::make(std::move(paths), std::move(params), app.session().undo().size());
    app.renderer().forget_imports();
    json::Value out = json::Value::object();
    out.set("importing", n);
    return out;
}

base::expected<json::Value, std::string> start_paths(VelmoraApp& app, std::vector<std::string> paths) {
    LongOps& ops = app.long_ops();
    if (ops.import || (ops.scan && !ops.scan->browse))
        return base::unexpected(std::string("an import is running"));
    json::Value params = json::Value::object();
    params.set("mode", "add");
    const std::uint64_t n = paths.size();
    ops.import = ImportTask::make(std::move(paths), std::move(params), app.session().undo().size());
    json::Value out = json::Value::object();
    out.set("importing", n);
    return out;
}

void tick(VelmoraApp& app) {
    LongOps& ops = app.long_ops();
    if (!ops.import) return;
    ImportTask task = std::move(*ops.import);
    ops.import.reset();
    if (!task.run && !start_run(app, task)) return;
    app.waker()->request_after(kTickDelay);
    take_saved(app, task);
    // Batches are committed one by one until four are done, the channel is empty, or the commits of
    // this frame took the frame's share; batches left waiting get the next frame at once.
    const auto begun = std::chrono::steady_clock::now();
    std::size_t taken = 0;
    bool more = true;  // the loop stopped with batches possibly waiting
    while (taken < kBatchesPerFrame) {
        if (taken > 0 && std::chrono::steady_clock::now() - begun >= kCommitBudget) break;
        auto got = task.run->receiver.try_recv();
        if (!got) {
            if (got.error() == base::RecvError::disconnected && taken == 0) {
                // The run ends once its last batches are on disk.
                if (task.run->unsaved.empty()) {
                    end_run(app, task);
                    return;
                }
            }
            more = false;
            break;
        }
        ++taken;
        commit_batch(app, task, std::move(*got));
        if (task.saved_selection) app.session().select(*task.saved_selection);
    }
    if (more) app.waker()->request();
    take_saved(app, task);
    task.total = std::max(task.total, task.run->total_counter->load());
    task.done = task.run->done_counter->load();
    ops.import = std::move(task);
}

void cancel(VelmoraApp& app) {
    auto& task = app.long_ops().import;
    if (!task) return;
    task->cancelled = true;
    if (task->run) task->run->cancel->store(true);
}

std::vector<catalog::PhotoId> deleted_of(VelmoraApp& app, const std::vector<catalog::PhotoId>& ids) {
    std::vector<catalog::PhotoId> out;
    for (const auto id : ids) {
        const auto photo = app.session().catalog().photo(id);
        if (photo && photo->deleted) out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void progress(VelmoraApp& app) {
    const auto& task = app.long_ops().import;
    if (!task) return;
    const Tokens tokens = Tokens::get();
    const ImVec2 screen = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(screen.x / 2.0f, screen.y - kWindowRaise), ImGuiCond_Always,
                            ImVec2(0.5f, 1.0f));
    ImGui::SetNextWindowSize(ImVec2(kWindowWidth, kWindowHeight));
    const std::string title = fmt::format("{}###vm-importing", i18n::tr("Importing"));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const std::string text = progress_text(*task);
    ImGui::PushStyleColor(ImGuiCol_Text, tokens.text_strong.packed());
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::ProgressBar(
        static_cast<float>(shown_count(*task)) / static_cast<float>(std::max<std::uint64_t>(task->total, 1)),
        ImVec2(kBarWidth, 0.0f), "");
    const bool enabled = !task->cancelled;
    ImGui::BeginDisabled(!enabled);
    const std::string label = fmt::format("{}##importCancel", i18n::tr("Cancel"));
    const bool clicked = ImGui::Button(label.c_str());
    ImGui::EndDisabled();
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    widgets::add(std::string_view("button:importCancel"), Rect{min.x, min.y, max.x, max.y});
    ImGui::End();
    if (clicked && enabled) cancel(app);
}

std::string progress_text(const ImportTask& task) {
    if (task.cancelled) return std::string(i18n::tr("Stopping…"));
    const std::uint64_t done = shown_count(task);
    if (task.browse)
        return french() ? fmt::format("Lecture des photos… {} sur {}", done, task.total)
                        : fmt::format("Reading photos… {} of {}", done, task.total);
    return french() ? fmt::format("Ajout des photos… {} sur {}", done, task.total)
                    : fmt::format("Adding photos… {} of {}", done, task.total);
}

std::string undo_label(std::uint64_t imported, std::uint64_t restored) {
    if (imported == 0 && restored != 0)
        return french() ? fmt::format("Restaurer {} photo{}", restored, plural(restored))
                        : fmt::format("Restore {} Photo{}", restored, plural(restored));
    if (restored != 0)
        return french()
                   ? fmt::format("Ajouter {} photo{}, restaurer {}", imported, plural(imported), restored)
                   : fmt::format("Add {} Photo{}, restore {}", imported, plural(imported), restored);
    return french() ? fmt::format("Ajouter {} photo{}", imported, plural(imported))
                    : fmt::format("Add {} Photo{}", imported, plural(imported));
}

std::string report_text(const ImportTask& task, std::size_t in_recently_deleted) {
    const bool fr = french();
    const std::uint64_t n = task.imported;
    std::string text = task.cancelled
                           ? (fr ? fmt::format("Import annulé · {} photo{} ajoutée(s)", n, plural(n))
                                 : fmt::format("Import cancelled · {} photo{} added", n, plural(n)))
                           : (fr ? fmt::format("{} photo{} importée(s)", n, plural(n))
                                 : fmt::format("Imported {} photo{}", n, plural(n)));
    if (task.restored > 0)
        text += fr ? fmt::format(" · {} restauré(s) depuis Supprimées récemment", task.restored)
                   : fmt::format(" · {} restored from Recently Deleted", task.restored);
    const json::Value* mode = task.params.find("mode");
    if (mode != nullptr && mode->is_string() && mode->as_string() == "move") {
        text += fr ? fmt::format(" · {} déplacé(s)", task.moved) : fmt::format(" · {} moved", task.moved);
        if (task.kept > 0)
            text += fr ? fmt::format(" · {} original{} laissé(s) à la source", task.kept, plural(task.kept))
                       : fmt::format(" · {} original{} left at the source", task.kept, plural(task.kept));
    }
    if (task.duplicates > 0) {
        text += fr ? fmt::format(" · {} doublon{} ignoré(s)", task.duplicates, plural(task.duplicates))
                   : fmt::format(" · {} duplicate{} skipped", task.duplicates, plural(task.duplicates));
        if (in_recently_deleted > 0)
            text += fr ? fmt::format(" ({} dans Supprimées récemment)", in_recently_deleted)
                       : fmt::format(" ({} in Recently Deleted)", in_recently_deleted);
    }
    if (task.failed > 0)
        text += fr ? fmt::format(" · {} illisible(s)", task.failed)
                   : fmt::format(" · {} not readable", task.failed);
    return text;
}

}  // namespace vm::ui::import
