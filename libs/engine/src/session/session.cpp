#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <base/fault.hpp>
#include <catalog/stacks.hpp>
#include <engine/commands/previews/previews.hpp>
#include <engine/segment/segmenter.hpp>
#include <engine/session/guard.hpp>
#include <engine/session/library.hpp>
#include <engine/session/session.hpp>
#include <engine/store/journal_writer.hpp>
#include <preview/probe.hpp>
#include <utility>

namespace vm::engine {

namespace {
std::atomic<std::uint64_t> g_library_gen{1};
}

std::uint64_t next_library_gen() noexcept {
    return g_library_gen.fetch_add(1, std::memory_order_relaxed);
}

Session::Session() : library_gen_(next_library_gen()) {}

// Preview files still queued are written before the session goes: a writer left running would encode
// on the shared pool while the process ends.
Session::~Session() {
    media_.wait_for_writes();
}

catalog::PhotoId Session::new_photo_id() {
    return catalog_.alloc_photo_id();
}

void Session::select(Selection chosen) {
    selection_.set(std::move(chosen));
}

const preview::ProbeInfo* Session::scanned_probe(const std::string& path) const {
    return imports_.scanned_probe(path);
}

void Session::use_clock(std::function<std::string()> clock) {
    clock_ = std::move(clock);
}

void Session::browse_in_place(Browse folder) {
    browse_ = std::move(folder);
    browsing_.set_source(LibrarySource{LibrarySource::Kind::Folder, {}});
}

void Session::answer_ai_masks_later(bool later) {
    segment_async_ = later;
}

void Session::answer_gpu_later(std::function<void()> wake) {
    gpu_made_wake_ = std::move(wake);
}

void Session::mark_early_gpu_answer() {
    early_gpu_answer_ = true;
}

bool Session::take_early_gpu_answer() {
    return std::exchange(early_gpu_answer_, false);
}

std::optional<std::filesystem::path> Session::library_dir() const {
    return library_ ? std::optional<std::filesystem::path>(library_->dir) : std::nullopt;
}

bool Session::library_on_disk() const {
    return library_ && library_->on_disk;
}

bool Session::library_folder_gone() const {
    return library_ && library_->lock && !library_->lock->held();
}

catalog::FolderHold Session::library_hold() const {
    return library_ && library_->lock ? library_->lock->hold() : nullptr;
}

base::expected<std::filesystem::path, std::string> Session::library_dir_to_write() const {
    if (!library_) return base::unexpected(std::string("no library is open"));
    if (auto held = catalog::check_hold(library_hold()); !held) return base::unexpected(held.error().message);
    return library_->dir;
}

std::optional<std::string> Session::save_error() const {
    return library_ ? library_->unsaved_error : std::nullopt;
}

std::optional<std::chrono::steady_clock::time_point> Session::save_retry_at() const {
    return library_ ? library_->append_retry_at : std::nullopt;
}

void Session::drop_library() {
    library_.reset();
}

Expected<void> Session::remember_export(json::Value settings) {
    return edit_prefs([&settings](PrefsFile& p) { p.last_export = std::move(settings); });
}

CommandResult Session::execute(std::string_view name, json::Value params) {
    // The host's own rows run on the host, not here.
    const CommandSpec* spec = cmd::find(name);
    if (spec == nullptr || spec->run == nullptr)
        return base::unexpected(EngineError::unknown_command(std::string(name)));
    if (spec->available)
        if (auto reason = spec->available(*this))
            return base::unexpected(EngineError::unavailable(std::string(name), std::move(*reason)));
    if (params.is_null()) params = json::Value::object();
    // Text that is not UTF-8 could reach the catalog, the journal and the settings files, where it
    // could not be written back faithfully, and a mistyped photo key would fall back on the selection:
    // both refused before any handler sees them.
    if (auto refused = cmd::refused_params(*spec, params, catalog_))
        return base::unexpected(std::move(*refused));
    auto run = spec->run;
    std::optional<json::Value> journal;
    if (spec->journal) journal = params;  // shortened when it is recorded
    return run_command(name, std::move(journal),
                       [run, &params](Session& s) -> CommandResult { return run(s, params); });
}

CommandResult Session::run_command(std::string_view name, std::optional<json::Value> journal_params,
                                   const Body& body) {
    const std::size_t queued_before = pending_.size();
    const std::optional<catalog::PhotoId> active_before = active_now();
    nesting_.enter();
    // The fault guard of guard::run, its description made only when there is a fault to describe.
    auto guarded = base::catch_fault([&]() -> CommandResult { return body(*this); });
    nesting_.leave();
    CommandResult result = guarded ? std::move(*guarded)
                                   : CommandResult(base::unexpected(EngineError::message(
                                         guard::failure_text(fmt::format("`{}`", name), guarded.error()))));
    if (nesting_.depth() != 0) return result;
    const bool skip_sidecars = nesting_.take_sidecars_kept();
    // The sidecars of the photos this command changed, when the library asks for it.
    if (prefs_.xmp.auto_write && !skip_sidecars && !interaction_ && pending_.size() > queued_before)
        auto_write_sidecars(pending_.since(queued_before));
    if (active_before && active_now() != active_before) {
        last_active_ = active_before;
        auto_version(*active_before);
    }
    if (result && journal_params) {
        if (command_journal_.size() >= kJournalMax)
            command_journal_.erase(command_journal_.begin(),
                                   command_journal_.begin() + static_cast<std::ptrdiff_t>(kJournalTrim));
        command_journal_.push_back({std::string(name), engine::journal_params(*journal_params)});
    }
    // Changes nobody is told are saved go to the journal in the background, when everything queued
    // before them may go that way too.
    const bool later = nesting_.take_in_background();
    const bool queued = pending_.size() > queued_before;
    if (library_ && later && pending_.let_background_after(queued_before)) {
        persist_in_background();
    } else if (library_ && !queued && !settle_background_append(false)) {
        // The command queued nothing while a save is still on the journal writer: it does not wait
        // for that save's disk sync; what is queued behind it goes with a later save.
        write_presets_if_changed();
    } else if (library_ && (!queued || later) && append_retry_waits()) {
        // Nobody is told whether this command's changes are saved (it queued none, or left them for
        // later) while changes wait for the retry after a failed append: they all go with that retry
        // (persist_if_dirty), at its pace, not at the pace of the commands run every frame.
        write_presets_if_changed();
    } else if (library_) {
        auto persisted = persist();
        if (!persisted && persisted.error().kind() == EngineError::Kind::Unsaved && result && queued)
            result = base::unexpected(std::move(persisted.error()));
    }
    return result;
}

std::optional<catalog::PhotoId> Session::active_now() {
    if (!active_seen_ || active_seen_->selected != selection_.get().active ||
        active_seen_->revision != catalog_.revision)
        active_seen_ = ActiveSeen{selection_.get().active, catalog_.revision, active()};
    return active_seen_->active;
}

bool Session::selection_stacked() const {
    if (catalog_.stacks.empty()) return false;
    if (stacked_seen_ && stacked_seen_->selection == selection_.changes() &&
        stacked_seen_->revision == catalog_.revision)
        return stacked_seen_->stacked;
    const auto stacked = [&](catalog::PhotoId id) { return catalog::stack_of(catalog_, id) != nullptr; };
    const auto shown = active();
    const bool any = selection_.get().ids.empty() ? shown && stacked(*shown)
                                                  : std::ranges::any_of(selection_.get().ids, stacked);
    stacked_seen_ = StackedSeen{selection_.changes(), catalog_.revision, any};
    return any;
}

std::vector<CommandInfo> Session::commands() const {
    std::vector<CommandInfo> out;
    auto specs = cmd::command_specs();
    out.reserve(specs.size());
    for (const auto& spec : specs)
        if (spec.run != nullptr) out.push_back(spec.info(*this));
    return out;
}

}  // namespace vm::engine
