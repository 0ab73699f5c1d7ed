/*
 * Sends the GPU switch and the memory budget as commands through execute, each only when it
 * differs from the value last pushed.
 */
#include <ui/shell/settings_push.hpp>

namespace vm::ui::shell {

void SettingsPush::apply(bool gpu, std::uint32_t memory_mb, std::uint64_t default_budget_mb,
                         const Execute& execute) {
    if (gpu_pushed_ != gpu) {
        gpu_pushed_ = gpu;
        json::Value p = json::Value::object();
        p.set("enabled", gpu);
        execute("app.gpu", std::move(p));
    }
    // A first 0 sends nothing, but going from 2048 back to 0 sends the default budget.
    if ((memory_mb != 0 || memory_pushed_) && memory_pushed_ != memory_mb) {
        json::Value p = json::Value::object();
        p.set("mb", memory_mb != 0 ? static_cast<std::uint64_t>(memory_mb) : default_budget_mb);
        execute("app.memoryBudget", std::move(p));
    }
    memory_pushed_ = memory_mb;
}

}  // namespace vm::ui::shell
