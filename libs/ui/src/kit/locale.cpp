/*
 * Reads language tags into the two supported locales and holds the current language. That language
 * is kept per thread: `set_language` affects only the calling thread, and a thread that has not
 * called it reads English, whatever `default_language` returns.
 */
#include <base/utf8.hpp>
#include <cstdlib>
#include <string>
#include <ui/kit/locale.hpp>

namespace vm::ui::kit {

std::optional<Locale> parse_locale_tag(std::string_view tag) {
    // Drops the encoding and modifier, so "fr_CA.UTF-8" becomes "fr-ca" below and gives French.
    tag = tag.substr(0, tag.find_first_of(".@"));
    std::string t(tag);
    for (char& c : t) {
        if (c == '_') c = '-';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto language = [](std::string_view s) -> std::optional<Locale> {
        if (s == "en") return Locale::En;
        if (s == "fr") return Locale::Fr;
        return std::nullopt;
    };
    if (t.size() == 2) return language(t);
    const auto dash = t.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const auto lang = language(std::string_view(t).substr(0, dash));
    if (!lang) return std::nullopt;
    std::string_view second = std::string_view(t).substr(dash + 1);
    second = second.substr(0, second.find('-'));
    // A Chinese script or region as the second subtag rejects the tag even after a supported
    // language: "en-HK" gives nothing.
    for (std::string_view han : {"hans", "hant", "cn", "sg", "tw", "hk", "mo"})
        if (second == han) return std::nullopt;
    return lang;
}

std::string_view locale_code(Locale locale) noexcept {
    return locale == Locale::En ? "en" : "fr";
}

namespace i18n {
namespace {
thread_local Locale t_language = Locale::En;
}

Locale default_language() {
    const char* v = std::getenv("VELMORA_LANGUAGE");
    if (v == nullptr || !base::is_utf8(v)) return Locale::Fr;
    // French is the fallback for an unset, malformed or unsupported value; only a tag read as
    // English gives English.
    return parse_locale_tag(v) == Locale::En ? Locale::En : Locale::Fr;
}

Locale language() noexcept {
    return t_language;
}
void set_language(Locale locale) noexcept {
    t_language = locale;
}

}  // namespace i18n
}  // namespace vm::ui::kit
