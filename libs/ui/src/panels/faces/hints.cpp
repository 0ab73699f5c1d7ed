/*
 * Fetches name suggestions for the faces of a photo, takes the user through setting up face
 * recognition and hooks into the face commands. hints_for runs faces.suggest, has hints_of parse
 * the answer and keeps the result in the people view's state, so repeated calls for an unchanged
 * photo run no command. When faces.detect fails for want of its model, the failure hook calls
 * offer_detector, which picks a model from the listing and opens the download dialog.
 */
#include <engine/commands/models/face_models.hpp>
#include <engine/session/session.hpp>
#include <ui/dialogs/face_model/face_model.hpp>
#include <ui/dialogs/frame/dialog.hpp>
#include <ui/panels/faces/hints.hpp>
#include <ui/panels/faces/pump.hpp>
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>
#include <ui/shell/commands/area.hpp>
#include <ui/shell/state.hpp>
#include <ui/shell/summaries.hpp>
#include <ui/shell/toast.hpp>
#include <ui/views/people/state.hpp>
#include <utility>

#include "../../kit/json_read.hpp"

namespace vm::ui::panels::faces {
namespace {

using kit::json_read::unsigned_of;

// A {"name": text, "score": number} pair.
std::optional<Candidate> candidate_of(const json::Value* v) {
    if (v == nullptr) return std::nullopt;
    const json::Value* name = v->find("name");
    const json::Value* score = v->find("score");
    if (name == nullptr || !name->is_string() || score == nullptr || !score->is_number()) return std::nullopt;
    return Candidate{name->as_string(), static_cast<float>(score->number_as_f64())};
}

}  // namespace

// Reads just the first photo of the answer, so it suits requests for one photo. An answer of
// another shape gives an empty map; if an index occurs twice, the later face wins.
Hints hints_of(const json::Value& answer) {
    Hints hints;
    const json::Value* photos = answer.find("photos");
    if (photos == nullptr || !photos->is_array() || photos->as_array().empty()) return hints;
    const json::Value* list = photos->as_array().front().find("faces");
    if (list == nullptr || !list->is_array()) return hints;
    for (const json::Value& face : list->as_array()) {
        const auto index = unsigned_of(face.find("index"));
        if (!index) continue;
        Hint hint;
        hint.suggestion = candidate_of(face.find("suggestion"));
        if (const json::Value* cands = face.find("candidates"); cands != nullptr && cands->is_array())
            for (const json::Value& c : cands->as_array())
                if (auto read = candidate_of(&c)) hint.candidates.push_back(std::move(*read));
        hints[*index] = std::move(hint);
    }
    return hints;
}

// Null means that the scan is inactive or the command failed; an empty map means that it ran and
// gave nothing usable. A failure is not cached, so the next call asks again.
std::shared_ptr<const Hints> hints_for(shell::VelmoraApp& app, std::uint64_t photo) {
    if (!panels::faces::scan(app).active) return nullptr;
    // A reference, so that the assignment below lands in the view's state. There is one entry:
    // another photo, catalog revision or count of indexed faces replaces it.
    auto& cache = views::people::view_state(app).hints_cache;
    const std::uint64_t revision = app.session().catalog().revision;
    if (cache && cache->photo == photo && cache->revision == revision &&
        cache->indexed == panels::faces::scan(app).indexed_faces)
        return cache->hints;
    json::Value params = json::Value::object();
    json::Value ids = json::Value::array();
    ids.push_back(photo);
    params.set("ids", std::move(ids));
    params.set("budgetMs", std::uint64_t{0});
    const auto answer = app.session().execute("faces.suggest", params);
    if (!answer) return nullptr;
    // Shared ownership lets a caller keep its hints after the cache has moved on to another photo.
    auto hints = std::make_shared<const Hints>(hints_of(*answer));
    cache = views::people::State::HintsCache{photo, revision, panels::faces::scan(app).indexed_faces, hints};
    return hints;
}

void take_step(shell::VelmoraApp& app, Setup step) {
    if (step == Setup::off) {
        if (!app.answer("faces.enable",
                        engine::cmd::face_models::enable_recognition(app.session(), {.enabled = true})))
            return;
        // Reached only once enabling succeeded, so a failure leaves the count as it was.
        ++panels::faces::scan(app).models_generation;
        app.state().status = "Face recognition is on";
        app.toast_for("Face recognition is on", shell::kConfirmToastSeconds);
    } else if (step == Setup::needs_model) {
        json::Value params = json::Value::object();
        params.set("tab", "faces");
        (void)app.run("app.settings", std::move(params));
    }
}

// Finds the first detector not marked as installed; a missing or non-boolean installed field
// counts as not installed. The pointer leads into list and must not be used after list is gone.
const json::Value* detector_to_offer(const json::Value& list) {
    const json::Value* models = list.find("models");
    if (models == nullptr || !models->is_array()) return nullptr;
    for (const json::Value& m : models->as_array()) {
        const json::Value* role = m.find("role");
        if (role == nullptr || !role->is_string() || role->as_string() != "detector") continue;
        const json::Value* installed = m.find("installed");
        if (installed != nullptr && installed->is_bool() && installed->as_bool()) continue;
        return &m;
    }
    return nullptr;
}

void offer_detector(shell::VelmoraApp& app) {
    // Has to stay alive until the dialog call, since model points into it.
    const auto listed = app.session().execute("faces.models.list", json::Value::object());
    if (!listed) return;
    const json::Value* model = detector_to_offer(*listed);
    if (model == nullptr) return;
    dialogs::face_model::open_download_dialog(app, *model);
}

}  // namespace vm::ui::panels::faces

namespace vm::ui::panels::faces {
namespace {

using shell::commands::AreaHook;

// "faces.detect": the count found as the status.
void detect_done(shell::VelmoraApp& app, const json::Value&, const json::Value& result) {
    app.state().status = shell::detection_summary(result);
}

// "faces.detect" failed: a failure for want of the detector offers its download.
void faces_detect_failed(shell::VelmoraApp& app, std::string_view error) {
    // The cause is told by the error's wording: only a text with this phrase opens the dialog, so
    // a change of that message has to be matched here.
    if (error.find("Settings > Faces") != std::string_view::npos) panels::faces::offer_detector(app);
}

constexpr AreaHook kFacesHooks[] = {
    {.command = "faces.detect", .hook = {.after = &detect_done, .on_failure = &faces_detect_failed}},
    // The channel's installation runs on its thread: the models' lists are read again.
    {.command = "faces.models.install", .hook = {.started = &panels::faces::models_changed}},
};

}  // namespace

shell::commands::Area hints_area() {
    return {.hooks = kFacesHooks};
}

}  // namespace vm::ui::panels::faces
