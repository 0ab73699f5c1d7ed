#pragma once
// What the driver of the long jobs is told of a control request: the command it runs and whether it only
// reads, from the control channel's own methods.

#include <engine/jobs/driver.hpp>
#include <json/value.hpp>
#include <string_view>

namespace vm::ui::shell {

// The request of `method` with `params` as the driver is told it: the command it runs ("engine.execute",
// "command" and "ui.menu.invoke" run the one their `command`, or `id`, names) with its parameters, and
// whether it only reads: the methods that read the interface or the table ("ui.inspect", "ui.widgets",
// "ui.menu.list", "ui.menu.tree", "engine.commands", "ui.screenshot"), and the commands whose rows say they
// only read.
engine::jobs::Request job_request(std::string_view method, const json::Value& params);

}  // namespace vm::ui::shell
