#pragma once
// What tests and benchmarks outside the engine set up or read in the states the engine's areas keep on a
// session, past the areas' commands: a models folder of their own, a download's attempts, the AI-denoise
// refresh and rescan, the AI-mask facade.

#include <chrono>
#include <cstdint>
#include <engine/segment/segmenter.hpp>
#include <engine/session/session.hpp>
#include <filesystem>
#include <optional>
#include <string>

namespace vm::engine::testing {

// --- AI denoise.
// The models folder the session reads its denoise models and settings from.
void use_denoise_models(Session& session, std::filesystem::path dir);
// How many times a denoise-model download tries its file.
void set_denoise_download_attempts(Session& session, std::uint32_t attempts);
// When the active model was last read: none before the first read and after `forget_denoise_refresh`,
// which drops that time; a look without one reads the settings and the installed models whatever the time.
std::optional<std::chrono::steady_clock::time_point> denoise_refreshed_at(Session& session);
void forget_denoise_refresh(Session& session);
// The identity of the model in use (product keys are made from it); none without an active model.
std::optional<std::string> denoise_model_identity(Session& session);
// The product keys and picture paths kept per photo dropped, and a rescan of the pictures asked for.
void drop_denoise_keys(Session& session);
void ask_denoise_rescan(Session& session);

// --- Face recognition.
// The face-model folder the session reads its face models, catalogue and settings from.
void use_face_models(Session& session, std::filesystem::path dir);
// How many times a face-model download tries its file.
void set_face_download_attempts(Session& session, std::uint32_t attempts);
// Whether a face-model download's file has arrived and waits to be installed.
bool face_download_arrived(Session& session);

// --- AI masks.
// The AI-mask facade, made on first use unless the program gave one.
segment::Segmenter& segmenter(Session& session);

}  // namespace vm::engine::testing
