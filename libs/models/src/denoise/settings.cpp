/*
 * Reads and writes the denoise settings as JSON, and maps the words for where a model runs to
 * `RunOn` and back. A settings file that is missing or does not parse gives default settings, not
 * an error.
 */
#include <json/schema.hpp>
#include <models/denoise/settings.hpp>
#include <models/kind.hpp>
#include <models/settings.hpp>

namespace vm::models::denoise {

// The strings are the keys in the file and can differ from the members, as with `auto_queue` and
// "auto"; a changed key no longer matches files already written.
constexpr auto json_schema(std::type_identity<Settings>) {
    using namespace vm::json;
    return record<Settings>("Settings", field<&Settings::model>("model"),
                            field<&Settings::auto_queue>("auto"), field<&Settings::cache_gb>("cacheGb"),
                            field<&Settings::threads>("threads"), field<&Settings::run_on>("runOn"),
                            field<&Settings::gpu>("gpu"));
}

namespace fs = std::filesystem;

// A recognised `run_on` word wins over `gpu`. Another word is ignored, so "x" with `gpu` false
// gives Cpu, and with `gpu` true gives Auto.
RunOn run_on(const Settings& settings) {
    if (settings.run_on) {
        if (*settings.run_on == "auto") return RunOn::Auto;
        if (*settings.run_on == "gpu") return RunOn::Gpu;
        if (*settings.run_on == "cpu") return RunOn::Cpu;
    }
    return settings.gpu == false ? RunOn::Cpu : RunOn::Auto;
}

std::string_view run_on_word(RunOn run_on) {
    // Without a default label, compilers can warn when a new enumerator is not handled.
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
    const auto text = models::settings_text(kDenoise, models_dir);
    if (!text) return {};
    auto parsed = json::from_text<Settings>(*text);
    if (!parsed) return {};
    return *parsed;
}

std::string settings_text(const Settings& settings) {
    return json::to_indented(settings);
}

base::expected<void, std::string> write_settings(const fs::path& models_dir, const Settings& settings) {
    return write_settings_file(kDenoise, models_dir, settings_text(settings));
}

}  // namespace vm::models::denoise
