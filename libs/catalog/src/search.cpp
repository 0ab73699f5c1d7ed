// The free-text search, the merge-result kind and the person test.
#include <base/utf8.hpp>
#include <catalog/search.hpp>
#include <charconv>
#include <cmath>

#include "search_word.hpp"

namespace vm::catalog::query {
namespace {

// The length of "aperture", the longest key in the table of SearchWord; a longer key to be added
// there needs this raised.
constexpr std::size_t kMaxKeyLength = 8;
// The characters whose lower case holds an ASCII letter: "İ" gives "i" and U+0307, the Kelvin
// sign gives "k".
constexpr std::string_view kDottedCapitalI = "\xC4\xB0";
constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";

bool is_ascii(std::string_view s) {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Whether the text compares with a lower-cased word as its bytes with A..Z folded do: the text is ASCII,
// or the word is and the text holds neither character above. Bytes past 0x7f match no byte of an ASCII
// word, and every other character lower-cases to bytes past 0x7f alone (at least one).
bool lowers_bytewise(std::string_view text, std::string_view lowered_word) {
    return is_ascii(text) ||
           (is_ascii(lowered_word) && text.find(kDottedCapitalI) == std::string_view::npos &&
            text.find(kKelvinSign) == std::string_view::npos);
}

// The number of a search value: optional sign, digits with an optional fraction and exponent.
bool read_number(std::string_view s, double& out) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    // The sign is taken off because from_chars accepts no '+'. Asking for a digit or a dot next
    // turns away a second sign as well as "inf" and "nan", which from_chars would read as numbers.
    if (digits.empty() ||
        !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
        return false;
    double x = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), x);
    // The whole text must be used up: "2.8x" stops at the x and is no number.
    if (end != digits.data() + digits.size()) return false;
    if (ec == std::errc::result_out_of_range) {
        const std::size_t e = digits.find_first_of("eE");
        x = (e == std::string_view::npos || digits[e + 1] != '-') ? HUGE_VAL : 0.0;
    } else if (ec != std::errc()) {
        return false;
    }
    out = s.front() == '-' ? -x : x;
    return true;
}

}  // namespace

// Photos without a capture date fall back to the import date. The view points into the photo and
// must not outlive it.
std::string_view date_text(const Photo& photo) {
    return photo.captured ? std::string_view(*photo.captured) : std::string_view(photo.imported);
}

