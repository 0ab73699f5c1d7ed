/*
 * Scopes nest per thread: each saves the pointer it replaces and restores it, so they must end in
 * reverse order.
 */
#include "settings_memo.hpp"

namespace vm::catalog::detail {
namespace {

thread_local SettingsMemo* t_memo_in_use = nullptr;

}  // namespace

SettingsMemo::SettingsMemo() noexcept : previous_(t_memo_in_use) {
    t_memo_in_use = this;
}

SettingsMemo::~SettingsMemo() {
    t_memo_in_use = previous_;
}

SettingsMemo* SettingsMemo::in_use() noexcept {
    return t_memo_in_use;
}

}  // namespace vm::catalog::detail
