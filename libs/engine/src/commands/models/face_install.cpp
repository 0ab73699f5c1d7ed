// Face-model files: inspection, installation into the face-model folder through the models library, and
// the catalogue.

#include <fmt/format.h>

#include <engine/commands/models/face_models.hpp>
#include <engine/faces/state.hpp>
#include <engine/read_capped.hpp>
#include <engine/session/session.hpp>
#include <faces/runtime.hpp>
#include <models/faces/install.hpp>
#include <models/faces/settings.hpp>

#include "faces/session_state.hpp"
#include "family.hpp"

namespace vm::engine::cmd::face_models {

namespace fs = std::filesystem;

namespace {

// Takes a face-model file from inspection to a place in the models folder, then makes it the one
// in use and answers with its row and the active settings. inspect_file and place_file need no
// session and can run on a worker thread, while finish_install works on the session's state and
// belongs to its owner. install_file runs the placing and the finishing in one go. The catalogue
// kept in the session is replaced as a whole by refresh_catalog, so pointers into it do not
// outlast a refresh.
json::Value row_result(Session& session, const vm::faces::ModelManifest& manifest,
                       const json::Value& record) {
    const auto& dir = *faces::state(session).models_dir;
    const models::faces::Settings settings = models::faces::read_settings(dir);
    json::Value active = json::Value::object();
    active.set("embedder", settings.embedder ? json::Value(*settings.embedder) : json::Value());
    active.set("enabled", settings.enabled);
    json::Value out = json::Value::object();
    out.set("active", std::move(active));
    out.set("installed", row(session, manifest, true, settings.embedder == manifest.id, record));
    return out;
}

}  // namespace

// Copies the manifests out, so that a worker thread can use them while the session's catalogue is
// replaced.
std::vector<vm::faces::ModelManifest> catalog_manifests(
    const std::vector<vm::faces::catalog::Entry>& entries) {
    std::vector<vm::faces::ModelManifest> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) out.push_back(entry.manifest);
    return out;
}

void refresh_catalog(Session& session) {
    auto& st = faces::state(session);
    // Without a models folder the catalogue already in the session is kept.
    if (!st.models_dir) return;
    const fs::path file = *st.models_dir / kCatalogFile;
    if (auto bytes = read_capped(file, vm::faces::catalog::kMaxBytes)) {
        st.catalog = vm::faces::catalog::parse(*bytes);
        return;
    }
    std::error_code ec;
    // The file is there but could not be read within the cap. The parser is given blanks one byte
    // longer than the cap, so the result is its verdict on an overlong catalogue. A file that is
    // absent gives an empty catalogue instead.
    if (fs::is_regular_file(file, ec))
        st.catalog = vm::faces::catalog::parse(std::string(vm::faces::catalog::kMaxBytes + 1, ' '));
    else
        st.catalog = {};
}

Expected<std::uint64_t> checked_size(const std::string& path, std::string_view command) {
    auto size = models::faces::checked_size(path);
    if (!size) return base::unexpected(model_commands::failure_error(command, size.error()));
    return *size;
}

Expected<Inspection> inspect_file(const std::string& path, std::string_view command,
                                  const std::optional<std::string>& known_digest,
                                  const std::vector<vm::faces::ModelManifest>& catalogued) {
    auto inspection = models::faces::inspect_file(path, known_digest, catalogued);
    if (!inspection) return base::unexpected(model_commands::failure_error(command, inspection.error()));
    return std::move(*inspection);
}

// Hands the acceptance on to the models library and does not test it here; a refusal comes back as
// a failure worded for `command`.
Expected<models::faces::PlacedModel> place_file(const fs::path& dir, const std::string& accepted_at,
                                                std::string_view command, const fs::path& source,
                                                const Inspection& inspection, bool acknowledged,
                                                bool move_source) {
    auto placed =
        models::faces::place_file({dir, accepted_at, source, inspection, acknowledged, move_source});
    if (!placed) return base::unexpected(model_commands::failure_error(command, placed.error()));
    return std::move(*placed);
}

Expected<void> use_model(const fs::path& dir, const std::string& id) {
    models::faces::Settings settings = models::faces::read_settings(dir);
    // Nothing is written when the model is already in use and recognition is on. A worker can
    // therefore call this first, and finish_install can repeat it without touching the disk.
    if (settings.enabled && settings.embedder == id) return {};
    settings.embedder = id;
    settings.enabled = true;
    if (auto written = models::faces::write_settings(dir, settings); !written)
        return base::unexpected(EngineError::message(written.error()));
    return {};
}

CommandResult finish_install(Session& session, const fs::path& source,
                             const models::faces::PlacedModel& placed, bool activate) {
    const auto dir = faces::state(session).models_dir;
    if (!dir) return base::unexpected(bad(kInstallCommand, std::string(kNowhere)));
    // Only a file lying directly in the downloads folder is removed; a file the user picked
    // elsewhere is left alone. It may have been moved away already, so a failed removal is
    // ignored.
    if (source.parent_path() == *dir / kDownloadsFolder) {
        std::error_code ignored;
        fs::remove(source, ignored);
        faces::state(session).downloads.staged_file_used(source);
    }
    // A detector is installed but never chosen here, so the settings stay as they were.
    if (activate && placed.manifest.role == vm::faces::Role::Embedder) {
        if (auto used = use_model(*dir, placed.manifest.id); !used) return base::unexpected(used.error());
        // The embedder loaded during placing is handed to the session under the model's key;
        // without one, only the settings change.
        if (placed.embedder)
            faces::state(session).installed.emplace(faces::model_key(placed.manifest), placed.embedder);
    }
    return row_result(session, placed.manifest, placed.record);
}

// Does all the work on the calling thread and can therefore take a while; install_later splits the
// same steps between a worker and collect_install.
CommandResult install_file(Session& session, std::string_view command, const fs::path& source,
                           const Inspection& inspection, bool acknowledged, bool activate, bool move_source) {
    const auto dir = faces::state(session).models_dir;
    if (!dir) return base::unexpected(bad(command, std::string(kNowhere)));
    auto placed = place_file(*dir, session.now(), command, source, inspection, acknowledged, move_source);
    if (!placed) return base::unexpected(placed.error());
    return finish_install(session, source, *placed, activate);
}

}  // namespace vm::engine::cmd::face_models
