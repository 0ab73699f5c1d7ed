#pragma once
// The app settings the engine must know, pushed as commands when they change: "app.gpu" on the first
// frame and on each change; "app.memoryBudget" on each change of the budget, where 0 (automatic)
// pushes nothing at start-up and the engine's default budget when it comes back later.

#include <cstdint>
#include <functional>
#include <json/value.hpp>
#include <optional>
#include <string_view>

namespace vm::ui::shell {

class SettingsPush {
  public:
    using Execute = std::function<void(std::string_view name, json::Value params)>;

    // `default_budget_mb`: the engine's default budget in MiB.
    void apply(bool gpu, std::uint32_t memory_mb, std::uint64_t default_budget_mb, const Execute& execute);

  private:
    std::optional<bool> gpu_pushed_;
    std::optional<std::uint32_t> memory_pushed_;
};

}  // namespace vm::ui::shell
