#pragma once
// A model list as a model tab keeps it: the kind's list with the generation and frame time it was read at,
// and the kind's list read through it.

#include <cstdint>
#include <json/value.hpp>

namespace vm::ui::shell {
class VelmoraApp;
}  // namespace vm::ui::shell

namespace vm::ui::panels::models {

struct ModelKind;

struct ListCache {
    std::uint64_t generation = 0;
    double time = 0.0;
    json::Value list;
};

// How long a read model list stays fresh, in seconds of frame time.
inline constexpr double kModelListSeconds = 1.5;

// The kind's model list, from the kind's cache while it is fresh for the kind's generation; null when the
// command failed.
json::Value list(shell::VelmoraApp& app, const ModelKind& kind);

}  // namespace vm::ui::panels::models
