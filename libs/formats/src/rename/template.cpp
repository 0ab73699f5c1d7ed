/*
 * Expands rename templates such as "{date}_{seq:3}" into file names and relative folder names for
 * a photo, and supplies the checks and help that go with them. expand and expand_folder send text
 * through expand_tokens, which asks tag_value about each tag, and then through sanitize, so
 * metadata can't bring a path separator into a name. A tag unknown to tag_value stays as typed,
 * and unknown_tokens finds such tags by that very effect. The help takes its examples from the
 * same expansion, run on one built-in sample photo.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <base/utf8.hpp>
#include <filesystem>
#include <formats/rename/template.hpp>
#include <limits>

namespace vm::formats::rename {

namespace {

constexpr std::string_view kDefaultDateFormat = "%Y%m%d";
constexpr std::string_view kFallbackName = "photo";
constexpr std::string_view kUnknownFolder = "unknown";
// Stands in for any date part that the stored text is too short to supply, the year included.
constexpr std::string_view kShortDate = "00";
constexpr std::uint64_t kDefaultWidth = 1;

// Where each date directive copies from the "YYYY-MM-DDTHH:MM:SS" text (end excluded).
struct DateDirective {
    char letter;
    std::size_t begin;
    std::size_t end;
    std::string_view meaning;
};
// For "2026-01-14T05:58:48", %m copies positions 5 and 6, "01", and %H copies 11 and 12, "05". The
// positions are fixed, so nothing is parsed or converted between time zones.
constexpr std::array<DateDirective, 7> kDirectives{{
    {'Y', 0, 4, "year, 4 digits"},
    {'y', 2, 4, "year, 2 digits"},
    {'m', 5, 7, "month 01\u201312"},
    {'d', 8, 10, "day 01\u201331"},
    {'H', 11, 13, "hour 00\u201323"},
    {'M', 14, 16, "minute"},
    {'S', 17, 19, "second"},
}};
constexpr std::string_view kPercentMeaning = "a literal %";

// The tag is more than a label: token_help_json expands it as a template to get the example, so it
// must be written exactly as a user would type it.
struct TokenHelp {
    std::string_view tag;
    std::vector<std::string_view> aliases;
    std::string_view meaning;
};

// Built on the first call and then shared; the alias vectors keep the table from being a constexpr
// array like the others.
const std::vector<TokenHelp>& help_rows() {
    static const std::vector<TokenHelp> rows{
        {"{name}", {"{filename}"}, "Original file name without its extension"},
        {"{num}", {}, "The number at the end of the original name (IMG_0042 \u2192 0042)"},
        {"{seq}", {"{n}"}, "Sequence number, counting from the start number"},
        {"{seq:3}", {"{n:3}"}, "Sequence number zero-padded to N digits (1\u20139)"},
        {"{date}", {}, "Capture date as YYYYMMDD"},
        {"{date:%Y%m%d_%H%M%S}", {}, "Capture date and time in your own format (directives below)"},
        {"{folder}", {}, "Name of the folder the original is in"},
        {"{camera}", {}, "Camera make and model"},
        {"{lens}", {}, "Lens"},
        {"{iso}", {}, "ISO speed"},
        {"{rating}", {}, "Star rating (0\u20135)"},
        {"{title}", {}, "Title metadata"},
        {"{creator}", {}, "Creator metadata"},
        {"{ext}", {}, "Original extension without the dot"},
    };
    return rows;
}

constexpr std::array<std::string_view, 6> kNotes{
    "The original extension is always added; {ext} only puts it inside the name as well.",
    "A blank template keeps the original names.",
    "{date} is the capture time; a photo without one uses the time it was imported.",
    "Missing metadata ({camera}, {title}\u2026) leaves an empty gap; a name that comes out empty keeps the "
    "original name.",
    "Unknown tags stay as typed \u2014 check the preview for a {typo}.",
    "Characters not allowed in file names (/ \\ : * ? \" < > |) become -; an existing name gets -1, "
    "-2\u2026.",
};
// Describes the photo made by sample_photo, so its file name and capture time must change together
// with that function.
constexpr std::string_view kSampleText = "IMG_0042.CR3, captured 2026-01-14 05:58:48";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The width of "{seq:arg}": the argument's value (capped), or `pad` for anything else.
std::uint64_t seq_width(std::optional<std::string_view> arg, std::uint64_t pad) {
    std::uint64_t width = pad;
    if (arg) {
        // One leading plus sign is accepted, so "+3" means 3. An empty argument, a minus sign or
        // any letter falls back to pad.
        std::string_view a = *arg;
        if (a.starts_with('+')) a.remove_prefix(1);
        bool ok = !a.empty() && std::all_of(a.begin(), a.end(), is_digit);
        std::uint64_t v = 0;
        for (char c : a) {
            if (!ok) break;
            const auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying whether v * 10 + d still fits in 64 bits. A number too long
            // for that counts as invalid and gives pad, while one that fits but is large, such as
            // 99, is capped below.
            if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) ok = false;
            v = v * 10 + d;
        }
        if (ok) width = v;
    }
    return std::min(width, kMaxSeqWidth);
}

std::string format_date(std::string_view date, std::string_view directives) {
    std::string out;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        const char c = directives[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // A lone % at the end has no letter to go with it and is kept as text.
        if (i + 1 == directives.size()) {
            out += '%';
            break;
        }
        const char d = directives[++i];
        if (d == '%') {
            out += '%';
            continue;
        }
        auto it = std::find_if(kDirectives.begin(), kDirectives.end(),
                               [d](const DateDirective& x) { return x.letter == d; });
        // An unknown directive such as %q comes out unchanged, which lets the user spot it in the
        // result.
        if (it == kDirectives.end()) {
            out += '%';
            out += d;
        } else if (it->end > date.size() || !base::is_char_boundary(date, it->begin) ||
                   !base::is_char_boundary(date, it->end)) {
            // Also used when a cut would fall inside a multi-byte character, as the output would
            // then no longer be valid UTF-8.
            out += kShortDate;
        } else {
            out += date.substr(it->begin, it->end - it->begin);
        }
    }
    return out;
}

// For "/Card/DCIM/IMG_0042.CR3" this is "DCIM". A source without a path gives an empty name.
std::string folder_name_of(const catalog::Photo& photo) {
    const std::string* path = photo.source.path();
    if (!path) return {};
    std::filesystem::path folder = std::filesystem::path(*path).parent_path();
    // File system names may hold bytes that aren't valid UTF-8, so these are replaced before the
    // name joins other text.
    return base::utf8_lossy(folder.filename().string());
}

// Returns the digits as text, which keeps leading zeros: "IMG_0042" gives "0042". A stem that
// doesn't end in a digit gives an empty view.
std::string_view trailing_digits(std::string_view stem) {
    std::size_t i = stem.size();
    while (i > 0 && is_digit(stem[i - 1])) --i;
    return stem.substr(i);
}

// The value of a known tag word, or nothing for an unknown one.
std::optional<std::string> tag_value(std::string_view word, std::optional<std::string_view> arg,
                                     const catalog::Photo& photo, std::uint64_t seq, std::uint64_t pad) {
    // Both parts are views into photo.file_name, so the branches below copy them into strings.
    const auto [stem, ext] = split_name(photo.file_name);
    const catalog::Meta& m = photo.meta;
    if (word == "name" || word == "filename") return std::string(stem);
    if (word == "num") return std::string(trailing_digits(stem));
    if (word == "seq" || word == "n") {
        const auto width = static_cast<int>(seq_width(arg, pad));
        // The width is a minimum: 7 at width 3 gives "007", while 1234 stays "1234".
        return fmt::format("{:0{}}", seq, width);
    }
    if (word == "date") {
        // The import time steps in when the photo has no capture time, so the tag has a date text
        // to work from either way.
        const std::string& date = photo.captured ? *photo.captured : photo.imported;
        return format_date(date, arg.value_or(kDefaultDateFormat));
    }
    if (word == "folder") return folder_name_of(photo);
    if (word == "camera") return m.camera;
    if (word == "lens") return m.lens;
    if (word == "iso") return m.iso ? fmt::format("{}", *m.iso) : std::string();
    if (word == "rating") return fmt::format("{}", photo.rating);
    if (word == "title") return m.title;
    if (word == "creator") return m.creator;
    if (word == "ext") return std::string(ext);
    // Nothing differs from an empty string here: a known tag without metadata vanishes from the
    // name, whereas an unknown one is written back as typed.
    return std::nullopt;
}

// Covers the ASCII control characters, DEL and the range U+0080 to U+009F.
bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

std::string_view trim_dots(std::string_view s) {
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    return s;
}

// Splits at every "/" and "\".
std::vector<std::string_view> split_folders(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is added too. Empty pieces are kept:
    // "a//b" gives "a", "" and "b", and the callers deal with them.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '/' || s[i] == '\\') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool is_dot_name(std::string_view s) {
    return s == "." || s == "..";
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Calls `f(candidate)` for each "{…}" of the template, as the expansion scans it.
template <class F>
void each_candidate(std::string_view tmpl, F f) {
    while (true) {
        const std::size_t open = tmpl.find('{');
        if (open == std::string_view::npos) return;
        // Takes the nearest closing brace, as expand_tokens does; the two scans must agree or
        // unknown_tokens would test different pieces from those expanded.
        const std::size_t close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) return;
        f(tmpl.substr(open, close - open + 1));
        tmpl.remove_prefix(close + 1);
    }
}

}  // namespace

// Splits at the last dot: "a.tar.gz" gives "a.tar" and "gz". A dot in first place starts a hidden
// file's name, not an extension. The views point into the argument, which has to outlive them.
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string expand_tokens(std::string_view tmpl, const catalog::Photo& photo, std::uint64_t seq,
                          std::uint64_t pad) {
    std::string out;
    std::string_view rest = tmpl;
    while (true) {
        const std::size_t open = rest.find('{');
        if (open == std::string_view::npos) {
            out += rest;
            return out;
        }
        out += rest.substr(0, open);
        const std::size_t close = rest.find('}', open + 1);
        // An opening brace that is never closed makes the rest of the template plain text.
        if (close == std::string_view::npos) {
            out += rest.substr(open);
            return out;
        }
        const std::string_view token = rest.substr(open + 1, close - open - 1);
        // Only the first colon divides tag and argument, so "{date:%H:%M}" keeps "%H:%M" whole.
        const std::size_t colon = token.find(':');
        std::optional<std::string_view> arg;
        if (colon != std::string_view::npos) arg = token.substr(colon + 1);
        // Tag words ignore case and surrounding blanks; the argument is passed on exactly as
        // typed.
        const std::string word = base::to_ascii_lower(base::trim(token.substr(0, colon)));
        if (auto value = tag_value(word, arg, photo, seq, pad)) {
            // The value goes straight to the output and isn't scanned again, so a title that
            // contains "{iso}" appears literally.
            out += *value;
        } else {
            out += '{';
            out += token;
            out += '}';
        }
        rest.remove_prefix(close + 1);
    }
}

// Makes text usable as one file or folder name: forbidden and control characters become "-", and
// blanks and dots at the ends are trimmed. The result can be empty, which callers must handle.
std::string sanitize(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    std::size_t i = 0;
    // Has to stay alive through the loop, because s only views it.
    const std::string lossy = base::utf8_lossy(text);
    std::string_view s = lossy;
    while (i < s.size()) {
        const auto lead = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        // The lead byte tells how long the UTF-8 character is, so multi-byte characters are copied
        // whole and never tested byte by byte.
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        len = std::min(len, s.size() - i);
        char32_t c = lead;
        // Two-byte characters are decoded since U+0080 to U+009F are encoded that way: the bytes
        // C2 85 give 0x85, a control character. Longer sequences lie above that range and need no
        // decoding.
        if (len == 2) c = ((lead & 0x1FU) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3FU);
        const char ch = s[i];
        const bool bad = len == 1 && (ch == '/' || ch == '\\' || ch == ':' || ch == '*' || ch == '?' ||
                                      ch == '"' || ch == '<' || ch == '>' || ch == '|');
        if (bad || ((len == 1 || len == 2) && is_control(c)))
            cleaned += '-';
        else
            cleaned.append(s.substr(i, len));
        i += len;
    }
    std::string_view v = base::trim(cleaned);
    v = trim_dots(v);
    // Trimming dots can expose new blanks: ". name ." becomes " name " and only now "name".
    v = base::trim(v);
    return std::string(v);
}

std::string expand(std::string_view tmpl, const catalog::Photo& photo, std::uint64_t seq) {
    const auto [stem, ext] = split_name(photo.file_name);
    std::string name = sanitize(expand_tokens(tmpl, photo, seq, kDefaultWidth));
    // A blank template, or one whose tags are all empty, keeps the original stem. If sanitising
    // empties that as well, a fixed word is used.
    if (name.empty()) name = sanitize(stem);
    if (name.empty()) name = kFallbackName;
    // Joined last, so the emptiness checks above look at the name alone. The extension keeps its
    // original letter case.
    if (!ext.empty()) {
        name += '.';
        name += ext;
    }
    return name;
}

std::vector<std::string> expand_folder(std::string_view tmpl, const catalog::Photo& photo,
                                       std::uint64_t seq) {
    std::vector<std::string> out;
    // Splitting comes before expansion, so only separators typed in the template create folders. A
    // title "A/B" in "{title}" gives the single folder "A-B".
    for (std::string_view piece : split_folders(tmpl)) {
        piece = base::trim(piece);
        if (piece.empty() || is_dot_name(piece)) continue;
        std::string name = sanitize(expand_tokens(piece, photo, seq, kDefaultWidth));
        // An empty expansion gets a placeholder instead of being dropped, so the folder depth
        // stays the same for photos with missing metadata.
        out.push_back(name.empty() ? std::string(kUnknownFolder) : std::move(name));
    }
    return out;
}

// Capture and import times differ on purpose of the example: "{date}" must show 20260114, the
// capture day, and not the import day.
catalog::Photo sample_photo() {
    auto p = catalog::Photo::make(catalog::PhotoId{0}, catalog::Source::file("/Card/DCIM/IMG_0042.CR3"),
                                  "IMG_0042.CR3", "CR3", 6000, 4000, "2026-01-20T10:00:00");
    constexpr std::uint8_t kSampleRating = 4;
    constexpr std::uint32_t kSampleIso = 400;
    p.captured = "2026-01-14T05:58:48";
    p.rating = kSampleRating;
    p.meta.camera = "Canon EOS R5";
    p.meta.lens = "RF24-70mm F2.8";
    p.meta.iso = kSampleIso;
    p.meta.title = "Harbour";
    p.meta.creator = "Ines Marr";
    return p;
}

// Uses sequence number 1, so "{seq:3}" shows "001".
std::string token_example(std::string_view tmpl) {
    return expand_tokens(tmpl, sample_photo(), 1, kDefaultWidth);
}

std::vector<std::string> unknown_tokens(std::string_view tmpl) {
    const catalog::Photo sample = sample_photo();
    std::vector<std::string> out;
    each_candidate(tmpl, [&](std::string_view candidate) {
        // A known tag changes when expanded, even if only to an empty text, so a candidate that
        // comes back unchanged is unknown.
        if (expand_tokens(candidate, sample, 1, kDefaultWidth) != candidate) return;
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.emplace_back(candidate);
    });
    return out;
}

// Returns the message for a template that can't be used, or nothing when it is acceptable. Tags
// aren't checked here; that is left to unknown_tokens.
std::optional<std::string> folder_template_error(std::string_view tmpl) {
    const std::string_view t = base::trim(tmpl);
    if (t.empty()) return "the folder template is empty";
    if (t.front() == '/' || t.front() == '\\' || t.front() == '~' ||
        (t.size() >= 2 && is_ascii_letter(t[0]) && t[1] == ':'))
        return "the folder template must be relative to the destination (no leading /, \\, ~ or drive)";
    // Pieces are trimmed first, just as in expand_folder, so " .. " is caught too. That function
    // silently drops such pieces, while this one tells the user.
    for (std::string_view piece : split_folders(t))
        if (is_dot_name(base::trim(piece))) return "the folder template may not contain . or .. folders";
    return std::nullopt;
}

json::Value token_help_json() {
    json::Value directives = json::Value::array();
    for (const DateDirective& d : kDirectives) {
        json::Value row = json::Value::object();
        row.set("directive", fmt::format("%{}", d.letter));
        row.set("meaning", d.meaning);
        directives.push_back(std::move(row));
    }
    // Added by hand because format_date handles "%%" before it consults the directive table.
    json::Value percent = json::Value::object();
    percent.set("directive", "%%");
    percent.set("meaning", kPercentMeaning);
    directives.push_back(std::move(percent));

    json::Value notes = json::Value::array();
    for (std::string_view n : kNotes) notes.push_back(n);

    json::Value tokens = json::Value::array();
    for (const TokenHelp& row : help_rows()) {
        json::Value aliases = json::Value::array();
        for (std::string_view a : row.aliases) aliases.push_back(a);
        json::Value t = json::Value::object();
        t.set("aliases", std::move(aliases));
        // Computed by the real expansion, so the example follows any change in how a tag behaves.
        t.set("example", token_example(row.tag));
        t.set("meaning", row.meaning);
        t.set("tag", row.tag);
        tokens.push_back(std::move(t));
    }

    json::Value out = json::Value::object();
    out.set("dateDirectives", std::move(directives));
    out.set("notes", std::move(notes));
    out.set("sample", kSampleText);
    out.set("tokens", std::move(tokens));
    return out;
}

}  // namespace vm::formats::rename
