/*
 * Keeps written settings texts in a fixed ring of slots, looked up by handle, with a per-thread
 * pointer to the instance in use that nested Use scopes save and restore.
 */
#include <catalog/settings_texts.hpp>

#include "depth_sink.hpp"

namespace vm::catalog {
namespace {

thread_local SettingsTexts* t_texts_in_use = nullptr;

}  // namespace

SettingsTexts::Use::Use(SettingsTexts& texts) noexcept : previous_(t_texts_in_use) {
    t_texts_in_use = &texts;
}

SettingsTexts::Use::~Use() {
    t_texts_in_use = previous_;
}

SettingsTexts* SettingsTexts::in_use() noexcept {
    return t_texts_in_use;
}

std::optional<SettingsTexts::Text> SettingsTexts::find(const SettingsHandle& settings) const {
    if (!settings) return std::nullopt;
    // Handles are compared, not the settings behind them, so equal settings under another handle
    // are not found.
    for (const Kept& k : kept_)
        if (k.settings == settings) return Text{k.text, k.levels};
    return std::nullopt;
}

SettingsTexts::Text SettingsTexts::keep(SettingsHandle settings, std::string text) {
    // Counted before the text is moved from on the next line.
    const std::size_t levels = detail::text_levels(text);
    return keep(std::move(settings), std::move(text), levels);
}

SettingsTexts::Text SettingsTexts::keep(SettingsHandle settings, std::string text, std::size_t levels) {
    Kept& slot = kept_[next_];
    // Wraps to slot 0 after the last, so a new text replaces the one kept longest ago.
    next_ = (next_ + 1) % kKept;
    slot.settings = std::move(settings);
    slot.text = std::move(text);
    slot.levels = levels;
    return Text{slot.text, slot.levels};
}

}  // namespace vm::catalog
