// The denoise model commands: list and inspect; select, remove and test through the model-command
// family, with the denoise row.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <engine/denoise/cache.hpp>
#include <engine/denoise/config.hpp>
#include <engine/denoise/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session.hpp>
#include <models/self_test.hpp>

#include "denoise_handlers.hpp"
#include "family.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace config = engine::config;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> text_of(const json::Value& p, std::string_view key) {
    return str_param(p, key);
}

// Takes a changed choice of model at once.
void take_change(Session& s) {
    auto& st = state::state(s);
    st.last_refresh.reset();
    st.rescan = true;
    state::refresh_active(s, true);
}

const std::optional<fs::path>& models_dir_of(Session& s) {
    return state::state(s).models_dir;
}

bool choosable(const fs::path& dir, const std::string& id) {
    return config::find_installed(dir, id).has_value();
}

std::vector<std::string> choosable_ids(const fs::path& dir) {
    std::vector<std::string> ids;
    for (const auto& model : config::installed_models(dir)) ids.push_back(model.manifest.id);
    return ids;
}

std::optional<std::string> choice(const fs::path& dir) {
    return config::read_settings(dir).model;
}

Expected<void> set_choice(const fs::path& dir, std::optional<std::string> id) {
    config::Settings settings = config::read_settings(dir);
    settings.model = std::move(id);
    if (auto written = config::write_settings(dir, settings); !written)
        return base::unexpected(EngineError::message(written.error()));
    return {};
}

CommandResult run_self_test(Session& s, const fs::path& dir, const std::string& id, std::string_view name) {
    auto& st = state::state(s);
    auto installed = config::find_installed(dir, id);
    if (!installed) return base::unexpected(bad(name, "that model is not installed"));
    const auto run_on = config::run_on(st.settings);
    base::expected<json::Value, std::string> outcome = base::unexpected(std::string());
    if (auto model = (*st.loader)(installed->model_file, installed->manifest))
        outcome = (*model)->self_test(run_on);
    else
        outcome = base::unexpected(std::move(model).error());
    if (auto kept = config::keep_self_test(models::kDenoise, installed->model_file.parent_path(),
                                           installed->install_record, outcome);
        !kept)
        return base::unexpected(EngineError::message(kept.error()));
    return models::self_test_reply(id, outcome);
}

const model_commands::KindCommands kCommands{
    .kind = models::kDenoise,
    .prefix = "denoise.models",
    .choice_key = "model",
    .not_chosen = "that denoise model is not installed",
    .models_dir = &models_dir_of,
    .valid_id = &denoise_core::licence::valid_id,
    .choosable = &choosable,
    .choosable_ids = &choosable_ids,
    .choice = &choice,
    .set_choice = &set_choice,
    .taken = &take_change,
    .self_test = &run_self_test,
};

}  // namespace

EngineError fail(std::string_view what, std::string_view error) {
    return EngineError::message(fmt::format("{}: {}", what, error));
}

json::Value row(const denoise_core::DenoiserManifest& manifest, std::optional<std::string> download_host,
                bool selected, const json::Value& install_record) {
    json::Value out = json::Value::object();
    out.set("id", manifest.id);
    out.set("name", manifest.name);
    out.set("version", manifest.version);
    out.set("licence", denoise_core::licence_value(manifest.licence));
    out.set("provenance", manifest.provenance);
    out.set("source", manifest.source ? json::Value(*manifest.source) : json::Value());
    out.set("sizeBytes", manifest.size_bytes ? json::Value(*manifest.size_bytes) : json::Value());
    out.set("sha256", manifest.sha256 ? json::Value(*manifest.sha256) : json::Value());
    out.set("tile", manifest.tile);
    out.set("known", denoise_core::known::find(manifest.id) != nullptr);
    out.set("downloadHost", download_host ? json::Value(std::move(*download_host)) : json::Value());
    out.set("installed", true);
    out.set("selected", selected);
    out.set("accepted", install_record);
    return out;
}

CommandResult list(Session& s, const json::Value&) {
    state::refresh_active(s, true);
    const auto& dir = state::state(s).models_dir;
    const config::Settings settings = dir ? config::read_settings(*dir) : config::Settings{};
    json::Value models = json::Value::array();
    if (dir) {
        for (const auto& model : config::installed_models(*dir)) {
            if (denoise_core::known::find(model.manifest.id) != nullptr) continue;
            models.push_back(
                row(model.manifest, std::nullopt, settings.model == model.manifest.id, model.install_record));
        }
    }
    json::Value out = json::Value::object();
    out.set("dir", dir ? json::Value(dir->string()) : json::Value());
    const auto products = state::products_dir(s);
    out.set("productsDir", products ? json::Value(products->string()) : json::Value());
    out.set("model", settings.model ? json::Value(*settings.model) : json::Value());
    out.set("runtime", true);
    out.set("auto", settings.auto_queue.value_or(true));
    out.set("cacheGb", std::clamp(settings.cache_gb.value_or(state::kDefaultCacheGb), state::kMinCacheGb,
                                  state::kMaxCacheGb));
    out.set("threads", settings.threads ? json::Value(*settings.threads) : json::Value());
    out.set("runOn", config::run_on_word(config::run_on(settings)));
    out.set("models", std::move(models));
    return out;
}

CommandResult inspect(Session& s, const json::Value& p) {
    constexpr std::string_view name = "denoise.models.inspect";
    const auto given = text_of(p, "path");
    if (!given) return base::unexpected(bad(name, "missing `path`"));
    const fs::path path(*given);
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".onnx")
        return base::unexpected(bad(name, "choose an .onnx file with denoise-model.json beside it"));
    const auto text = read_capped(path.parent_path() / config::kManifestFile, config::kManifestCap);
    if (!text) return base::unexpected(bad(name, "denoise-model.json is missing or too large"));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    auto manifest = denoise_core::manifest::parse({bytes, text->size()});
    if (!manifest) return base::unexpected(bad(name, manifest.error().text()));
    const auto& dir = state::state(s).models_dir;
    if (!dir) return base::unexpected(bad(name, std::string(kNowhere)));
    json::Value out = json::Value::object();
    out.set("kind", "model");
    out.set("domain", "denoise");
    out.set("path", *given);
    const std::string file_name = path.filename().string();
    out.set("fileName", file_name.empty() ? json::Value() : json::Value(base::utf8_lossy(file_name)));
    out.set("model", denoise_core::manifest_value(*manifest));
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    out.set("sizeBytes", ec ? json::Value() : json::Value(size));
    out.set("alreadyInstalled", fs::is_regular_file(*dir / manifest->id / config::kModelFile, ec));
    return out;
}

CommandResult select(Session& s, const json::Value& p) {
    return model_commands::select(kCommands, s, p);
}

CommandResult remove(Session& s, const json::Value& p) {
    return model_commands::remove(kCommands, s, p);
}

CommandResult test(Session& s, const json::Value& p) {
    return model_commands::test(kCommands, s, p);
}

}  // namespace vm::engine::cmd::denoise
