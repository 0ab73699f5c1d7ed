/*
 * Answers a model kind's list command from that kind's cache slot while the generation matches and
 * the entry is younger than kModelListSeconds; otherwise runs the command and refills the slot.
 */
#include <optional>
#include <ui/panels/models/kind.hpp>
#include <ui/panels/models/list_cache.hpp>
#include <ui/shell/app.hpp>
#include <utility>

namespace vm::ui::panels::models {

json::Value list(shell::VelmoraApp& app, const ModelKind& kind) {
    const double now = app.frame_time();
    const std::uint64_t generation = kind.generation(app);
    std::optional<ListCache>& cached = kind.list_cache(app);
    if (cached && cached->generation == generation && now - cached->time < kModelListSeconds)
        return cached->list;
    auto listed = app.run(kind.list_command, json::Value::object());
    // A failed command becomes a null value and is cached like a result, so the next call does not
    // repeat it.
    json::Value out = listed ? std::move(*listed) : json::Value();
    cached = ListCache{generation, now, out};
    return out;
}

}  // namespace vm::ui::panels::models
