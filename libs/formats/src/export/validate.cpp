// The strict check of an export parameter object and its did-you-mean messages.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <formats/export/options.hpp>
#include <json/schema.hpp>
#include <limits>
#include <string>
#include <vector>

#include "options_json.hpp"

namespace vm::formats::exports {

namespace {

// Allows two edits, enough for one swapped pair of letters, which counts as two substitutions.
constexpr std::size_t kMaxSuggestDistance = 2;
constexpr double kMaxFlatNumber = 1'000'000'000.0;
constexpr std::uint8_t kMaxColor = 255;
constexpr std::size_t kColorChannels = 3;

using Check = base::expected<void, std::string>;

// Gives every rule the same failure form; success is the empty expected, written `return {}`.
Check fail(std::string message) {
    return base::unexpected(std::move(message));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Only A to Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
    // through untouched.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The shortest decimal digits of a bound in its own width, without a fraction when it is whole
// ("0", "1000000000", "0.005").
std::string shortest_f64(double v) {
    return fmt::format("{}", v);
}
// Has to take a float: 0.005f widened to double would print as 0.004999999888241291.
std::string shortest_f32(float v) {
    return fmt::format("{}", v);
}

// A JSON integer within [lo, hi].
bool integer_in(const json::Value& v, std::int64_t lo, std::uint64_t hi) {
    // The test lo <= 0 comes first so that a negative lo is never cast to unsigned, where it would
    // turn into a huge bound.
    if (v.kind() == json::Kind::U64)
        return v.as_u64() <= hi && (lo <= 0 || v.as_u64() >= static_cast<std::uint64_t>(lo));
    if (v.kind() == json::Kind::I64) return v.as_i64() >= lo;
    return false;
}

// The bounds in the message are the ones tested, so `quality` with 1 and 100 reads "must be an
// integer 1..100".
Check integer_rule(std::string_view key, const json::Value& v, std::int64_t lo, std::uint64_t hi) {
    if (integer_in(v, lo, hi)) return {};
    return fail(fmt::format("`{}` must be an integer {}..{}", key, lo, hi));
}

Check number_rule(std::string_view key, const json::Value& v) {
    if (v.is_number()) {
        const double n = v.number_as_f64();
        // A NaN fails both comparisons and an infinity fails one of them, so both end in the
        // message below.
        if (n >= 0.0 && n <= kMaxFlatNumber) return {};
    }
    return fail(
        fmt::format("`{}` must be a number {}..{}", key, shortest_f64(0.0), shortest_f64(kMaxFlatNumber)));
}

Check bool_rule(std::string_view key, const json::Value& v) {
    if (v.is_bool()) return {};
    return fail(fmt::format("`{}` must be true or false", key));
}

Check string_rule(std::string_view key, const json::Value& v) {
    if (v.is_string()) return {};
    return fail(fmt::format("`{}` must be a string", key));
}

// A string equal, ASCII case ignored, to one of `words`.
Check word_rule(std::string_view key, const json::Value& v, std::span<const std::string_view> words) {
    if (!v.is_string()) return fail(fmt::format("`{}` must be a string", key));
    // Both sides are lowered, so "LZW" matches "lzw", while the message still lists the words as
    // written in the table.
    const std::string w = ascii_lower(v.as_string());
    if (std::ranges::any_of(words, [&](std::string_view x) { return ascii_lower(x) == w; })) return {};
    return fail(fmt::format("`{}` must be one of {}", key, fmt::join(words, "|")));
}

// The exact word of an enumeration, or the one-key object {"word": null}.
template <class E>
bool exact_word(const json::Value& v) {
    // The value read is dropped and only success counts. Unlike word_rule, this takes its words
    // from the json_enum table of E and keeps case significant.
    return json::from_value<E>(v, json::Road::Tree).has_value();
}

// Works in two stages: the keys first, so that a misspelt one gets a suggestion, then read_resize,
// which judges the values and whose error is quoted behind the `resize` prefix.
Check resize_rule(const json::Value& v) {
    if (!v.is_object()) return fail("`resize` must be an object {mode, value, height?, dontEnlarge?}");
    for (const auto& [key, value] : v.as_object())
        if (std::ranges::find(kResizeKeys, key) == kResizeKeys.end())
            return fail(unknown_key("resize key", key, kResizeKeys));
    if (auto read = read_resize(v); !read) return fail(fmt::format("`resize`: {}", read.error()));
    return {};
}

// A watermark number: finite and within the 32-bit float bounds widened to 64 bits.
Check mark_number(std::string_view key, const json::Value& v, float lo, float hi, std::string_view what) {
    if (v.is_number()) {
        const double n = v.number_as_f64();
        // Comparing in double against the widened float bounds lets the printed limits through:
        // 0.4f widens to about 0.400000006, so a JSON 0.4 passes, and 0.005f widens to slightly
        // less than 0.005.
        if (std::isfinite(n) && n >= static_cast<double>(lo) && n <= static_cast<double>(hi)) return {};
    }
    return fail(fmt::format("`watermark.{}` must be a number {}..{} ({})", key, shortest_f32(lo),
                            shortest_f32(hi), what));
}

// Holds the rule for each watermark key; the first matching branch returns. Keys are compared
// exactly, so "Text" falls through to unknown_key, which then suggests `text`.
Check mark_key(std::string_view key, const json::Value& v) {
    constexpr std::string_view kShortEdge = "fraction of the short edge";
    if (key == "text" || key == "image") {
        if (v.is_string()) return {};
        return fail(fmt::format("`watermark.{}` must be a string", key));
    }
    if (key == "vertical" || key == "shadow") {
        if (v.is_bool()) return {};
        return fail(fmt::format("`watermark.{}` must be true or false", key));
    }
    if (key == "size") return mark_number(key, v, 0.005f, 0.5f, kShortEdge);
    if (key == "inset") return mark_number(key, v, 0.0f, 0.4f, kShortEdge);
    if (key == "opacity") return mark_number(key, v, 0.0f, 1.0f, "0 = invisible, 1 = solid");
    if (key == "imageWidth") return mark_number(key, v, 0.01f, 1.0f, "fraction of the photo's width");
    if (key == "color") {
        // The order matters: the kind is tested before as_array is used, and the length before the
        // elements. [255, 0, 0] passes; [256, 0, 0] and [255, 0] do not.
        const bool ok = v.is_array() && v.as_array().size() == kColorChannels &&
                        std::ranges::all_of(v.as_array(),
                                            [](const json::Value& c) { return integer_in(c, 0, kMaxColor); });
        if (ok) return {};
        return fail("`watermark.color` must be [r, g, b] with 0..255 each (sRGB)");
    }
    if (key == "anchor") {
        if (exact_word<Anchor>(v)) return {};
        return fail(fmt::format("`watermark.anchor` must be one of {}",
                                fmt::join(json::enum_names_of<Anchor>.names, "|")));
    }
    return fail(unknown_key("watermark key", key, kWatermarkKeys));
}

// Accepts two forms: a bare string, passed whatever its content, or an object checked key by key
// and then read as a whole.
Check watermark_rule(const json::Value& v) {
    if (v.is_string()) return {};
    if (!v.is_object())
        return fail(
            "`watermark` must be text or an object {text, vertical, size, opacity, anchor, inset, color, "
            "shadow, "
            "image, imageWidth}");
    for (const auto& [key, value] : v.as_object()) {
        // A null counts as not given. It is skipped before its key is looked at, so mark_key never
        // sees a null.
        if (value.is_null()) continue;
        if (auto c = mark_key(key, value); !c) return c;
    }
    // The loop judges entries one at a time; this trial read makes sure the object as a whole is
    // one the reader takes.
    if (auto read = read_watermark(v); !read) return fail(fmt::format("`watermark`: {}", read.error()));
    return {};
}

// One rule per top-level key, the first match returning. The caller has already skipped nulls, so
// a rule may treat every other kind as an error. A new parameter needs a branch here and an entry
// in kParamKeys, which feeds the suggestions.
Check check_entry(std::string_view key, const json::Value& v) {
    constexpr std::array<std::string_view, 6> kFlatSizes{"longEdge", "shortEdge",  "width",
                                                         "height",   "megapixels", "percent"};
    if (key == "format") {
        if (!v.is_string()) return fail("`format` must be a string");
        if (parse_format(v.as_string())) return {};
        return fail("`format` must be one of jpeg|png|tiff|webp|avif|dng|original");
    }
    if (key == "quality") return integer_rule(key, v, 1, 100);
    if (key == "resize") return resize_rule(v);
    if (std::ranges::find(kFlatSizes, key) != kFlatSizes.end()) return number_rule(key, v);
    if (key == "dontEnlarge" || key == "removeLocation" || key == "background") return bool_rule(key, v);
    if (key == "ppi") return integer_rule(key, v, 1, kMaxOutputSide);
    // The upper bound is that of an unsigned 32-bit integer, 4294967295.
    if (key == "limitKb") return integer_rule(key, v, 0, std::numeric_limits<std::uint32_t>::max());
    if (key == "startNumber") return integer_rule(key, v, 0, 999'999);
    // The bound is the signed 64-bit maximum, although the value is read as unsigned; a larger id
    // is refused.
    if (key == "id") return integer_rule(key, v, 0, std::numeric_limits<std::int64_t>::max());
    // The temporary array lives until the end of the return statement, so the span that word_rule
    // receives stays valid for the whole call.
    if (key == "sharpen")
        return word_rule(key, v, std::array<std::string_view, 4>{"none", "screen", "matte", "glossy"});
    if (key == "sharpenAmount")
        return word_rule(key, v, std::array<std::string_view, 3>{"low", "standard", "high"});
    if (key == "conflict")
        return word_rule(key, v, std::array<std::string_view, 3>{"unique", "overwrite", "skip"});
    if (key == "metadata")
        return word_rule(key, v,
                         std::array<std::string_view, 4>{"all", "allExceptCamera", "copyright", "none"});
    // This list differs from the codec's table: "zip" is accepted next to "deflate", and
    // "packbits" is not.
    if (key == "tiffCompression")
        return word_rule(key, v, std::array<std::string_view, 4>{"none", "lzw", "zip", "deflate"});
    if (key == "dngCompression") {
        if (exact_word<DngCompression>(v)) return {};
        return fail("`dngCompression` must be one of lossless|deflate|uncompressed");
    }
    if (key == "naming" || key == "subfolder" || key == "path" || key == "dir" || key == "preset")
        return string_rule(key, v);
    if (key == "watermark") return watermark_rule(v);
    if (key == "colorSpace") {
        if (!v.is_string()) return fail("`colorSpace` must be a string");
        if (pipeline::parse_output_space(v.as_string())) return {};
        return fail("`colorSpace` must be one of srgb|displayP3|adobeRgb|proPhoto|rec2020");
    }
    if (key == "bitDepth") {
        // The kind is tested before as_u64 is called, so strings and negative numbers fail here
        // without being read as unsigned.
        const bool ok = v.kind() == json::Kind::U64 &&
                        (v.as_u64() == 8 || v.as_u64() == 10 || v.as_u64() == 16 || v.as_u64() == 32);
        if (ok) return {};
        return fail("`bitDepth` must be 8, 10, 16 or 32");
    }
    if (key == "ids") {
        // An empty array passes, since all_of holds for no elements.
        const bool ok = v.is_array() && std::ranges::all_of(v.as_array(), [](const json::Value& e) {
                            return e.kind() == json::Kind::U64;
                        });
        if (ok) return {};
        return fail("`ids` must be an array of photo ids");
    }
    // Reached only when no branch above knows the key.
    return fail(unknown_key("parameter", key, kParamKeys));
}

// UTF-8 text as code points; a byte that does not start a well-formed sequence counts as one.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the length: 0xxxxxxx is 1, 110xxxxx is 2,
        // 1110xxxx is 3 and 11110xxx is 4. A continuation byte or any other pattern gives 0.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        // The length is checked against the end of the text here, so the loop below cannot read
        // past it.
        bool ok = len != 0 && i + len <= s.size();
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c >> 6) == 0x2;
            // Each following byte adds six bits. The bytes C3 A9 start with 0x03 and end as (0x03
            // << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // Only the one bad byte is consumed, so decoding resumes at the next byte and a valid
            // character after it is still recognised.
            out.push_back(b);
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

}  // namespace

// Levenshtein distance over code points, so an accented letter counts as one edit rather than two
// bytes. A single row is kept: after round i, row[j] is the distance between the first i
// characters of a and the first j of b. "widht" against "width" gives 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::vector<char32_t> x = code_points(a);
    const std::vector<char32_t> y = code_points(b);
    std::vector<std::size_t> row(y.size() + 1);
    // Turning an empty prefix into j characters takes j insertions.
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // Keeps the previous round's value for j - 1, which the writes to row would otherwise have
        // destroyed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            // The three candidates are dropping a character of a, inserting one of b, and
            // replacing one, which is free when the two are equal. row[j] on the right is still
            // the value of the previous round.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[y.size()];
}

// Builds the message for parameter, resize and watermark keys alike. A close match yields one
// suggestion, otherwise the whole list is printed: "qualty" is one edit from `quality` and
// suggests it.
std::string unknown_key(std::string_view what, std::string_view key,
                        std::span<const std::string_view> known) {
    // Case is ignored for the suggestion only, so "Quality" has distance 0 and is answered with
    // `quality`.
    const std::string lowered = ascii_lower(key);
    std::optional<std::string_view> best;
    // One above the limit, so the first candidate within the limit always wins. It also means d ==
    // best_distance can hold only once best is set, which makes reading *best below valid.
    std::size_t best_distance = kMaxSuggestDistance + 1;
    for (std::string_view k : known) {
        const std::size_t d = edit_distance(lowered, ascii_lower(k));
        if (d > kMaxSuggestDistance) continue;
        // On a tie the name first in byte order wins, whatever the order of the list: "idd" is one
        // edit from both `id` and `ids`, and `id` is suggested.
        if (d < best_distance || (d == best_distance && k < *best)) {
            best = k;
            best_distance = d;
        }
    }
    if (best) return fmt::format("unknown {} `{}` (did you mean `{}`?)", what, key, *best);
    return fmt::format("unknown {} `{}` (one of {})", what, key, fmt::join(known, ", "));
}

// Checks each entry on its own and stops at the first failure. Combinations of keys are not
// compared here.
base::expected<void, std::string> ExportOptions::validate(const json::Value& params) {
    if (!params.is_object()) return base::unexpected<std::string>("params must be an object");
    // A value tree keeps its keys in byte order; a buffered object is visited in that order too.
    std::vector<const json::Object::Member*> entries;
    // Pointers suffice because params is const and outlives the loop; no value is copied.
    for (const auto& member : params.as_object()) entries.push_back(&member);
    // The order decides which of several errors is reported: with both `quality` and `ppi` at 0,
    // the message is about `ppi`.
    std::ranges::stable_sort(entries, {},
                             [](const json::Object::Member* m) -> std::string_view { return m->first; });
    for (const json::Object::Member* m : entries) {
        // A null means the parameter is not given, whatever its key, so the rules never have to
        // allow for one.
        if (m->second.is_null()) continue;
        if (auto c = check_entry(m->first, m->second); !c) return base::unexpected(std::move(c.error()));
    }
    return {};
}

}  // namespace vm::formats::exports
