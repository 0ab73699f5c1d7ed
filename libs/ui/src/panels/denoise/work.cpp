/*
 * Fetches the denoise state kept by the app, for changing or for reading.
 */
#include <ui/panels/denoise/work.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::denoise {

Ui& work(shell::VelmoraApp& app) {
    return app.kept<Ui>();
}

const Ui& work(const shell::VelmoraApp& app) {
    return app.kept<Ui>();
}

}  // namespace vm::ui::panels::denoise
