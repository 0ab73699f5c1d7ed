/*
 * Finds the deepest component of a path that could name a group of looks. `group_from_dir` goes
 * through the components from last to first, skips those ending in the look suffix or made up of
 * generic words alone, and returns the first one left, spelled as in the path. Words are split by
 * Unicode properties but compared after lower-casing ASCII only.
 */
#include <unictype.h>
#include <unistr.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <cstdint>
#include <formats/group_from_dir.hpp>

namespace vm::formats::preset_import {
namespace {

// Words that name preset packages, applications and formats rather than a look.
constexpr std::array<std::string_view, 40> kGenericWords = {
    "lightroom", "lr",      "lrc",      "classic",  "cc",         "camera",      "raw",      "acr",
    "photoshop", "desktop", "mobile",   "xmp",      "lrtemplate", "lrtemplates", "dng",      "dngs",
    "preset",    "presets", "settings", "vmpreset", "velmora",    "user",        "develop",  "files",
    "for",       "and",     "version",  "versions", "format",     "formats",     "new",      "old",
    "adobe",     "luminar", "skylum",   "looks",    "lmp",        "mplumpack",   "contents", "resources"};

constexpr std::string_view kLookSuffix = ".lmp";

bool alphanumeric(ucs4_t c) {
    // Letters and numbers of other scripts count too, so an accented or Chinese character belongs
    // to a word instead of splitting it.
    return uc_is_property_alphabetic(c) || uc_is_general_category(c, UC_CATEGORY_N);
}

bool generic_word(std::string_view word) {
    // A number such as "2024" is generic. The word must already be lower case, as the list is.
    const bool digits = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits || std::find(kGenericWords.begin(), kGenericWords.end(), word) != kGenericWords.end();
}

// True when every word of the (ASCII-lower-cased) piece is generic; a piece without words is.
bool generic_piece(std::string_view lower) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(lower.data());
    std::size_t word_start = 0;
    bool in_word = false;
    // Runs one step past the end with `letter` false, which closes a word that reaches the end of
    // the piece.
    for (std::size_t i = 0; i <= lower.size();) {
        ucs4_t c = 0;
        int len = 1;
        bool letter = false;
        if (i < lower.size()) {
            // Malformed bytes decode to U+FFFD with a length of at least one, so the loop moves on
            // and they act as a separator.
            len = u8_mbtouc(&c, bytes + i, lower.size() - i);
            letter = alphanumeric(c);
        }
        if (letter && !in_word) {
            word_start = i;
            in_word = true;
        } else if (!letter && in_word) {
            if (!generic_word(lower.substr(word_start, i - word_start))) return false;
            in_word = false;
        }
        i += static_cast<std::size_t>(len);
    }
    return true;
}

}  // namespace

// For "Film/Lightroom Presets 2/xmp", "xmp" and then "Lightroom Presets 2" are generic, so the
// result is "Film". The last component is judged like the others, even if it is a file name.
std::optional<std::string> group_from_dir(std::string_view path) {
    const auto separator = [](char c) { return c == '/' || c == '\\'; };
    std::size_t end = path.size();
    for (;;) {
        std::size_t start = end;
        while (start > 0 && !separator(path[start - 1])) --start;
        if (end > start) {
            const std::string_view piece = path.substr(start, end - start);
            const std::string lower = base::to_ascii_lower(piece);
            if (!std::string_view(lower).ends_with(kLookSuffix) && !generic_piece(lower))
                return std::string(piece);
        }
        if (start == 0) return std::nullopt;
        // Steps over the separator; `start` is above 0 here, so this cannot wrap. Doubled or
        // trailing separators give empty pieces, which are skipped above.
        end = start - 1;
    }
}

}  // namespace vm::formats::preset_import