// The needle must be lower-cased already, as only the text is folded here. An empty needle is in
// every text. "eos" is found in "Canon EOS" at index 6, where exactly three bytes are left.
bool contains_lowered(std::string_view text, std::string_view needle) {
    if (needle.empty()) return true;
    // A needle past ASCII is in no ASCII text.
    if (!is_ascii(needle)) return !is_ascii(text) && base::to_lower(text).find(needle) != std::string::npos;
    // One pass with A..Z folded, noting bytes past 0x7f (no byte of the needle). A match found so is a
    // match in the lowered text: its characters are ASCII and lower-case to themselves in place. Without
    // one, the lowered text may still hold the needle only where the text holds a character whose lower
    // case holds an ASCII letter.
    const char first = needle.front();
    const std::size_t size = text.size();
    bool past_ascii = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            past_ascii = true;
            continue;
        }
        // The length test keeps text[i + j] inside the text. It continues instead of leaving the
        // loop so that past_ascii covers the text to its end.
        if (base::ascii_lower(c) != first || size - i < needle.size()) continue;
        std::size_t j = 1;
        while (j < needle.size() && base::ascii_lower(text[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    // Lower-casing builds a new string, so it is left for the rare text that needs it: "300"
    // followed by the Kelvin sign holds "300k" only once lowered.
    return past_ascii &&
           (text.find(kDottedCapitalI) != std::string_view::npos ||
            text.find(kKelvinSign) != std::string_view::npos) &&
           base::to_lower(text).find(needle) != std::string::npos;
}

// `word` must be lower-cased already. "Émile" against "émile" has bytes past ASCII on both sides
// and takes the slower way through to_lower.
bool equals_lowered(std::string_view text, std::string_view word) {
    if (lowers_bytewise(text, word)) return base::eq_ignore_ascii_case(text, word);
    return base::to_lower(text) == word;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        text = base::trim_start(text);
        if (text.empty()) return out;
        // The word runs to the next white-space character.
        std::size_t end = 0;
        while (end < text.size()) {
            const std::string_view rest = text.substr(end);
            // A character is white space when trim_start would remove it, so words end by the same
            // rule that skips the gaps between them. The first character always passes, since the
            // text was just trimmed, and so each round takes at least one character.
            if (base::trim_start(rest).size() != rest.size()) break;
            // Moves on by a whole UTF-8 character: the test above must start at a character
            // boundary to recognise a white-space character of several bytes.
            ++end;
            while (end < text.size() && !base::is_char_boundary(text, end)) ++end;
        }
        out.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// True for the ancestor itself and for keywords below it, with '|' between levels.
// "Places|Italy|Rome" is under "places|italy" because the byte at index 12 is '|'; it is not under
// "place", where index 5 holds an 's'. The ancestor must be lower-cased already.
bool keyword_under(std::string_view keyword, std::string_view ancestor) {
    if (lowers_bytewise(keyword, ancestor)) {
        if (keyword.size() < ancestor.size()) return false;
        for (std::size_t i = 0; i < ancestor.size(); ++i)
            if (base::ascii_lower(keyword[i]) != ancestor[i]) return false;
        return keyword.size() == ancestor.size() || keyword[ancestor.size()] == '|';
    }
    const std::string k = base::to_lower(keyword);
    return k == ancestor || (k.starts_with(ancestor) && k[ancestor.size()] == '|');
}

std::optional<std::string_view> merged_kind(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
    if (stem.empty()) return std::nullopt;
    // Trailing digits, blanks and hyphens are dropped so that numbered results count too:
    // "Beach-HDR-2.jpg" becomes "beach-hdr" and is a merged HDR. A name such as "2024.jpg" has
    // nothing left and is none.
    std::string s = base::to_ascii_lower(stem);
    while (!s.empty() && (s.back() == ' ' || s.back() == '-' || (s.back() >= '0' && s.back() <= '9')))
        s.pop_back();
    if (s.empty()) return std::nullopt;
    // Must be tested before "-pano", which such a name ends with as well.
    if (s.ends_with("-hdr-pano")) return kMergedHdrPanorama;
    if (s.size() < 4) return std::nullopt;
    if (s.ends_with("-hdr")) return kMergedHdr;
    if (s.ends_with("-pano")) return kMergedPanorama;
    return std::nullopt;
}

bool has_person(const std::vector<Region>& regions, std::string_view name) {
    // Trimmed and lower-cased once for all regions, as equals_lowered needs it. The names in the
    // regions are compared with their blanks.
    const std::string wanted = base::to_lower(base::trim(name));
    for (const Region& r : regions) {
        if (r.kind.tag != RegionKind::Tag::Face || !r.name) continue;
        if (equals_lowered(*r.name, wanted)) return true;
    }
    return false;
}

// ---- search words ----

SearchWord::SearchWord(std::string_view word) {
    // The whole word is lowered here, once, because the comparisons in matches() expect a lowered
    // value.
    std::string w = base::to_lower(word);
    const std::size_t colon = w.find(':');
    if (colon == std::string::npos) {
        key_ = Key::Plain;
        value_ = std::move(w);
        return;
    }
    // Only the first colon divides: "name:a:b" has the key "name" and the value "a:b".
    const std::string_view key = std::string_view(w).substr(0, colon);
    value_ = w.substr(colon + 1);
    if (key.empty() || key.size() > kMaxKeyLength) return;  // fails every photo
    static constexpr std::array<std::pair<std::string_view, Key>, 22> kKeys{{
        {"f", Key::Aperture},   {"aperture", Key::Aperture}, {"iso", Key::Iso},    {"focal", Key::Focal},
        {"stars", Key::Rating}, {"rating", Key::Rating},     {"kw", Key::Keyword}, {"keyword", Key::Keyword},
        {"who", Key::Person},   {"person", Key::Person},     {"flag", Key::Flag},  {"label", Key::Label},
        {"color", Key::Label},  {"type", Key::Kind},         {"kind", Key::Kind},  {"camera", Key::Camera},
        {"lens", Key::Lens},    {"name", Key::Name},         {"file", Key::Name},  {"date", Key::Date},
        {"copy", Key::Copy},    {"virtual", Key::Copy},
    }};
    for (const auto& [name, k] : kKeys)
        if (name == key) key_ = k;
    if (key == "edited") key_ = Key::Edited;
    // Anything else means no, so "copy:no" and "copy:" both ask for photos that are not copies.
    yes_ = value_ == "yes" || value_ == "true";
    if (!value_.empty()) {
        std::string_view number = value_;
        const char c = number.front();
        // "iso:>800" gives Greater and 800. The sign is cut from the view only, value_ keeps it.
        // With nothing after the sign, as in "iso:>", read_number fails and the word matches no
        // photo.
        if (c == '<' || c == '=' || c == '>') {
            compare_ = c == '<' ? Compare::Less : c == '>' ? Compare::Greater : Compare::Equal;
            number.remove_prefix(1);
        }
        number_ok_ = read_number(number, number_);
    }
    // Runs after the number was read, because `number` is a view into value_. The trimmed view
    // points there too, hence the separate string before the assignment.
    if (key_ == Key::Person) value_ = std::string(base::trim(value_));
}

bool SearchWord::number_passes(double stored) const {
    if (!number_ok_) return false;
    // Less and Greater are strict: "iso:>800" passes 801 but not 800.
    switch (compare_) {
        case Compare::Less:
            return stored < number_;
        case Compare::Greater:
            return stored > number_;
        case Compare::Equal:
            return std::fabs(stored - number_) < 1e-9;
    }
    return false;
}

bool SearchWord::matches(const Photo& p) const {
    const Meta& m = p.meta;
    switch (key_) {
        case Key::Plain:
            // A plain word may stand anywhere inside these texts or a keyword, whereas "kw:" below
            // compares whole keyword levels.
            if (contains_lowered(p.file_name, value_) || contains_lowered(m.title, value_) ||
                contains_lowered(m.caption, value_) || contains_lowered(m.camera, value_) ||
                contains_lowered(m.lens, value_) || contains_lowered(m.location, value_) ||
                contains_lowered(p.format, value_))
                return true;
            for (const std::string& k : m.keywords)
                if (contains_lowered(k, value_)) return true;
            return false;
        case Key::Aperture:
            // A photo without the value fails whatever the comparison: with no aperture stored,
            // neither "f:<4" nor "f:>4" finds it.
            return m.aperture && number_passes(static_cast<double>(*m.aperture));
        case Key::Iso:
            return m.iso && number_passes(static_cast<double>(*m.iso));
        case Key::Focal:
            return m.focal_mm && number_passes(static_cast<double>(*m.focal_mm));
        case Key::Rating:
            return number_passes(static_cast<double>(p.rating));
        case Key::Keyword:
            for (const std::string& k : m.keywords)
                if (keyword_under(k, value_)) return true;
            return false;
        case Key::Person:
            for (const Region& r : m.regions)
                if (r.kind.tag == RegionKind::Tag::Face && r.name && equals_lowered(*r.name, value_))
                    return true;
            return false;
        case Key::Flag: {
            // A value that names no flag matches nothing.
            const std::optional<Flag> f = parse_flag(value_);
            return f && *f == p.flag;
        }
        case Key::Label:
            return p.label && base::eq_ignore_ascii_case(debug_name(*p.label), value_);
        case Key::Kind:
            return base::eq_ignore_ascii_case(debug_name(p.kind), value_);
        case Key::Camera:
            return contains_lowered(m.camera, value_);
        case Key::Lens:
            return contains_lowered(m.lens, value_);
        case Key::Name:
            return contains_lowered(p.file_name, value_);
        case Key::Date:
            // Compares the start of the date text, so "date:2024" finds the whole year and a
            // longer value narrows it.
            return date_text(p).starts_with(value_);
        case Key::Copy:
            return yes_ == p.copy_of.has_value();
        case Key::Edited:
            return yes_ == p.is_edited();
        case Key::Fails:
            return false;
    }
    return false;
}

// Parses the word anew at each call; to test many photos, build one SearchWord and call matches()
// on it.
bool token_matches(const Photo& photo, std::string_view word) {
    return SearchWord(word).matches(photo);
}

}  // namespace vm::catalog::query
