#include <ui/panels/denoise/work.hpp>
#include <ui/shell/app.hpp>

namespace vm::ui::panels::denoise {

Ui& work(VelmoraApp& app) {
    return app.kept<Ui>();
}

const Ui& work(const VelmoraApp& app) {
    return app.kept<Ui>();
}

}  // namespace vm::ui::panels::denoise
