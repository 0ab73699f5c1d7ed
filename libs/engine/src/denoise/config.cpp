#include <fmt/format.h>

#include <algorithm>
#include <catalog/safe_file.hpp>
#include <cstdlib>
#include <denoise_core/manifest.hpp>
#include <engine/denoise/config.hpp>
#include <json/schema.hpp>
#include <models/folder.hpp>
#include <models/installed.hpp>
#include <models/settings.hpp>
#include <system_error>

namespace vm::engine::config {

constexpr auto json_schema(std::type_identity<Settings>) {
    using namespace vm::json;
    return record<Settings>("Settings", field<&Settings::model>("model"),
                            field<&Settings::auto_queue>("auto"), field<&Settings::cache_gb>("cacheGb"),
                            field<&Settings::threads>("threads"), field<&Settings::run_on>("runOn"),
                            field<&Settings::gpu>("gpu"));
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFolder = "Orvane Kestrane Ruzidav";

std::optional<fs::path> env_path(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return fs::path(v);
}

}  // namespace

std::optional<fs::path> config_dir() {
    if (auto data = env_path("XDG_DATA_HOME"); data && data->is_absolute()) return *data / kAppFolder;
    auto home = env_path("HOME");
    if (!home) return std::nullopt;
    return *home / ".local" / "share" / kAppFolder;
}

std::optional<fs::path> default_denoise_models_dir() {
    return models::models_folder(models::kDenoise, config_dir());
}

std::optional<fs::path> default_face_models_dir() {
    return models::models_folder(models::kFaces, config_dir());
}

base::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
    if (auto written = catalog::safe_file::write_atomic(path, bytes); !written)
        return base::unexpected(
            fmt::format("could not write {}: {}", path.string(), written.error().message));
    return {};
}

base::expected<void, std::string> write_settings_file(const models::Kind& kind, const fs::path& dir,
                                                      std::string_view text) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return base::unexpected(
            fmt::format("could not create the {} folder: {}", kind.models_label, ec.message()));
    return write_atomic(dir / kind.settings_file, text);
}

base::expected<void, std::string> keep_self_test(const models::Kind& kind, const fs::path& folder,
                                                 const json::Value& record,
                                                 const models::SelfTestOutcome& outcome) {
    if (!record.is_object()) return {};
    return write_atomic(folder / kind.record_file,
                        json::to_pretty_string(models::with_self_test(record, outcome)));
}

RunOn run_on(const Settings& settings) {
    if (settings.run_on) {
        if (*settings.run_on == "auto") return RunOn::Auto;
        if (*settings.run_on == "gpu") return RunOn::Gpu;
        if (*settings.run_on == "cpu") return RunOn::Cpu;
    }
    return settings.gpu == false ? RunOn::Cpu : RunOn::Auto;
}

std::string_view run_on_word(RunOn run_on) {
    switch (run_on) {
        case RunOn::Gpu:
            return "gpu";
        case RunOn::Cpu:
            return "cpu";
        case RunOn::Auto:
            break;
    }
    return "auto";
}

Settings read_settings(const fs::path& models_dir) {
    // One object: the record reader's array form is not a settings file.
    const auto text = models::settings_text(models::kDenoise, models_dir);
    if (!text) return {};
    auto parsed = json::from_text<Settings>(*text);
    if (!parsed) return {};
    return *parsed;
}

std::string settings_text(const Settings& settings) {
    return json::to_indented(settings);
}

base::expected<void, std::string> write_settings(const fs::path& models_dir, const Settings& settings) {
    return write_settings_file(models::kDenoise, models_dir, settings_text(settings));
}

std::vector<Installed> installed_models(const fs::path& models_dir) {
    std::vector<Installed> out;
    for (auto& found :
         models::model_folders(models::kDenoise, models_dir, &denoise_core::licence::valid_id)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(found.manifest.data());
        auto manifest = denoise_core::manifest::parse({data, found.manifest.size()});
        if (!manifest || manifest->id != found.id) continue;
        out.push_back({std::move(*manifest), found.folder / kModelFile, std::move(found.record)});
    }
    return out;
}

std::optional<Installed> find_installed(const fs::path& models_dir, std::string_view id) {
    for (auto& model : installed_models(models_dir)) {
        if (model.manifest.id == id) return std::move(model);
    }
    return std::nullopt;
}

void forget_gpu_set_ups(const fs::path& models_dir) {
    for (const auto& model : installed_models(models_dir)) {
        std::error_code ignored;
        fs::remove(model.model_file.parent_path() / kGpuMarkerFile, ignored);
    }
}

}  // namespace vm::engine::config
