// Installing a denoise model from a file: identification, the copy into the model's folder, the checks,
// the records, and making the new model the one in use.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <denoise_core/archive.hpp>
#include <denoise_core/manifest.hpp>
#include <denoise_core/records_json.hpp>
#include <engine/commands/denoise.hpp>
#include <engine/denoise/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <models/counted_copy.hpp>
#include <models/denoise/settings.hpp>
#include <models/kind.hpp>
#include <models/write_file.hpp>

#include "denoise_handlers.hpp"

namespace vm::engine::cmd::denoise {

namespace state = engine::denoise;
namespace config = engine::config;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstall = "denoise.models.install";
constexpr std::uint64_t kMaxModelBytes = 2'147'483'648;
constexpr std::string_view kPartName = models::kDenoise.part_file;
// A plain installation reads every byte three times: the source hashed, copied, and the copy hashed.
constexpr std::uint64_t kPlainReads = 3;
constexpr std::string_view kLocalInstall = "local-install";
constexpr std::string_view kAlreadyInstalled =
    "that model is already installed; remove it before installing a replacement";
constexpr std::string_view kUnknownFile =
    "Velmora does not know this file. A denoise model is an .onnx file with a denoise-model.json beside it "
    "that says "
    "how to use it (see docs/denoise.md), or an archive Velmora can fetch itself (`denoise.models.download`)";

bool has_onnx_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".onnx";
}

// What the identification's last branch takes: an .onnx file with a readable denoise-model.json beside it.
bool has_description(const fs::path& path) {
    return has_onnx_extension(path) &&
           read_capped(path.parent_path() / models::kDenoise.manifest_file, models::kDenoise.manifest_cap);
}

// The licence's acceptance, refused before anything is read.
Expected<void> check_accepted(const model_commands::InstallParams& params) {
    if (!params.acknowledged)
        return base::unexpected(bad(kInstall, "the licence has not been accepted: show its terms first"));
    return {};
}

}  // namespace

InstallCleanup::~InstallCleanup() {
    if (!armed) return;
    std::error_code ignored;
    for (std::string_view name : {kPartName, models::kDenoise.model_file, models::kDenoise.manifest_file,
                                  models::kDenoise.record_file})
        fs::remove(folder / name, ignored);
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
}

