/*
 * Keeps a list of the controls that were drawn, held in the toolkit's memory. Drawing code adds to
 * it through report, take empties it into the caller's hands, and to_json turns such a list into
 * an array of objects.
 */
#include <json/value.hpp>
#include <ui/kit/access.hpp>
#include <ui/kit/memory.hpp>
#include <ui/kit/toolkit.hpp>

namespace vm::ui::kit::access {
namespace {

constexpr std::uint64_t kNodesKey = memory_key("vm-access-nodes");

}  // namespace

const char* role_name(Role role) noexcept {
    switch (role) {
        case Role::Button:
            return "button";
        case Role::Slider:
            return "slider";
        case Role::Label:
            return "label";
    }
    return "label";
}

void report(Node node) {
    kit::toolkit::memory().get_or_default<Nodes>(kNodesKey).push_back(std::move(node));
}

Nodes take() {
    Nodes taken;
    // The swap leaves an empty list behind, so a second take without a report between gives
    // nothing.
    taken.swap(kit::toolkit::memory().get_or_default<Nodes>(kNodesKey));
    return taken;
}

json::Value to_json(const Nodes& nodes) {
    json::Value list = json::Value::array();
    for (const Node& n : nodes) {
        json::Value v = json::Value::object();
        v.set("role", role_name(n.role));
        v.set("label", n.label);
        v.set("enabled", n.enabled);
        // An unset selected or value is left out, which keeps "not selected" apart from "cannot be
        // selected".
        if (n.selected) v.set("selected", *n.selected);
        if (n.value) v.set("value", *n.value);
        list.push_back(std::move(v));
    }
    return list;
}

}  // namespace vm::ui::kit::access
