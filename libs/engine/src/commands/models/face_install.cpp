// Face-model files: inspection, installation into the face-model folder through the models library, and
// the catalogue.

#include <fmt/format.h>

#include <base/utf8.hpp>
#include <engine/commands/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <faces/hash.hpp>
#include <faces/onnx.hpp>
#include <faces/runtime.hpp>
#include <faces/suggest.hpp>
#include <models/faces/install.hpp>

#include "family.hpp"

namespace vm::engine::cmd::face_models {

namespace fs = std::filesystem;
namespace mf = vm::faces::manifest;

namespace {

json::Value row_result(Session& session, const vm::faces::ModelManifest& manifest,
                       const json::Value& record) {
    const auto& dir = *faces::state(session).models_dir;
    const FaceSettings settings = read_settings(dir);
    json::Value active = json::Value::object();
    active.set("embedder", settings.embedder ? json::Value(*settings.embedder) : json::Value());
    active.set("enabled", settings.enabled);
    json::Value out = json::Value::object();
    out.set("active", std::move(active));
    out.set("installed", row(session, manifest, true, settings.embedder == manifest.id, record));
    return out;
}

}  // namespace

std::vector<vm::faces::ModelManifest> catalog_manifests(
    const std::vector<vm::faces::catalog::Entry>& entries) {
    std::vector<vm::faces::ModelManifest> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(entry.manifest);
    return out;
}

void refresh_catalog(Session& session) {
    auto& st = faces::state(session);
    if (!st.models_dir) return;
    const fs::path file = *st.models_dir / kCatalogFile;
    if (auto bytes = read_capped(file, vm::faces::catalog::kMaxBytes)) {
        st.catalog = vm::faces::catalog::parse(*bytes);
        return;
    }
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
        st.catalog = vm::faces::catalog::parse(std::string(vm::faces::catalog::kMaxBytes + 1, ' '));
    else
        st.catalog = {};
}

Expected<std::uint64_t> checked_size(const std::string& path, std::string_view command) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return base::unexpected(bad(command, fmt::format("cannot read `{}`: {}", path, ec.message())));
    if (!fs::is_regular_file(status))
        return base::unexpected(bad(command, fmt::format("`{}` is not a file", path)));
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return base::unexpected(bad(command, fmt::format("cannot read `{}`: {}", path, ec.message())));
    if (size == 0 || size > mf::kMaxModelBytes)
        return base::unexpected(bad(command, "a model file must be between 1 byte and 512 MiB"));
    return size;
}

Expected<Inspection> inspect_file(const std::string& path, std::string_view command,
                                  const std::optional<std::string>& known_digest,
                                  const std::vector<vm::faces::ModelManifest>& catalogued) {
    const auto size = checked_size(path, command);
    if (!size) return base::unexpected(size.error());
    Inspection out;
    out.size = *size;
    if (known_digest) {
        out.sha256 = *known_digest;
    } else {
        auto digest = vm::faces::hash::sha256_file(path);
        if (!digest)
            return base::unexpected(
                EngineError::message(fmt::format("could not read {}: {}", path, digest.error())));
        out.sha256 = std::move(*digest);
    }
    out.file_name = base::utf8_lossy(fs::path(path).filename().string());
    auto probe = vm::faces::onnx::probe_path(path);
    if (!probe) {
        out.verdict = Unsupported{probe.error().message()};
        return out;
    }
    auto verdict = vm::faces::suggest::suggest_with(*probe, out.sha256, *size, out.file_name, catalogued);
    if (auto* k = std::get_if<vm::faces::suggest::Known>(&verdict))
        out.verdict = Known{std::move(k->manifest)};
    else if (auto* d = std::get_if<vm::faces::suggest::Draft>(&verdict))
        out.verdict = Draft{std::move(d->manifest), std::move(d->assumptions)};
    else
        out.verdict = Unsupported{std::get<vm::faces::suggest::Unsupported>(verdict).reason};
    return out;
}

Expected<models::faces::PlacedModel> place_file(const fs::path& dir, const std::string& accepted_at,
                                                std::string_view command, const fs::path& source,
                                                const Inspection& inspection, bool acknowledged,
                                                bool move_source) {
    if (const auto* u = std::get_if<Unsupported>(&inspection.verdict))
        return base::unexpected(bad(command, fmt::format("this model cannot be used yet: {}", u->reason)));
    const vm::faces::ModelManifest& manifest = std::holds_alternative<Known>(inspection.verdict)
                                                   ? std::get<Known>(inspection.verdict).manifest
                                                   : std::get<Draft>(inspection.verdict).manifest;
    auto placed = models::faces::place_file({dir, accepted_at, source, manifest, inspection.sha256,
                                             inspection.file_name, acknowledged, move_source});
    if (!placed) return base::unexpected(model_commands::failure_error(command, placed.error()));
    return std::move(*placed);
}

Expected<void> use_model(const fs::path& dir, const std::string& id) {
    FaceSettings settings = read_settings(dir);
    if (settings.enabled && settings.embedder == id) return {};
    settings.embedder = id;
    settings.enabled = true;
    return write_settings(dir, settings);
}

CommandResult finish_install(Session& session, const fs::path& source,
                             const models::faces::PlacedModel& placed, bool activate) {
    const auto dir = faces::state(session).models_dir;
    if (!dir) return base::unexpected(bad(kInstallCommand, std::string(kNowhere)));
    if (source.parent_path() == *dir / kDownloadsFolder) {
        std::error_code ignored;
        fs::remove(source, ignored);
        faces::state(session).downloads.staged_file_used(source);
    }
    if (activate && placed.manifest.role == vm::faces::Role::Embedder) {
        if (auto used = use_model(*dir, placed.manifest.id); !used) return base::unexpected(used.error());
        if (placed.embedder)
            faces::state(session).installed.emplace(faces::model_key(placed.manifest), placed.embedder);
    }
    return row_result(session, placed.manifest, placed.record);
}

CommandResult install_file(Session& session, std::string_view command, const fs::path& source,
                           const Inspection& inspection, bool acknowledged, bool activate, bool move_source) {
    const auto dir = faces::state(session).models_dir;
    if (!dir) return base::unexpected(bad(command, std::string(kNowhere)));
    auto placed = place_file(*dir, session.now(), command, source, inspection, acknowledged, move_source);
    if (!placed) return base::unexpected(placed.error());
    return finish_install(session, source, *placed, activate);
}

}  // namespace vm::engine::cmd::face_models