Expected<Source> identify(const fs::path& path, std::string_view digest, std::string_view command) {
    Source out;
    const std::string file_name = path.filename().string();
    out.file_name = base::utf8_lossy(file_name);
    if (const auto* known = denoise_core::known::by_download_sha256(digest)) {
        out.manifest = known->manifest;
        out.archive_member = known->download->archive_member;
        return out;
    }
    if (const auto* known = denoise_core::known::by_sha256(digest)) {
        out.manifest = known->manifest;
        return out;
    }
    if (!has_onnx_extension(path)) return base::unexpected(bad(command, std::string(kUnknownFile)));
    const fs::path manifest_path = path.parent_path() / models::kDenoise.manifest_file;
    const auto text = read_capped(manifest_path, models::kDenoise.manifest_cap);
    if (!text) return base::unexpected(bad(command, std::string(kUnknownFile)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    auto manifest = denoise_core::manifest::parse({bytes, text->size()});
    if (!manifest)
        return base::unexpected(
            bad(command, fmt::format("{}: {}", manifest_path.string(), manifest.error().text())));
    out.manifest = std::move(*manifest);
    return out;
}

Expected<Installation> install_file(const InstallRequest& request, std::string_view command) {
    const fs::path& path = request.source;
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec)
        return base::unexpected(
            bad(command, fmt::format("cannot read `{}`: {}", path.string(), ec.message())));
    if (!fs::is_regular_file(status))
        return base::unexpected(bad(command, fmt::format("`{}` is not a file", path.string())));
    const auto size = fs::file_size(path, ec);
    if (ec)
        return base::unexpected(
            bad(command, fmt::format("cannot read `{}`: {}", path.string(), ec.message())));
    if (size == 0 || size > kMaxModelBytes)
        return base::unexpected(bad(command, "a model file must be between 1 byte and 2 GiB"));
    // A file that no known-model row can name and that has no description beside it is refused before
    // reading it: hashing up to 2 GiB would only end in the same refusal.
    if (!denoise_core::known::any() && !has_description(path))
        return base::unexpected(bad(command, std::string(kUnknownFile)));
    const auto count = [progress = request.progress](std::uint64_t bytes) {
        if (progress) progress->bytes += bytes;
    };
    if (request.progress) request.progress->total = kPlainReads * size;
    const auto digest = denoise_core::hash::sha256_file(path, count);
    if (!digest)
        return base::unexpected(EngineError::message(fmt::format("could not read {}", digest.error())));
    auto source = identify(path, *digest, command);
    if (!source) return base::unexpected(source.error());
    auto& manifest = source->manifest;
    if (auto valid = denoise_core::manifest::validate(manifest); !valid)
        return base::unexpected(bad(command, valid.error().text()));

    const fs::path folder = request.models_dir / manifest.id;
    const fs::path final_file = folder / models::kDenoise.model_file;
    if (fs::exists(final_file, ec)) return base::unexpected(bad(command, std::string(kAlreadyInstalled)));
    fs::create_directories(folder, ec);
    if (ec) return base::unexpected(fail("could not create the model's folder", ec.message()));
    InstallCleanup cleanup{folder};
    const fs::path part = folder / kPartName;
    fs::remove(part, ec);

    if (source->archive_member) {
        if (auto taken = denoise_core::archive::extract(path, *source->archive_member, part, kMaxModelBytes);
            !taken)
            return base::unexpected(
                fail("could not take the model out of the archive", taken.error().text()));
        // What is left to read is the network taken out, hashed once.
        if (request.progress) request.progress->total = request.progress->bytes + fs::file_size(part, ec);
    } else {
        bool moved = false;
        if (request.move_source) {
            fs::rename(path, part, ec);
            moved = !ec;
        }
        if (moved) {
            count(size);
        } else if (auto copied = models::copy_counted(path, part, count); !copied) {
            return base::unexpected(fail("could not copy the model (is the disk full?)", copied.error()));
        }
    }
    const auto copied = denoise_core::hash::sha256_file(part, count);
    if (!copied) return base::unexpected(fail("could not check the model", copied.error()));
    if (manifest.sha256 && *manifest.sha256 != *copied)
        return base::unexpected(EngineError::message(
            "the model file is not the one its description names (its SHA-256 differs)"));

    auto model = (*request.loader)(part, manifest);
    if (!model) return base::unexpected(bad(command, model.error()));
    auto report = (*model)->self_test(request.run_on);
    if (!report) return base::unexpected(bad(command, report.error()));

    if (fs::exists(final_file, ec)) {
        // Another installation finished first: only the part file is this one's.
        cleanup.armed = false;
        fs::remove(part, ec);
        return base::unexpected(bad(command, std::string(kAlreadyInstalled)));
    }
    fs::rename(part, final_file, ec);
    if (ec) return base::unexpected(fail("could not finish the copy", ec.message()));
    if (auto written = models::write_file(folder / models::kDenoise.manifest_file,
                                          denoise_core::manifest_text(manifest));
        !written)
        return base::unexpected(EngineError::message(written.error()));

    json::Value record = json::Value::object();
    record.set("accepted", request.accepted);
    record.set("commercial", denoise_core::commercial_value(manifest.licence.commercial));
    record.set("fileName", source->file_name);
    record.set("licence", manifest.licence.name);
    record.set("selfTest", std::move(*report));
    record.set("sha256", *copied);
    if (auto written =
            models::write_file(folder / models::kDenoise.record_file, json::to_pretty_string(record));
        !written)
        return base::unexpected(EngineError::message(written.error()));
    cleanup.armed = false;

    std::optional<std::string> host;
    if (const auto* known = denoise_core::known::find(manifest.id); known != nullptr && known->download)
        host = denoise_core::known::host(known->download->url);
    json::Value result = json::Value::object();
    result.set("installed", row(manifest, std::move(host), false, record));
    result.set("model", manifest.id);
    return Installation{std::move(result), std::move(*model)};
}

CommandResult activate_install(Session& s, json::Value result, std::shared_ptr<state::Model> model,
                               bool activate) {
    auto& st = state::state(s);
    if (!st.models_dir) return base::unexpected(bad(kInstall, std::string(kNowhere)));
    const json::Value* installed = result.find("installed");
    const json::Value* id_value = installed != nullptr ? installed->find("id") : nullptr;
    if (id_value == nullptr || !id_value->is_string())
        return base::unexpected(bad(kInstall, "missing installed id"));
    const std::string id = id_value->as_string();
    models::denoise::Settings settings = models::denoise::read_settings(*st.models_dir);
    if (activate) {
        settings.model = id;
        if (auto written = models::denoise::write_settings(*st.models_dir, settings); !written)
            return base::unexpected(EngineError::message(written.error()));
    }
    st.last_refresh.reset();
    st.rescan = true;
    state::refresh_active(s, true);
    if (st.active && st.active->id == id) {
        std::lock_guard lock(st.active->model->mutex);
        st.active->model->model = std::move(model);
    }
    result.find("installed")->set("selected", settings.model == id);
    result.set("model", settings.model ? json::Value(*settings.model) : json::Value());
    return result;
}

CommandResult install(Session& s, const model_commands::InstallParams& params, const json::Value& p) {
    if (auto accepted = check_accepted(params); !accepted) return base::unexpected(accepted.error());
    if (const auto* background = p.find("background");
        background != nullptr && background->is_bool() && background->as_bool())
        return start_install(s, params.path, std::string(kLocalInstall), params.activate, false);
    auto& st = state::state(s);
    if (st.pending_install) return base::unexpected(bad(kInstall, "another model is being installed"));
    if (!st.models_dir) return base::unexpected(bad(kInstall, std::string(kNowhere)));
    InstallRequest request{*st.models_dir, st.loader,   models::denoise::run_on(st.settings),
                           s.now(),        params.path, false,
                           nullptr};
    auto done = install_file(request, kInstall);
    if (!done) return base::unexpected(done.error());
    return activate_install(s, std::move(done->result), std::move(done->model), params.activate);
}

base::expected<base::Receiver<state::InstallAnswer>, EngineError> install_later(Session& s,
                                                                                const json::Value& p) {
    const auto params = model_commands::install_params(kInstall, p);
    if (!params) return base::unexpected(params.error());
    if (auto accepted = check_accepted(*params); !accepted) return base::unexpected(accepted.error());
    auto [sender, receiver] = base::channel<state::InstallAnswer>();
    if (auto started = start_install(s, params->path, std::string(kLocalInstall), params->activate, false,
                                     std::move(sender));
        !started)
        return base::unexpected(started.error());
    return std::move(receiver);
}

}  // namespace vm::engine::cmd::denoise
