// The denoise model commands: the denoise row of the model-command family (its folder, its choice, its
// listing, its inspection and its texts) and the row of one installed denoise model.

#include <algorithm>
#include <base/utf8.hpp>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <engine/commands/denoise/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <models/denoise/installed.hpp>
#include <models/denoise/settings.hpp>
#include <models/self_test.hpp>

#include "denoise/cache.hpp"
#include "denoise/session_state.hpp"
#include "denoise_handlers.hpp"
#include "family.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace fs = std::filesystem;

namespace {

// Takes a changed choice of model at once.
void take_change(Session& s) {
    // The same steps activate_install takes after writing its settings: forget the last refresh,
    // ask for a new scan of the folder, then force the refresh.
    auto& st = state::state(s);
    st.last_refresh.reset();
    st.rescan = true;
    state::refresh_active(s, true);
}

// Gives a reference into the session's state, empty when there is no models folder. The callers
// see the current value and must not keep the reference beyond the session.
const std::optional<fs::path>& models_dir_of(Session& s) {
    return state::state(s).models_dir;
}

// Being installed is the whole condition here, since denoise models have no roles to tell apart.
// It has to agree with choosable_ids, which lists the same models.
bool choosable(const fs::path& dir, const std::string& id) {
    return models::denoise::find_installed(dir, id).has_value();
}

std::vector<std::string> choosable_ids(const fs::path& dir) {
    std::vector<std::string> ids;
    for (const auto& model : models::denoise::installed_models(dir)) ids.push_back(model.manifest.id);
    return ids;
}

std::optional<std::string> choice(const fs::path& dir) {
    return models::denoise::read_settings(dir).model;
}

Expected<void> set_choice(const fs::path& dir, std::optional<std::string> id) {
    // The settings are read in full and written back with one field changed, so the cache size,
    // threads, queue switch and device survive a new choice. An empty id clears the choice, which
    // switches denoise off.
    models::denoise::Settings settings = models::denoise::read_settings(dir);
    settings.model = std::move(id);
    if (auto written = models::denoise::write_settings(dir, settings); !written)
        return base::unexpected(EngineError::message(written.error()));
    return {};
}

// Loads a fresh copy of the network through the session's loader and tests it on the device from
// the settings; the active model's own network is left alone.
CommandResult run_self_test(Session& s, const fs::path& dir, const std::string& id, std::string_view name) {
    auto& st = state::state(s);
    auto installed = models::denoise::find_installed(dir, id);
    if (!installed) return base::unexpected(bad(name, "that model is not installed"));
    const auto run_on = models::denoise::run_on(st.settings);
    // The empty error is only a starting value, as both branches below replace it.
    base::expected<json::Value, std::string> outcome = base::unexpected(std::string());
    // A network that does not load counts as a test result and not as a failed command: its
    // message becomes the outcome, which is stored and answered like that of a failed test.
    if (auto model = (*st.loader)(installed->model_file, installed->manifest))
        outcome = (*model)->self_test(run_on);
    else
        outcome = base::unexpected(std::move(model).error());
    // The outcome is kept in the model's own folder before the reply is made. If it cannot be
    // written the command fails with that error, even when the test itself passed.
    if (auto kept = models::keep_self_test(models::kDenoise, installed->model_file.parent_path(),
                                           installed->install_record, outcome);
        !kept)
        return base::unexpected(EngineError::message(kept.error()));
    return models::self_test_reply(id, outcome);
}

void refresh(Session& s) {
    // Unlike take_change, this leaves last_refresh and rescan as they are.
    state::refresh_active(s, true);
}

// The installed models that no known-model row names, and the settings of the models folder.
model_commands::Listing listing(Session& s, const std::optional<fs::path>& dir) {
    // Without a models folder the default settings are used, so the listing still carries its
    // fields and just has no models.
    const models::denoise::Settings settings =
        dir ? models::denoise::read_settings(*dir) : models::denoise::Settings{};
    model_commands::Listing out;
    out.choice = settings.model;
    if (dir) {
        for (const auto& model : models::denoise::installed_models(*dir)) {
            // Since known ids are skipped here, the rows added below all come out with known
            // false.
            if (denoise_core::known::find(model.manifest.id) != nullptr) continue;
            out.models.push_back(
                row(model.manifest, std::nullopt, settings.model == model.manifest.id, model.install_record));
        }
    }
    const auto products = state::products_dir(s);
    out.fields.set("productsDir", products ? json::Value(products->string()) : json::Value());
    // Unset settings are shown as the values that apply: the queue is on and the cache has its
    // default size. A stored size outside the limits is shown as the nearest limit, while the
    // settings file keeps its own number. Threads has no default to show and stays null.
    out.fields.set("auto", settings.auto_queue.value_or(true));
    out.fields.set("cacheGb", std::clamp(settings.cache_gb.value_or(state::kDefaultCacheGb),
                                         state::kMinCacheGb, state::kMaxCacheGb));
    out.fields.set("threads", settings.threads ? json::Value(*settings.threads) : json::Value());
    out.fields.set("runOn", models::denoise::run_on_word(models::denoise::run_on(settings)));
    return out;
}

// An .onnx file read through the manifest beside it; the file itself is never read.
Expected<model_commands::Inspected> inspected(Session& s, const std::string& given, std::string_view name) {
    const fs::path path(given);
    // The extension is tested before any reading, so another kind of file is refused without
    // looking for a manifest beside it.
    if (!models::denoise::has_onnx_extension(path))
        return base::unexpected(bad(name, "choose an .onnx file with denoise-model.json beside it"));
    // The read stops at the manifest cap, so a huge file of that name is not taken into memory. A
    // missing and an oversized manifest share one message, with the reader's own reason in
    // brackets.
    const auto text =
        read_capped(path.parent_path() / models::kDenoise.manifest_file, models::kDenoise.manifest_cap);
    if (!text)
        return base::unexpected(bad(
            name,
            fmt::format("denoise-model.json is missing or too large beside `{}` ({})", given, text.error())));
    // The parser gets a view of the bytes in `text` and no copy, so `text` has to outlive the
    // call.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    auto manifest = denoise_core::manifest::parse({bytes, text->size()});
    if (!manifest) return base::unexpected(bad(name, manifest.error().text()));
    const auto& dir = state::state(s).models_dir;
    // The folder is needed only for the installed test below, so a faulty manifest is reported
    // before a missing folder.
    if (!dir) return base::unexpected(bad(name, std::string(kNowhere)));
    model_commands::Inspected out;
    out.kind = "model";
    out.fields.set("domain", "denoise");
    const std::string file_name = path.filename().string();
    // A file name on disk need not be valid UTF-8 but JSON text must be, hence the lossy
    // conversion.
    out.file_name = file_name.empty() ? json::Value() : json::Value(base::utf8_lossy(file_name));
    out.model = denoise_core::manifest_value(*manifest);
    std::error_code ec;
    // The error-code form does not throw: when the .onnx is absent or its size cannot be had, the
    // size is null and the manifest's terms are still shown.
    const auto size = fs::file_size(path, ec);
    out.size_bytes = ec ? json::Value() : json::Value(size);
    // Looks for the model file in the folder named by the manifest's id. The id alone decides, so
    // another version under the same id also counts as installed.
    out.already_installed = fs::is_regular_file(*dir / manifest->id / models::kDenoise.model_file, ec);
    return out;
}

// The denoise entries that the shared model-command code calls through these pointers. The object
// is a template argument of specs, so it must stay at namespace scope with static storage. A new
// choice goes to take_change, which forces a new scan, while an ordinary refresh goes to the
// lighter refresh.
const model_commands::KindCommands kCommands{
    .kind = models::kDenoise,
    .choice_key = "model",
    .not_chosen = "that denoise model is not installed",
    .texts =
        {
            .list = {.name = "denoise.models.list",
                     .title = "Denoise Models",
                     .params =
                         "{} → {dir, productsDir, model, runtime, auto, cacheGb, threads, runOn, models: "
                         "[{id, name, version, licence{name, commercial, url, notice}, provenance, source, "
                         "sizeBytes, sha256, tile, known, downloadHost, installed, selected, accepted}]}"},
            .inspect = {.name = "denoise.models.inspect",
                        .title = "Inspect Denoise Model",
                        .params = "{path} → model terms from an adjacent manifest; never executes the file"},
            .install =
                {.name = "denoise.models.install",
                 .title = "Install Denoise Model",
                 .params =
                     "{path, acknowledged: true, activate?: true, background?: false} → {installed, model} "
                     "or {started} — install a denoise model from a file: an .onnx with a denoise-model.json "
                     "beside it, or an archive Kestrane Ruzidav knows (the darktable `.dtmodel`). "
                     "`acknowledged` must be true: the user has been shown the model's licence and accepted "
                     "it. Unless `activate` is false it becomes the model in use",
                 .defer = {.kind = Defer::Kind::model_install,
                           .install = &install_later,
                           .background_at_once = true}},
            .download =
                {.name = "denoise.models.download",
                 .title = "Download Denoise Model",
                 .params = "{id, acknowledged: true} → {started, from} — fetch a model Kestrane Ruzidav has "
                           "a pinned address for (see `downloadHost` in the list) in the background over "
                           "HTTPS with velmora-fetch. `acknowledged` must be true: the user has been shown "
                           "the model's terms and accepted them. It is checked against its size and SHA-256, "
                           "installed and chosen by itself; `denoise.models.downloads` shows how far it is"},
            .downloads =
                {.name = "denoise.models.downloads",
                 .title = "Denoise Model Downloads",
                 .params =
                     "{} → {running, downloads: [{id, state: running | done | installed | failed | "
                     "cancelled, bytes, total, error, from}]} — also installs any download that has arrived"},
            .download_cancel =
                {.name = "denoise.models.downloadCancel",
                 .title = "Cancel Denoise Model Download",
                 .params =
                     "{id} → {discarded} — stop a download, or delete a finished one that was not installed"},
            .test = {.name = "denoise.models.test",
                     .title = "Test Denoise Model",
                     .params = "{id} → {ok, result} — load an installed model and check it gives sensible "
                               "pictures; needs the denoise runtime"},
            .remove = {.name = "denoise.models.remove",
                       .title = "Remove Denoise Model",
                       .params = "{id} → {removed, model} — delete an installed model (its cached pictures "
                                 "stay until they are evicted)"},
            .select = {.name = "denoise.models.select",
                       .title = "Choose Denoise Model",
                       .params = "{id: installed model | null} → {model} — null switches denoise off"},
        },
    .models_dir = &models_dir_of,
    .valid_id = &denoise_core::licence::valid_id,
    .choosable = &choosable,
    .choosable_ids = &choosable_ids,
    .choice = &choice,
    .set_choice = &set_choice,
    .taken = &take_change,
    .refresh = &refresh,
    .listing = &listing,
    .inspected = &inspected,
    .install = &install,
    .self_test = &run_self_test,
    .download = &download,
    .downloads = &downloads,
    .download_cancel = &download_cancel,
};

}  // namespace

// Describes a model that is on disk, so installed is fixed as true. The caller supplies what the
// manifest cannot tell: the host it came from, whether it is chosen, and the record of its
// installation.
json::Value row(const denoise_core::DenoiserManifest& manifest, std::optional<std::string> download_host,
                bool selected, const json::Value& install_record) {
    json::Value out = model_commands::value({
        .id = manifest.id,
        .name = manifest.name,
        .licence = denoise_core::licence_value(manifest.licence),
        .provenance = manifest.provenance,
        .source = manifest.source,
        .size_bytes = manifest.size_bytes,
        .sha256 = manifest.sha256,
        .known = denoise_core::known::find(manifest.id) != nullptr,
        .download_host = std::move(download_host),
        .installed = true,
        .selected = selected,
        .accepted = install_record,
    });
    // Tile and version are added afterwards because the face rows are built by the same
    // model_commands::value and do not carry them.
    out.set("tile", manifest.tile);
    out.set("version", manifest.version);
    return out;
}

std::vector<CommandSpec> model_specs() {
    return model_commands::specs<kCommands>();
}

}  // namespace vm::engine::cmd::denoise
