/*
 * Builds the job request for a control method: which command it runs, with which parameters, and
 * whether it only reads.
 */
#include <algorithm>
#include <engine/commands/command.hpp>
#include <iterator>
#include <ui/shell/job_request.hpp>

namespace vm::ui::shell {

namespace {

constexpr std::string_view kCommandMethods[] = {"command", "engine.execute", "ui.menu.invoke"};
constexpr std::string_view kReadMethods[] = {"ui.inspect",   "ui.widgets",      "ui.menu.list",
                                             "ui.menu.tree", "engine.commands", "ui.screenshot"};

template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

engine::jobs::Request job_request(std::string_view method, const json::Value& params) {
    engine::jobs::Request request;
    if (listed(kCommandMethods, method)) {
        // "command" is tried before "id". A value that is not a string is passed over, but the
        // first string ends the search even when it names no known command.
        for (const std::string_view key : {"command", "id"}) {
            const json::Value* v = params.find(key);
            if (v == nullptr || !v->is_string()) continue;
            request.command = engine::cmd::find(v->as_string());
            break;
        }
        request.params = params.find("params");
    }
    // A method in neither list, or an unknown command, therefore counts as one that may write.
    request.reads_only =
        listed(kReadMethods, method) || (request.command != nullptr && request.command->reads_only);
    return request;
}

}  // namespace vm::ui::shell
