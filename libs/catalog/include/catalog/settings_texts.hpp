// The compact JSON text of the develop settings written lately, kept so that settings written again
// are copied as text instead of being encoded once more. A change of a photo's settings carries the
// same settings twice (the change and its history step), and they are written when the change is
// checked and again when it is appended to the journal: with a SettingsTexts in use around both, the
// settings are encoded once. While a SettingsTexts::Use is in scope on a thread, the records' writers
// take the settings of a record from it when they write compact text; the text copied is the one the
// encoding made, so the bytes written are the same either way.
//
// Settings are never changed in place once shared, so a handle names one text for as long as it is
// held; the kept handles are held, so their addresses are not reused while they are kept.
#pragma once

#include <array>
#include <catalog/model.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vm::catalog {

class SettingsTexts {
  public:
    // Makes `texts` the one the calling thread's record writers use, until the scope ends.
    class Use {
      public:
        explicit Use(SettingsTexts& texts) noexcept;
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

      private:
        SettingsTexts* previous_;
    };

    // The one in use on the calling thread, or nullptr.
    static SettingsTexts* in_use() noexcept;

    // A kept text and how many levels its arrays and objects open at their deepest.
    struct Text {
        std::string_view json;
        std::size_t levels = 0;
    };
    // The kept text of these settings, or none.
    std::optional<Text> find(const SettingsHandle& settings) const;
    // Keeps `text` as the compact text of `settings` in place of the oldest kept one; the view lasts
    // until the next call of keep.
    Text keep(SettingsHandle settings, std::string text);
    // The same for a text whose deepest nesting is known: `levels`, as `Text::levels` counts them.
    Text keep(SettingsHandle settings, std::string text, std::size_t levels);

  private:
    // A change and the one before it: their settings are what the next writes repeat.
    static constexpr std::size_t kKept = 2;
    struct Kept {
        SettingsHandle settings;
        std::string text;
        std::size_t levels = 0;
    };
    std::array<Kept, kKept> kept_;
    std::size_t next_ = 0;
};

}  // namespace vm::catalog
