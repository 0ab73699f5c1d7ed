// The face-model folder's commands: model rows, the face row of the model-command family (its folder,
// its choice, its listing, its inspection, its installation and its texts), and the recognition switch.

#include <fmt/format.h>

#include <algorithm>
#include <base/spawn.hpp>
#include <engine/commands/models/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/session/session.hpp>
#include <faces/known.hpp>
#include <functional>
#include <models/faces/download.hpp>
#include <models/faces/installed.hpp>
#include <models/faces/self_test.hpp>
#include <models/faces/settings.hpp>
#include <models/self_test.hpp>

#include "faces/session_state.hpp"
#include "family.hpp"
#include "model_downloads.hpp"

namespace vm::engine::cmd::face_models {

namespace fs = std::filesystem;
namespace mf = vm::faces::manifest;
namespace known = vm::faces::known;

namespace {

// Serves the face-model commands and moves the slow work, such as hashing, testing and placing,
// off the session's thread. A worker gets copies of the folder, the time and the catalogue's
// manifests, never the session, and sends its result over a channel. The session keeps one slot
// for an installation the user asked for and one for an arrived download; collect_install and
// collect_download empty them and call finish_install. installing_downloads drives both without
// blocking, while finish_downloads may wait until all is done. The folder's settings file holds
// the choice and the recognition switch that the listing shows.
constexpr std::string_view kThreadName = "face-model-install";
// 16 shifted left by 20 bits is 16,777,216. The inspection thread uses the same value.
constexpr std::size_t kThreadStack = 16U << 20;
// The answer when a worker's channel closes without a delivery.
constexpr std::string_view kWorkerStopped = "the installation worker stopped";
constexpr std::string_view kInspectCommand = "faces.models.inspect";
constexpr std::string_view kInspectThreadName = "face-model-inspect";

// Starts `work` on the installation thread, under the fault guard; what it delivers is sent on `sender`.
base::expected<void, std::string> start_install_thread(std::function<faces::InstallDelivery()> work,
                                                       base::Sender<faces::InstallDelivery> sender) {
    // Both callbacks hold a copy of the sender, so a fault in `work` is still delivered, as an
    // error. Without that the slot waiting for the result would learn only that the channel had
    // closed, not why.
    return base::spawn_guarded_detached(
        kThreadName, kThreadStack, [work = std::move(work), sender] { (void)sender.send(work()); },
        [sender](std::string message) {
            (void)sender.send(faces::InstallDelivery(EngineError::message(std::move(message))));
        });
}

}  // namespace

namespace {

// The pointer leads into the session's catalogue and is dead after the next refresh_catalog, which
// replaces the entries. With equal ids the first entry wins.
const vm::faces::catalog::Entry* catalog_entry(Session& session, std::string_view id) {
    for (const auto& entry : faces::state(session).catalog.entries)
        if (entry.manifest.id == id) return &entry;
    return nullptr;
}

bool is_builtin(std::string_view id) {
    const auto all = known::all();
    return std::any_of(all.begin(), all.end(), [&](const vm::faces::ModelManifest& m) { return m.id == id; });
}

}  // namespace

json::Value row(Session& session, const vm::faces::ModelManifest& manifest, bool installed, bool selected,
                const json::Value& record) {
    const auto* entry = catalog_entry(session, manifest.id);
    // A built-in download record comes first, and the catalogue's is used only when there is none,
    // so a catalogue entry cannot change the address of a built-in model. download_source keeps
    // the same order.
    std::optional<known::Download> download = known::download(manifest.id);
    if (!download && entry) download = entry->download();
    // A model found neither in the catalogue nor among the built-in ones gets known false, and
    // without a download record its host is null. Such a row comes from a file the user installed
    // or inspected.
    json::Value out = model_commands::value({
        .id = manifest.id,
        .name = manifest.name,
        .licence = mf::licence_value(manifest.licence),
        .provenance = manifest.provenance,
        .source = manifest.source,
        .size_bytes = manifest.size_bytes,
        .sha256 = manifest.sha256,
        .known = entry != nullptr || is_builtin(manifest.id),
        .download_host = download ? std::optional<std::string>(download->host()) : std::nullopt,
        .installed = installed,
        .selected = selected,
        .accepted = record,
    });
    out.set("fromCatalog", entry != nullptr);
    out.set("role", manifest.role == vm::faces::Role::Embedder ? "embedder" : "detector");
    out.set("speed", manifest.speed ? json::Value(static_cast<double>(*manifest.speed)) : json::Value());
    // A missing speed and a speed without a description both end as null, so the reader never gets
    // an empty text.
    std::string speed_text = manifest.speed ? mf::describe_speed(*manifest.speed) : std::string();
    out.set("speedText", speed_text.empty() ? json::Value() : json::Value(std::move(speed_text)));
    return out;
}

namespace {

// The built-in models, then the catalogue's, then the other installed ones; and the catalogue's state.
model_commands::Listing listing(Session& s, const std::optional<fs::path>& dir) {
    const auto& st = faces::state(s);
    // Without a folder the settings are the defaults and nothing counts as installed, yet the
    // built-in and catalogued models are still listed.
    const models::faces::Settings settings =
        dir ? models::faces::read_settings(*dir) : models::faces::Settings{};
    const std::vector<models::faces::InstalledModel> installed =
        dir ? models::faces::installed_models(*dir) : std::vector<models::faces::InstalledModel>{};
    // Returns a pointer into `installed`, which does not change during this call.
    const auto find = [&](std::string_view id) -> const models::faces::InstalledModel* {
        for (const auto& model : installed)
            if (model.manifest.id == id) return &model;
        return nullptr;
    };
    model_commands::Listing out;
    out.choice = settings.embedder;
    // One row for each manifest passed in. The record comes from the installed copy and is null
    // when there is none, while name, size and licence come from the manifest given.
    const auto add = [&](const vm::faces::ModelManifest& manifest) {
        const models::faces::InstalledModel* present = find(manifest.id);
        out.models.push_back(row(s, manifest, present != nullptr, settings.embedder == manifest.id,
                                 present ? present->install_record : json::Value()));
    };
    for (const auto& manifest : known::all()) add(manifest);
    for (const auto& entry : st.catalog.entries) add(entry.manifest);
    // Leaves out what the first two passes have covered. With two built-in models, one other in
    // the catalogue, and three installed of which two are the built-in ones, the listing has 2 + 1
    // + 1 = 4 rows.
    for (const auto& model : installed)
        if (!is_builtin(model.manifest.id) && catalog_entry(s, model.manifest.id) == nullptr)
            add(model.manifest);

    // Problems in the catalogue travel with the listing and do not make the command fail, so the
    // entries that could be read stay usable.
    json::Value errors = json::Value::array();
    for (const auto& problem : st.catalog.problems) errors.push_back(problem);
    json::Value catalog = json::Value::object();
    catalog.set("errors", std::move(errors));
    catalog.set("models", static_cast<std::uint64_t>(st.catalog.entries.size()));
    catalog.set("path", dir ? json::Value((*dir / kCatalogFile).string()) : json::Value());
    out.fields.set("catalog", std::move(catalog));
    out.fields.set("enabled", settings.enabled);
    return out;
}

// Null means an unsupported file. Otherwise the pointer leads into `inspection`, which the caller
// has to keep alive.
const vm::faces::ModelManifest* verdict_manifest(const Inspection& inspection) {
    if (const auto* k = std::get_if<Known>(&inspection.verdict)) return &k->manifest;
    if (const auto* d = std::get_if<Draft>(&inspection.verdict)) return &d->manifest;
    return nullptr;
}

// What the file is by its bytes: a known model, a draft manifest with its assumptions, or unsupported.
model_commands::Inspected inspected_of(Session& s, const Inspection& inspection) {
    const auto& st = faces::state(s);
    const std::vector<models::faces::InstalledModel> installed =
        st.models_dir ? models::faces::installed_models(*st.models_dir)
                      : std::vector<models::faces::InstalledModel>{};
    const auto* manifest = verdict_manifest(inspection);
    // Both the id and the hash must match. A file with the id of an installed model but different
    // bytes is therefore not reported as installed.
    const bool already =
        manifest != nullptr &&
        std::any_of(installed.begin(), installed.end(), [&](const models::faces::InstalledModel& m) {
            return m.manifest.id == manifest->id && m.manifest.sha256 == manifest->sha256;
        });
    // Stays an empty array for known and unsupported files, so the field has one type in all
    // replies.
    json::Value assumptions = json::Value::array();
    if (const auto* d = std::get_if<Draft>(&inspection.verdict))
        for (const auto& text : d->assumptions) assumptions.push_back(text);
    const auto* unsupported = std::get_if<Unsupported>(&inspection.verdict);

    model_commands::Inspected out;
    out.kind = manifest == nullptr ? "unsupported"
                                   : (std::holds_alternative<Known>(inspection.verdict) ? "known" : "draft");
    // The row is built as not selected and without a record, even when the same model is in use,
    // because it describes the file and not the installed copy.
    out.model = manifest ? row(s, *manifest, already, false, json::Value()) : json::Value();
    out.file_name = inspection.file_name;
    out.size_bytes = inspection.size;
    out.already_installed = already;
    out.fields.set("assumptions", std::move(assumptions));
    out.fields.set("reason", unsupported ? json::Value(unsupported->reason) : json::Value());
    out.fields.set("sha256", inspection.sha256);
    return out;
}

Expected<model_commands::Inspected> inspected(Session& s, const std::string& path, std::string_view name) {
    // The catalogue is read again first, since its entries help decide whether the file is a known
    // model. The manifests are copied out only after that.
    refresh_catalog(s);
    auto inspection =
        inspect_file(path, name, std::nullopt, catalog_manifests(faces::state(s).catalog.entries));
    if (!inspection) return base::unexpected(inspection.error());
    return inspected_of(s, *inspection);
}

}  // namespace

json::Value inspect_reply(Session& s, const std::string& path, const Inspection& inspection) {
    // Words an inspection that has already been made, such as one from inspect_later, without
    // reading the model file again. It does look up the installed models afresh.
    return model_commands::inspect_reply(inspected_of(s, inspection), path);
}

namespace {

constexpr std::string_view kEnableName = "faces.enable";

CommandResult enabled(Session& s, const Recognition& call) {
    auto& st = faces::state(s);
    if (!st.models_dir) return base::unexpected(bad(kEnableName, std::string(kNowhere)));
    models::faces::Settings settings = models::faces::read_settings(*st.models_dir);
    // Without a value the stored switch is turned over: true becomes false and the next call
    // brings it back. The chosen model is not touched.
    settings.enabled = call.enabled.value_or(!settings.enabled);
    if (auto written = models::faces::write_settings(*st.models_dir, settings); !written)
        return base::unexpected(EngineError::message(written.error()));
    // Forgets when the switch was last read, so that the value just written is not hidden behind
    // an earlier reading.
    st.enabled_read_at.reset();
    json::Value out = json::Value::object();
    out.set("enabled", settings.enabled);
    return out;
}

CommandResult enable(Session& s, const json::Value& p) {
    const auto* given = p.find("enabled");
    // A value that is not a bool is treated like a missing one and so toggles the switch.
    return enabled(s,
                   {given != nullptr && given->is_bool() ? std::optional(given->as_bool()) : std::nullopt});
}

const std::optional<fs::path>& models_dir_of(Session& s) {
    return faces::state(s).models_dir;
}

// Only an embedder can be chosen; an installed detector gives false, as does an id that is not
// installed. choosable_ids has to apply the same test.
bool choosable(const fs::path& dir, const std::string& id) {
    const auto installed = models::faces::installed_manifest(dir, id);
    return installed && installed->role == vm::faces::Role::Embedder;
}

std::vector<std::string> choosable_ids(const fs::path& dir) {
    std::vector<std::string> ids;
    for (const auto& model : models::faces::installed_models(dir))
        if (model.manifest.role == vm::faces::Role::Embedder) ids.push_back(model.manifest.id);
    return ids;
}

std::optional<std::string> choice(const fs::path& dir) {
    return models::faces::read_settings(dir).embedder;
}

Expected<void> set_choice(const fs::path& dir, std::optional<std::string> id) {
    // Changes the chosen model and keeps the recognition switch as it is, unlike use_model, which
    // also turns it on.
    models::faces::Settings settings = models::faces::read_settings(dir);
    settings.embedder = std::move(id);
    if (auto written = models::faces::write_settings(dir, settings); !written)
        return base::unexpected(EngineError::message(written.error()));
    return {};
}

CommandResult run_self_test(Session&, const fs::path& dir, const std::string& id, std::string_view name) {
    const auto installed = models::faces::installed_models(dir);
    const auto it = std::find_if(installed.begin(), installed.end(),
                                 [&](const models::faces::InstalledModel& m) { return m.manifest.id == id; });
    if (it == installed.end()) return base::unexpected(bad(name, "that model is not installed"));
    // Refused before anything is loaded, and no result is stored for the detector.
    if (it->manifest.role != vm::faces::Role::Embedder)
        return base::unexpected(bad(name, "only recognition models have a self-test"));
    // The model's folder is named after its id and also holds the record that the outcome is added
    // to. A failed test is still a reply; only a result that cannot be written makes the command
    // fail.
    const auto outcome = models::faces::self_test(dir / id / kModelFile, it->manifest);
    if (auto kept = models::keep_self_test(models::kFaces, dir / id, it->install_record, outcome); !kept)
        return base::unexpected(EngineError::message(kept.error()));
    return models::self_test_reply(id, outcome);
}

// Reads the catalogue held in the session, so a caller that needs the current file calls
// refresh_catalog first, as download does.
std::optional<known::Download> download_source(Session& s, std::string_view id) {
    if (auto record = known::download(id)) return record;
    if (const auto* entry = catalog_entry(s, id)) return entry->download();
    return std::nullopt;
}

constexpr model_downloads::Names kDownloadNames{"faces.models.download", "faces.models.downloadCancel",
                                                "faces.models.list"};

CommandResult download(Session& s, const json::Value& p) {
    auto& st = faces::state(s);
    return model_downloads::start(
        kDownloadNames, p, st.downloads, st.models_dir, kNowhere,
        [&](const std::string& id) {
            // The catalogue is read again when the id is looked up, so the address and the
            // expected file come from its present contents and not from an earlier listing.
            refresh_catalog(s);
            return download_source(s, id);
        },
        [](const known::Download& record) { return record.host(); },
        [](const fs::path& dir, const std::string& id) {
            return models::faces::installed_manifest(dir, id).has_value();
        });
}

json::Value download_row(Session& s, const std::string& id, const models::faces::State& state) {
    // The host is looked up again for each row and becomes null if the catalogue has since dropped
    // the model; the download's state is shown either way.
    const auto source = download_source(s, id);
    return model_downloads::row(id, source ? std::optional<std::string>(source->host()) : std::nullopt,
                                state);
}

json::Value listing_of_downloads(Session& s) {
    return model_downloads::listing(faces::state(s).downloads, [&](const std::string& id, const auto& state) {
        return download_row(s, id, state);
    });
}

CommandResult downloads(Session& s, const json::Value&) {
    // Finishing comes first, so that the rows already show the outcome of downloads that had
    // arrived. Whether this waits for the worker depends on wait_for_installs.
    finish_downloads(s);
    return listing_of_downloads(s);
}

CommandResult download_cancel(Session& s, const json::Value& p) {
    return model_downloads::cancel(kDownloadNames, faces::state(s).downloads, p);
}

// The install command after its path: the file's inspection, then its installation, where the licence's
// acceptance is checked once the file is known to be a model.
CommandResult install(Session& s, const model_commands::InstallParams& params, const json::Value&) {
    // Runs entirely on the calling thread, and the file stays where the user has it. The
    // acceptance goes through install_file to place_file, so a file that is no model is reported
    // before a missing acceptance.
    refresh_catalog(s);
    auto inspection = inspect_file(params.path, kInstallCommand, std::nullopt,
                                   catalog_manifests(faces::state(s).catalog.entries));
    if (!inspection) return base::unexpected(inspection.error());
    return install_file(s, kInstallCommand, params.path, *inspection, params.acknowledged, params.activate,
                        false);
}

// The face entries for the shared model-command code. There is no `taken` entry, so a changed
// choice triggers no extra step from this table, and refreshing means reading the catalogue again.
// The deferred forms are install_later for installing and installing_downloads for the downloads.
const model_commands::KindCommands kCommands{
    .kind = models::kFaces,
    .choice_key = "embedder",
    .not_chosen = "that recognition model is not installed",
    .texts =
        {
            .list = {.name = "faces.models.list",
                     .title = "Face Models",
                     .params = "{} → {dir, enabled, embedder, runtime, models: [{id, name, role, "
                               "licence{name, commercial, url, notice}, provenance, source, sizeBytes, "
                               "known, installed, selected}]}"},
            .inspect = {.name = "faces.models.inspect",
                        .title = "Inspect Face Model File",
                        .params = "{path} → what a .onnx file is: {kind: known | draft | unsupported, model, "
                                  "assumptions, reason, alreadyInstalled}; installs nothing",
                        .defer = {.kind = Defer::Kind::face_model_inspection}},
            .install = {.name = kInstallCommand,
                        .title = "Install Face Model",
                        .params =
                            "{path, acknowledged: true, activate?: true} → {installed, active: {embedder, "
                            "enabled}} — copy a .onnx face recognition model into the models folder. "
                            "`acknowledged` must be true: the user has been shown its licence (see inspect) "
                            "and accepted it. Unless `activate` is false the model becomes the one in use "
                            "and recognition is switched on; an earlier model stays installed",
                        .defer = {.kind = Defer::Kind::model_install, .install = &install_later}},
            .download = {.name = kDownloadNames.download,
                         .title = "Download Face Model",
                         .params = "{id, acknowledged: true} → {started, from} — fetch a recognition model "
                                   "Kestrane Ruzidav has a pinned address for (see `downloadHost` in the "
                                   "list), in the background over https (velmora-fetch). `acknowledged` must "
                                   "be true: the user has been shown the model's terms and accepted them. It "
                                   "is checked against its size and SHA-256, then installed, chosen and "
                                   "switched on by itself; `faces.models.downloads` shows how far it is"},
            .downloads =
                {.name = "faces.models.downloads",
                 .title = "Face Model Downloads",
                 .params = "{} → {running, downloads: [{id, state: running | done | installed | failed | "
                           "cancelled, bytes, total, error, from}]} — also installs any download that has "
                           "arrived; `installed` stays listed until `faces.models.downloadCancel` clears it",
                 .defer = waits_while(&installing_downloads, true)},
            .download_cancel =
                {.name = kDownloadNames.cancel,
                 .title = "Cancel Face Model Download",
                 .params =
                     "{id} → {discarded} — stop a download, or delete a finished one that was not installed"},
            .test =
                {.name = "faces.models.test",
                 .title = "Test Face Model",
                 .params =
                     "{id} → {ok, result: {loadMs, embedMs, dimension, checks}} — load an installed "
                     "recognition model and check it gives sensible faces; needs the recognition runtime"},
            .remove = {.name = "faces.models.remove",
                       .title = "Remove Face Model",
                       .params = "{id} — delete an installed model"},
            .select = {.name = "faces.models.select",
                       .title = "Choose Face Recognition Model",
                       .params = "{id: installed recogniser | null}"},
        },
    .models_dir = &models_dir_of,
    .valid_id = &mf::valid_id,
    .choosable = &choosable,
    .choosable_ids = &choosable_ids,
    .choice = &choice,
    .set_choice = &set_choice,
    .taken = nullptr,
    .refresh = &refresh_catalog,
    .listing = &listing,
    .inspected = &inspected,
    .install = &install,
    .self_test = &run_self_test,
    .download = &download,
    .downloads = &downloads,
    .download_cancel = &download_cancel,
};

}  // namespace

base::expected<base::Receiver<faces::InstallAnswer>, EngineError> install_later(Session& s,
                                                                                const json::Value& p) {
    auto params = model_commands::install_params(kInstallCommand, p);
    if (!params) return base::unexpected(params.error());
    auto& st = faces::state(s);
    // One slot holds the pending installation, so a second request is refused and cannot replace
    // the first, whose answer would otherwise be lost.
    if (st.pending_install)
        return base::unexpected(bad(kInstallCommand, "another face model is being installed"));
    // Done here and not on the worker, because it changes the session. The worker below receives
    // its own copies of the folder, the time, the parameters and the manifests.
    refresh_catalog(s);
    auto [delivery_sender, delivery_receiver] = base::channel<faces::InstallDelivery>();
    auto started = start_install_thread(
        [dir = st.models_dir, accepted_at = s.now(), params = *params,
         catalogued = catalog_manifests(st.catalog.entries)]() -> faces::InstallDelivery {
            auto inspection = inspect_file(params.path, kInstallCommand, std::nullopt, catalogued);
            if (!inspection) return std::move(inspection.error());
            // Tested after the inspection, so an unusable file is reported ahead of a missing
            // folder. The folder is the one known when the installation began.
            if (!dir) return bad(kInstallCommand, std::string(kNowhere));
            // The acceptance is passed on at this point, after the file has been recognised. The
            // false leaves the user's file in place.
            auto placed = place_file(*dir, accepted_at, kInstallCommand, params.path, *inspection,
                                     params.acknowledged, false);
            if (!placed) return std::move(placed.error());
            // The settings are written here too (with their sync to the disk), so that the frame that
            // finishes the installation finds the model already in use and writes nothing.
            if (params.activate && placed->manifest.role == vm::faces::Role::Embedder)
                if (auto used = use_model(*dir, placed->manifest.id); !used) return std::move(used.error());
            return std::move(*placed);
        },
        std::move(delivery_sender));
    if (!started)
        return base::unexpected(
            bad(kInstallCommand, fmt::format("could not start installation: {}", started.error())));
    // Two channels are in use: the worker delivers the placed model on the first, and
    // collect_install sends the finished answer on the second once the session has been updated.
    auto [answer_sender, answer_receiver] = base::channel<faces::InstallAnswer>();
    // The slot is filled only after the thread has started, so a failed start leaves the way free
    // for another attempt.
    st.pending_install = faces::PendingInstall{std::move(delivery_receiver), params->path, params->activate,
                                               std::move(answer_sender)};
    return std::move(answer_receiver);
}

base::expected<base::Receiver<Expected<Inspection>>, EngineError> inspect_later(Session& s,
                                                                                const std::string& path,
                                                                                std::function<void()> woken) {
    // The size is checked before a thread is started, so a file refused for it is answered at once
    // and `woken` is not called.
    if (auto size = checked_size(path, kInspectCommand); !size) return base::unexpected(size.error());
    refresh_catalog(s);
    auto [sender, receiver] = base::channel<Expected<Inspection>>();
    auto started = base::spawn_guarded_detached(
        kInspectThreadName, kThreadStack,
        [path, catalogued = catalog_manifests(faces::state(s).catalog.entries), sender = sender, woken] {
            (void)sender.send(inspect_file(path, kInspectCommand, std::nullopt, catalogued));
            // Called after the send, so that whoever is woken finds the result waiting. The fault
            // callback keeps the same order, and an empty function is skipped in both.
            if (woken) woken();
        },
        [sender = sender, woken](std::string message) {
            (void)sender.send(
                Expected<Inspection>(base::unexpected(EngineError::message(std::move(message)))));
            if (woken) woken();
        });
    if (!started)
        return base::unexpected(
            bad(kInspectCommand, fmt::format("could not start the inspection: {}", started.error())));
    return std::move(receiver);
}

// Returns true once an installation has ended, well or badly, and false when there is none or it
// is still running. It does not block.
bool collect_install(Session& s) {
    auto& st = faces::state(s);
    if (!st.pending_install) return false;
    auto received = st.pending_install->receiver.try_recv();
    // An empty channel means that the worker is still busy. Any other receive error means that no
    // delivery will come, and it falls through to the stopped-worker answer.
    if (!received && received.error() == base::RecvError::empty) return false;
    // The slot is emptied before the result is handled, so a failure in finish_install cannot
    // leave the session busy for good.
    faces::PendingInstall pending = std::move(*st.pending_install);
    st.pending_install.reset();
    CommandResult answer = base::unexpected(EngineError::message(std::string(kWorkerStopped)));
    if (received) {
        // A delivery holds either a placed model or an error. Only a placed model reaches
        // finish_install, which updates the session and builds the answer's row.
        if (const auto* placed = std::get_if<models::faces::PlacedModel>(&*received))
            answer = finish_install(s, pending.source, *placed, pending.activate);
        else
            answer = base::unexpected(std::get<EngineError>(std::move(*received)));
    }
    (void)pending.answer.send(answer ? faces::InstallAnswer(std::move(*answer))
                                     : faces::InstallAnswer(base::unexpected(answer.error().to_string())));
    // True even when the answer was an error: it reports that the installation is over, not that
    // it succeeded.
    return true;
}

namespace {

constexpr std::string_view kDownloadCommand = "faces.models.download";

// Records how the installation of an arrived download ended; a file that could not be installed is
// deleted.
void record_download(Session& s, const std::string& id, const fs::path& path,
                     const CommandResult& installed) {
    auto& st = faces::state(s);
    // On success the arrived file is not touched here, since finish_install has already dealt with
    // it.
    if (installed) {
        st.downloads.set_outcome(id, models::faces::Installed{});
        return;
    }
    // The failed file is deleted whatever the reason, and trouble with the deletion is ignored so
    // that the failure itself is still recorded.
    std::error_code ignored;
    fs::remove(path, ignored);
    const EngineError& error = installed.error();
    // An invalid-parameters error is shown by its detail alone, so the user does not read the
    // command's wording around it; other errors keep their full text.
    st.downloads.set_outcome(
        id, models::faces::Failed{error.kind() == EngineError::Kind::InvalidParams ? error.detail()
                                                                                   : error.to_string()});
}

// Finishes the download's installation once its thread has delivered (at once with `wait`); false while it
// runs.
bool collect_download(Session& s, bool wait) {
    // The slot must hold an installation, as it is used without a test; both callers check it
    // first.
    auto& st = faces::state(s);
    // recv blocks until the worker delivers or its channel closes, while try_recv returns at once.
    // The early return below is the still-running case of the second form.
    auto received = wait ? st.download_install->receiver.recv() : st.download_install->receiver.try_recv();
    if (!received && received.error() == base::RecvError::empty) return false;
    auto pending = std::move(*st.download_install);
    // Emptied before the outcome is recorded, so the next arrived download can start as soon as
    // this returns.
    st.download_install.reset();
    CommandResult installed = base::unexpected(EngineError::message(std::string(kWorkerStopped)));
    if (received) {
        if (const auto* placed = std::get_if<models::faces::PlacedModel>(&*received))
            installed = finish_install(s, pending.path, *placed, true);
        else
            installed = base::unexpected(std::get<EngineError>(std::move(*received)));
    }
    record_download(s, pending.id, pending.path, installed);
    return true;
}

// Starts the installation of the first arrived download on the installation thread: its inspection (with
// the digest the download checked), the move into its folder, the self-test and the choice of the model;
// false when none has arrived.
bool start_download(Session& s) {
    auto& st = faces::state(s);
    // Called on every frame: the catalogue's manifests are only made when a file has arrived.
    const auto finished = st.downloads.finished();
    if (finished.empty()) return false;
    const auto& arrived = finished.front();
    auto [sender, receiver] = base::channel<faces::InstallDelivery>();
    auto started = start_install_thread(
        [dir = st.models_dir, accepted_at = s.now(), path = arrived.path, sha256 = arrived.sha256,
         manifests = catalog_manifests(st.catalog.entries)]() -> faces::InstallDelivery {
            auto inspection = inspect_file(path.string(), kDownloadCommand, sha256, manifests);
            if (!inspection) return std::move(inspection.error());
            if (!dir) return bad(kDownloadCommand, std::string(kNowhere));
            // The first true passes on the licence's acceptance, which the download command asks
            // for before fetching. The second allows the file to be moved out of the downloads
            // folder, since it is not the user's own copy.
            auto placed = place_file(*dir, accepted_at, kDownloadCommand, path, *inspection, true, true);
            if (!placed) return std::move(placed.error());
            // Chosen on the worker for the same reason as in install_later: finish_install then
            // finds the settings already right and writes nothing.
            if (placed->manifest.role == vm::faces::Role::Embedder)
                if (auto used = use_model(*dir, placed->manifest.id); !used) return std::move(used.error());
            return std::move(*placed);
        },
        std::move(sender));
    if (!started) {
        // A thread that cannot start is a failed download: the reason is recorded and the file
        // removed, so the same file is not tried again and again.
        record_download(s, arrived.id, arrived.path,
                        base::unexpected(EngineError::message(
                            fmt::format("could not start installation: {}", started.error()))));
        // True with the slot still empty: an arrived download was dealt with but nothing is
        // running. Callers that need to know whether a worker is busy must look at the slot as
        // well.
        return true;
    }
    st.download_install = faces::FacesState::DownloadInstall{arrived.id, arrived.path, std::move(receiver)};
    return true;
}

}  // namespace

void finish_downloads(Session& s) {
    auto& st = faces::state(s);
    // With waiting off, one round of installing_downloads is made and the rest is left for later
    // calls.
    if (!st.wait_for_installs) {
        (void)installing_downloads(s);
        return;
    }
    (void)collect_install(s);
    // Installs the arrived downloads one after another. With A and B waiting it starts A, collects
    // A, starts B, collects B, and ends when start_download finds nothing more. The inner test
    // skips the collection after a failed start, where there is no worker to wait for.
    while (st.download_install || start_download(s))
        if (st.download_install) (void)collect_download(s, true);
}

void install_without_waiting(Session& s) {
    // From here on finish_downloads, and with it the downloads command, no longer blocks in this
    // session.
    faces::state(s).wait_for_installs = false;
}

json::Value downloads_now(Session& s) {
    (void)installing_downloads(s);
    // Answers with the same listing as the downloads command but never waits, whatever
    // wait_for_installs says.
    return listing_of_downloads(s);
}

std::vector<DownloadStage> download_stages_now(Session& s, std::span<const std::string> ids) {
    (void)installing_downloads(s);
    // Advances the installations first, so a stage reflects a worker that has just finished.
    return model_downloads::stages(faces::state(s).downloads, ids);
}

// Runs under the cancel command's name but with its own body, which discards the entry directly
// and needs no parameters. The command's result is dropped, so the caller does not learn whether
// there was anything to discard.
void clear_download(Session& s, const std::string& id) {
    (void)s.run_command(kDownloadNames.cancel, std::nullopt, [&id](Session& in) -> CommandResult {
        json::Value out = json::Value::object();
        out.set("discarded", faces::state(in).downloads.discard(id));
        return out;
    });
}

// One step that does not wait on a worker, suitable for calling on each frame: it collects a
// finished installation, then a finished download, then starts the next. It returns true while a
// download is being installed; an installation the user asked for does not count.
bool installing_downloads(Session& s) {
    (void)collect_install(s);
    auto& st = faces::state(s);
    // A download that is still being installed ends the step here, so a second one is not started
    // beside it and the slot is not overwritten.
    if (st.download_install && !collect_download(s, false)) return true;
    // Both tests are needed, because start_download also returns true when the thread could not
    // start; nothing is running then and a waiting caller must not go on waiting.
    return start_download(s) && st.download_install.has_value();
}

CommandResult enable_recognition(Session& s, const Recognition& call) {
    json::Value form = json::Value::object();
    // The key is left out when no value is given, so the form carries the same request to toggle
    // that the JSON command would. Both ways end in enabled.
    if (call.enabled) form.set("enabled", *call.enabled);
    return run_typed(s, kEnableName, std::move(form),
                     [&call](Session& session) { return enabled(session, call); });
}

std::vector<CommandSpec> specs() {
    std::vector<CommandSpec> out = model_commands::specs<kCommands>();
    // The recognition switch has no counterpart in the model-command family, so its row is added
    // by hand after the generated ones.
    out.push_back({.name = kEnableName,
                   .title = "Face Recognition On/Off",
                   .params = "{enabled?: bool} (toggles when omitted)",
                   .available = &always,
                   .run = &enable,
                   .journal = false});
    return out;
}

}  // namespace vm::engine::cmd::face_models
