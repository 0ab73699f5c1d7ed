#pragma once
// The interface language: English or French, written "en" and "fr".

#include <cstdint>
#include <optional>
#include <string_view>

namespace vm::ui::kit {

enum class Locale : std::uint8_t { En, Fr };

// A language tag such as "fr_FR.UTF-8", "en-US" or "en_GB@euro": the part before "." or "@", with
// "_" read as "-" and capitals folded; "en" or "fr" alone or followed by a part that is not a Han
// script or region (hans, hant, cn, sg, tw, hk, mo). Anything else gives none.
std::optional<Locale> parse_locale_tag(std::string_view tag);

// "en" or "fr".
std::string_view locale_code(Locale locale) noexcept;

namespace i18n {
// English when VELMORA_LANGUAGE names English, French otherwise.
Locale default_language();
// The calling thread's interface language (English until set).
Locale language() noexcept;
void set_language(Locale locale) noexcept;
}  // namespace i18n

}  // namespace vm::ui::kit
