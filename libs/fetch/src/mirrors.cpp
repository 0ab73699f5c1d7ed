/*
 * Builds the list of source addresses from a separated string, then a file, then the built-in
 * entries. All three go through add, which drops unusable and repeated addresses and stops at
 * kMaxSources, so earlier sources can crowd out later ones. A file that can't be read or isn't
 * UTF-8 adds nothing and raises no error.
 */
#include "fetch/mirrors.hpp"

#include <algorithm>
#include <base/read_capped.hpp>
#include <base/utf8.hpp>
#include <system_error>

#include "fetch/url.hpp"

namespace vm::fetch {
namespace {

void add(std::vector<std::string>& list, std::string_view piece) {
    // Trimming comes before the duplicate test, so that an address with a trailing slash and the
    // same one without it count as one.
    piece = base::trim(piece);
    while (piece.ends_with('/')) piece.remove_suffix(1);
    if (piece.empty() || !Url::parse(piece)) return;
    if (std::find(list.begin(), list.end(), piece) != list.end()) return;
    if (list.size() >= kMaxSources) return;
    list.emplace_back(piece);
}

}  // namespace

void add_mirror_lines(std::vector<std::string>& list, std::string_view text) {
    while (!text.empty()) {
        // A last line without a line feed still counts: npos takes the rest of the text and ends
        // the loop.
        const auto feed = text.find('\n');
        std::string_view line = text.substr(0, feed);
        text = feed == std::string_view::npos ? std::string_view{} : text.substr(feed + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Drops a comment; without a "#" find gives npos, and substr keeps the whole line.
        add(list, line.substr(0, line.find('#')));
    }
}

std::vector<std::string> mirrors(std::optional<std::string_view> separated,
                                 const std::optional<std::filesystem::path>& file,
                                 std::span<const std::string_view> builtin) {
    std::vector<std::string> list;
    if (separated) {
        std::string_view rest = *separated;
        while (!rest.empty()) {
            const auto cut = rest.find_first_of("\t\n ,");
            // Neighbouring separators, as in "a, b", give an empty piece, which add ignores.
            add(list, rest.substr(0, cut));
            rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        }
    }
    if (file) {
        // A file of kMirrorsFileLimit bytes or more is left out, as one that cannot be read.
        if (auto text = base::read_capped(*file, kMirrorsFileLimit - 1); text && base::is_utf8(*text))
            add_mirror_lines(list, *text);
    }
    for (const std::string_view address : builtin) add(list, address);
    return list;
}

}  // namespace vm::fetch
