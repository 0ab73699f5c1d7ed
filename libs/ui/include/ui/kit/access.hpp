#pragma once
// The accessibility output: the toolkit of this build has none, so each widget reports its node
// (role, translated label, state) into a list of the frame, which the application keeps with the
// frame's automation names and the control channel's inspection shows.

#include <optional>
#include <string>
#include <vector>

namespace vm::json {
class Value;
}

namespace vm::ui::kit::access {

enum class Role : std::uint8_t { Button, Slider, Label };

struct Node {
    Role role = Role::Label;
    std::string label;
    bool enabled = true;
    std::optional<bool> selected;
    std::optional<double> value;
    bool operator==(const Node&) const = default;
};
using Nodes = std::vector<Node>;

const char* role_name(Role role) noexcept;

// Appends to the current context's list of the frame.
void report(Node node);
// Moves the current context's list out, leaving an empty one.
Nodes take();

// [{"role", "label", "enabled", "selected"?, "value"?}, …]
json::Value to_json(const Nodes& nodes);

}  // namespace vm::ui::kit::access
