/*
 * Describes a library problem as JSON, giving the number of pending imports rather than the
 * entries themselves.
 */
#include <ui/shell/library_problem.hpp>

namespace vm::ui::shell {

json::Value LibraryProblem::to_json() const {
    json::Value v = json::Value::object();
    v.set("path", path);
    v.set("error", error);
    v.set("temporarySession", temporary_session);
    v.set("pendingImport", static_cast<std::uint64_t>(pending_import.size()));
    return v;
}

}  // namespace vm::ui::shell
