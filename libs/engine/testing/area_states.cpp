/*
 * Reaches into the state that the denoise, faces and segment areas keep on a session and reads or
 * writes it directly, with no command run. Functions fetch the area's state from the session on
 * each call, so nothing is held here between calls. The setters are plain writes: asking for a
 * rescan raises a flag, and changing a folder or an attempt count starts no work by itself.
 */
#include "engine/testing/area_states.hpp"

#include <utility>

#include "denoise/session_state.hpp"
#include "faces/session_state.hpp"
#include "segment/session_state.hpp"

namespace vm::engine::testing {

void use_denoise_models(Session& session, std::filesystem::path dir) {
    denoise::state(session).models_dir = std::move(dir);
}

void set_denoise_download_attempts(Session& session, std::uint32_t attempts) {
    denoise::state(session).downloads.options.attempts = attempts;
}

std::optional<std::chrono::steady_clock::time_point> denoise_refreshed_at(Session& session) {
    return denoise::state(session).last_refresh;
}

void forget_denoise_refresh(Session& session) {
    denoise::state(session).last_refresh.reset();
}

std::optional<std::string> denoise_model_identity(Session& session) {
    const auto& active = denoise::state(session).active;
    // No active model gives an empty optional; otherwise the caller gets its own string, which
    // stays valid if the active model changes later.
    if (!active) return std::nullopt;
    return active->identity;
}

void drop_denoise_keys(Session& session) {
    denoise::state(session).keys.clear();
}

void ask_denoise_rescan(Session& session) {
    denoise::state(session).rescan = true;
}

void use_face_models(Session& session, std::filesystem::path dir) {
    faces::state(session).models_dir = std::move(dir);
}

void set_face_download_attempts(Session& session, std::uint32_t attempts) {
    faces::state(session).downloads.options.attempts = attempts;
}

bool face_download_arrived(Session& session) {
    return !faces::state(session).downloads.finished().empty();
}

segment::Segmenter& segmenter(Session& session) {
    return segment::segmenter(session);
}

}  // namespace vm::engine::testing
