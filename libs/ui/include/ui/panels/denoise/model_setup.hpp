#pragma once
// The AI-model interception: turning AI Denoise on for a photo while no denoise model is installed parks
// the request and opens the model dialog; once per frame the pump turns it on by itself as soon as a
// model is ready, or drops the request when its library or photo changed.

#include <base/expected.hpp>
#include <catalog/ids.hpp>
#include <cstdint>
#include <json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <ui/shell/commands/area.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::denoise::model_setup {

// A parked photo action: the photo, where its pixels came from when it was parked (the original's path,
// or the demo scene's number) and the library opening it belongs to.
struct Request {
    catalog::PhotoId photo;
    std::optional<std::string> path;  // none for a demo scene
    std::uint32_t scene = 0;
    std::uint64_t library_gen = 0;

    // The request for `photo`, or "the requested photo is no longer available".
    static base::expected<Request, std::string> capture(shell::VelmoraApp& app, catalog::PhotoId photo);
    friend bool operator==(const Request&, const Request&) = default;
};

// How long `pump` waits between two looks at a parked request, in seconds.
inline constexpr double kCheckSeconds = 0.25;

using Answer = base::expected<json::Value, std::string>;

// "denoise.toggle" before the engine: turning AI Denoise off, or on while no model is installed (the
// request parked and the model dialog opened), answers here; nothing hands the command on to the engine.
std::optional<Answer> toggle(shell::VelmoraApp& app, const json::Value& params);
// Drops the parked request and its next look: another library is being opened or restored.
void forget(shell::VelmoraApp& app);
// "modelSetup.cancel" {"kind": "denoise"}: drops the parked request, as `cancel_parked` does.
Answer cancel(shell::VelmoraApp& app, const json::Value& params);
// Drops the parked request of AI Denoise and says so in the status line. Gives {"cancelled": true}.
json::Value cancel_parked(shell::VelmoraApp& app);
// Once per frame, after the AI Denoise work: turns AI Denoise on for the parked request once a model
// is ready, or drops the request that no longer applies.
void pump(shell::VelmoraApp& app);
// A request is parked for exactly this photo and still applies.
bool denoise_requested(shell::VelmoraApp& app, catalog::PhotoId photo);
// The parked request still applies: same library opening, the photo there and not deleted, same source.
bool valid(shell::VelmoraApp& app, const Request& request);

// The row that drops the parked photo action, and the parked action's part in "denoise.toggle" and in a
// cancelled model download, as this area registers them with the command table.
shell::commands::Area model_setup_area();

}  // namespace vm::ui::panels::denoise::model_setup
