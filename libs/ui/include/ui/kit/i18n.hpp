#pragma once
// The message catalogue: English interface texts looked up in the calling thread's language. A text
// with arguments is never looked up whole: its English format is looked up, then filled.

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::ui::kit {

// English → French texts, parsed from a JSON object once; lookups allocate nothing.
class MessageCatalog {
  public:
    MessageCatalog() = default;
    // The catalogue of `locale_code` from its JSON text. A text that is not one JSON object of texts
    // gives an empty catalogue and one error record "Invalid message catalog for {}: {}".
    static MessageCatalog parse(std::string_view json_text, std::string_view locale_code);

    // The translation of `english`, or `english` itself when the catalogue has none.
    std::string_view find(std::string_view english) const noexcept;
    std::size_t size() const noexcept { return entries_.size(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;  // sorted by key
};

namespace i18n {

// `english` in the calling thread's language, from the embedded catalogue. The answer is `english`
// itself or a text that lives as long as the process.
std::string_view tr(std::string_view english) noexcept;

// One English text that French says in two ways ("Pick": the flag, the colour sampler): `english` in
// English; in French the catalogue's text for `key`, an English text that names the meaning and is
// never shown.
std::string_view tr_keyed(std::string_view english, std::string_view key) noexcept;

// `english`, a format with replacement fields, looked up in the calling thread's language and filled
// with `args`. The English format is checked when compiled; a catalogue format that the arguments do
// not fill gives the English text. A French format may leave arguments out or take them in another
// order ("{1} … {0}").
std::string vformat(std::string_view english, fmt::format_args args);
template <class... Args>
std::string format(fmt::format_string<Args...> english, Args&&... args) {
    const fmt::string_view text = english;
    return vformat(std::string_view(text.data(), text.size()), fmt::make_format_args(args...));
}

// `english` as tr() gives it when `translate`, else `english` itself: the texts of a caller whose texts are
// English in every language pass false.
std::string_view tr_if(bool translate, std::string_view english) noexcept;
// format() when `translate`, else `english` filled as written.
template <class... Args>
std::string format_if(bool translate, fmt::format_string<Args...> english, Args&&... args) {
    if (translate) return i18n::format(english, std::forward<Args>(args)...);
    return fmt::format(english, std::forward<Args>(args)...);
}

// The embedded French catalogue (parsed on first use, once per process).
const MessageCatalog& french();

// The message box shown when the window cannot open: its title and its body, with the log file's
// path when a log file is open.
std::pair<std::string, std::string> startup_failed_message(std::string_view error,
                                                           const std::optional<std::string>& log_path);

}  // namespace i18n
}  // namespace vm::ui::kit
