/*
 * Hands out the Scan kept by the app, so callers share one state.
 */
#include <ui/panels/faces/scan.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::faces {

Scan& scan(shell::VelmoraApp& app) {
    return app.kept<Scan>();
}

const Scan& scan(const shell::VelmoraApp& app) {
    return app.kept<Scan>();
}

}  // namespace vm::ui::panels::faces
