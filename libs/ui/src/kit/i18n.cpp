/*
 * Translates English interface text into French by looking it up in a catalogue keyed by the
 * English text or by a separate key. The embedded JSON is parsed once, on first use, into a sorted
 * list that find searches by bisection. Lookups fall back to English when an entry is missing, so
 * a catalogue that fails to parse leaves the interface in English.
 */
#include <fmt/format.h>

#include <algorithm>
#include <base/log.hpp>
#include <json/value.hpp>
#include <mutex>
#include <ui/kit/embedded.hpp>
#include <ui/kit/i18n.hpp>
#include <ui/kit/locale.hpp>

namespace vm::ui::kit {

MessageCatalog MessageCatalog::parse(std::string_view json_text, std::string_view locale_code) {
    MessageCatalog catalog;
    // One bad value also discards the entries gathered so far: the result is an empty catalogue,
    // with which find returns its argument for every text.
    const auto fail = [&](std::string_view why) {
        base::log::record(base::log::Level::Error, "velmora_ui::i18n", "Invalid message catalog for {}: {}",
                          locale_code, why);
        return MessageCatalog{};
    };
    auto value = json::parse(json_text);
    if (!value) return fail(value.error().to_string());
    if (!value->is_object()) return fail("not a JSON object");
    for (const auto& [key, text] : value->as_object()) {
        if (!text.is_string()) return fail(fmt::format("the value of {:?} is not a text", key));
        catalog.entries_.emplace_back(key, text.as_string());
    }
    // Object keys come sorted in byte order already; the search below relies on it.
    std::sort(catalog.entries_.begin(), catalog.entries_.end());
    return catalog;
}

std::string_view MessageCatalog::find(std::string_view english) const noexcept {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), english,
                                     [](const auto& entry, std::string_view k) { return entry.first < k; });
    // A miss returns the caller's own view, which lives only as long as the caller's text. vformat
    // compares this pointer to tell a translation from a miss, so a copy must not be returned
    // here.
    if (it == entries_.end() || it->first != english) return english;
    return it->second;
}

namespace i18n {

const MessageCatalog& french() {
    static std::once_flag once;
    static MessageCatalog catalog;
    std::call_once(once, [] { catalog = MessageCatalog::parse(kit::embedded::catalog_fr(), "fr"); });
    return catalog;
}

std::string_view tr(std::string_view english) noexcept {
    if (language() == Locale::En) return english;
    return french().find(english);
}

std::string_view tr_if(bool translate, std::string_view english) noexcept {
    return translate ? tr(english) : english;
}

std::string_view tr_keyed(std::string_view english, std::string_view key) noexcept {
    if (language() == Locale::En) return english;
    // A miss gives back the key, which is not meant for display, so the English text replaces it.
    // An entry whose text equals its key counts as a miss too.
    const std::string_view french_text = french().find(key);
    return french_text == key ? english : french_text;
}

std::string vformat(std::string_view english, fmt::format_args args) {
    const std::string_view text = tr(english);
    // A different pointer means a translation was found. An error in the English format itself is
    // not caught and reaches the caller.
    if (text.data() != english.data()) {
        try {
            return fmt::vformat(text, args);
        } catch (const fmt::format_error&) {
            // The catalogue's format does not fit the arguments: the English text below.
        }
    }
    return fmt::vformat(english, args);
}

std::pair<std::string, std::string> startup_failed_message(std::string_view error,
                                                           const std::optional<std::string>& log_path) {
    std::string title(tr("Kestrane Ruzidav could not start"));
    std::string body = format("Kestrane Ruzidav could not open its window: {}", error);
    if (log_path) body += "\n\n" + format("The log file has the details: {}", *log_path);
    return {std::move(title), std::move(body)};
}

}  // namespace i18n
}  // namespace vm::ui::kit
