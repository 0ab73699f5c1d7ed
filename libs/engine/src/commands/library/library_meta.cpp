// Descriptive metadata: editing the fields of the target photos, the copy of one photo's rights and
// description fields and pasting them onto others, and reading GPS coordinates from text.

#include <fmt/format.h>

#include <algorithm>
#include <base/utf8.hpp>
#include <charconv>
#include <cmath>
#include <engine/commands/library/library.hpp>
#include <engine/commands/organise/keywords_recent.hpp>
#include <engine/session/session.hpp>
#include <unordered_set>

#include "library_handlers.hpp"
#include "meta_text_fields.hpp"
#include "session/edit_state.hpp"

namespace vm::engine::cmd::library {

namespace {

constexpr double kMaxLatitude = 90.0;
constexpr double kMaxLongitude = 180.0;
constexpr double kMinutesPerDegree = 60.0;
constexpr double kSecondsPerDegree = 3600.0;
// Degrees, minutes and seconds; a fourth number makes the coordinate unreadable.
constexpr std::size_t kMaxCoordinateNumbers = 3;

// The string entries of an array parameter, or none when the key holds no array.
std::optional<std::vector<std::string>> strings(const json::Value& p, std::string_view key) {
    // Entries that are not strings are skipped, so ["a", 3] gives one entry. An empty array gives
    // an empty list, not none, and set_meta depends on the difference: "keywords": [] clears the
    // keywords, a missing key keeps them.
    const json::Value* v = p.find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : v->as_array())
        if (e.is_string()) out.push_back(e.as_string());
    return out;
}

// One coordinate: sign from the negative hemisphere letter or a leading minus, then degrees with
// optional minutes and seconds.
std::optional<double> coordinate(std::string_view part, char negative) {
    // Only ASCII letters are folded, so the bytes of a degree sign or other multi-byte character
    // stay as they are, and the caller must pass the hemisphere letter in upper case.
    std::string upper(part);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    bool minus = upper.find(negative) != std::string::npos;
    // The sign has to be read here because coordinate_numbers treats '-' as a separator. Letter
    // and minus do not cancel out: "-33 S" is -33.
    if (!minus) {
        auto first = upper.find_first_not_of(" \t\n\v\f\r");
        minus = first != std::string::npos && upper[first] == '-';
    }
    auto numbers = coordinate_numbers(upper);
    if (!numbers || numbers->empty() || numbers->size() > kMaxCoordinateNumbers) return std::nullopt;
    double value = (*numbers)[0];
    if (numbers->size() > 1) value += (*numbers)[1] / kMinutesPerDegree;
    if (numbers->size() > 2) value += (*numbers)[2] / kSecondsPerDegree;
    // The sign goes on last, so minutes and seconds add to the distance from zero: "33 30 S" is 33
    // + 30/60 = 33.5, then -33.5.
    return minus ? -value : value;
}

// The first Unicode white-space character's byte range, or none (the text is valid UTF-8).
std::optional<std::pair<std::size_t, std::size_t>> first_white_space(std::string_view text) {
    constexpr unsigned char kTwo = 0xC0;
    constexpr unsigned char kThree = 0xE0;
    constexpr unsigned char kFour = 0xF0;
    constexpr unsigned char kPayload = 0x3F;
    constexpr int kBits = 6;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = lead < kTwo ? 1 : lead < kThree ? 2 : lead < kFour ? 3 : 4;
        if (i + len > text.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For the bytes E3 80 80 it keeps 3, and two shifts by six bits give
        // U+3000.
        char32_t c = len == 1 ? lead : lead & (0x7FU >> len);
        for (std::size_t k = 1; k < len; ++k)
            c = (c << kBits) | (static_cast<unsigned char>(text[i + k]) & kPayload);
        // The end is past the whole character, so the caller can drop all bytes of a multi-byte
        // space.
        if (base::is_white_space(c)) return std::pair{i, i + len};
        i += len;
    }
    return std::nullopt;
}

// Where the GPS parameter leaves the positions: absent keeps them, a value sets or clears them.
using GpsChange = std::optional<std::optional<std::pair<double, double>>>;

// The outer optional says whether "gps" was given, the inner one whether there is a position. Null
// and blank text clear the position; text that can't be read is an error, never a clear.
Expected<GpsChange> read_gps(const json::Value& p) {
    constexpr std::string_view name = "photo.setMeta";
    const json::Value* v = p.find("gps");
    if (!v) return GpsChange();
    if (v->is_null()) return GpsChange(std::optional<std::pair<double, double>>());
    if (v->is_string()) {
        if (base::trim(v->as_string()).empty()) return GpsChange(std::optional<std::pair<double, double>>());
        auto pos = parse_gps(v->as_string());
        if (!pos)
            return base::unexpected(bad(
                name, fmt::format("can't read `{}` as coordinates (e.g. 51.5072, -0.1276)", v->as_string())));
        return GpsChange(pos);
    }
    if (v->is_array() && v->as_array().size() == 2) {
        const auto& a = v->as_array();
        if (a[0].is_number() && a[1].is_number()) {
            const double lat = a[0].number_as_f64();
            const double lon = a[1].number_as_f64();
            // The limits themselves are accepted. A pair out of range, such as [91, 0], falls
            // through to the same error as a pair that holds no numbers.
            if (std::abs(lat) <= kMaxLatitude && std::abs(lon) <= kMaxLongitude)
                return GpsChange(std::pair{lat, lon});
        }
        return base::unexpected(bad(name, "gps is [latitude, longitude] in degrees"));
    }
    return base::unexpected(bad(name, "gps is \"lat, lon\", [lat, lon] or null"));
}

}  // namespace

// Everything except digits and dots separates numbers, so degree signs, quotes and letters need no
// handling. Text without numbers gives an empty list, which the caller has to check for.
std::optional<std::vector<double>> coordinate_numbers(std::string_view text) {
    std::vector<double> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto is_num = [](char c) { return (c >= '0' && c <= '9') || c == '.'; };
        if (!is_num(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_num(text[end])) ++end;
        std::string_view run = text.substr(i, end - i);
        double v = 0;
        auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), v, std::chars_format::fixed);
        // A run must be consumed whole, or the entire text is refused: "1.2.3" stops after 1.2,
        // and a lone "." is no number.
        if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;
        out.push_back(v);
        i = end;
    }
    return out;
}

// Splits at the first comma, else after the first N or S, else at the first white space. The order
// matters: "51 30 N 0 7 W" must split at the letter, since splitting at its first space would
// leave 51 as the whole latitude.
std::optional<std::pair<double, double>> parse_gps(std::string_view text) {
    std::string_view t = base::trim(text);
    std::string_view lat_part;
    std::string_view lon_part;
    if (auto comma = t.find(','); comma != std::string_view::npos) {
        lat_part = t.substr(0, comma);
        lon_part = t.substr(comma + 1);
    } else if (auto letter = t.find_first_of("NnSs"); letter != std::string_view::npos) {
        // The letter stays with the latitude, because coordinate looks for the S there.
        lat_part = t.substr(0, letter + 1);
        lon_part = t.substr(letter + 1);
    } else if (auto ws = first_white_space(t)) {
        lat_part = t.substr(0, ws->first);
        lon_part = t.substr(ws->second);
    } else {
        return std::nullopt;
    }
    auto lat = coordinate(base::trim(lat_part), 'S');
    auto lon = coordinate(base::trim(lon_part), 'W');
    if (!lat || !lon || std::abs(*lat) > kMaxLatitude || std::abs(*lon) > kMaxLongitude) return std::nullopt;
    return std::pair{*lat, *lon};
}

// All parameters are checked before the first operation is built, so a bad position or status
// changes nothing. Each photo then gets a full copy of its metadata with the edits applied, and
// all copies are committed as one batch.
CommandResult set_meta(Session& s, const json::Value& p) {
    constexpr std::string_view name = "photo.setMeta";
    auto ids = s.targets(p);
    auto gps = read_gps(p);
    if (!gps) return base::unexpected(gps.error());
    std::optional<catalog::CopyrightStatus> status;
    if (auto word = str_param(p, "copyrightStatus")) {
        status = catalog::parse_copyright_status(*word);
        if (!status)
            return base::unexpected(
                bad(name, fmt::format("copyrightStatus `{}`: unknown, copyrighted or publicDomain", *word)));
    }
    const auto keywords = strings(p, "keywords");
    const auto add = strings(p, "addKeywords");
    const auto remove = strings(p, "removeKeywords");
    std::optional<std::unordered_set<std::string>> removed;
    if (remove) {
        removed.emplace();
        for (const auto& k : *remove) removed->insert(base::to_ascii_lower(k));
    }
    catalog::Op::Batch batch;
    for (auto id : ids) {
        auto photo = s.catalog().photo(id);
        // Ids the catalog doesn't hold are skipped and don't count in "changed".
        if (!photo) continue;
        catalog::Meta meta = photo->meta;
        // The inner optional is assigned as it is, so an empty one clears the position.
        if (*gps) meta.gps = **gps;
        if (status) meta.copyright_status = *status;
        for (const auto& [key, field] : kMetaTextFields)
            if (auto text = str_param(p, key)) meta.*field = std::move(*text);
        // The order is replace, add, remove, so a keyword both added and removed ends up absent.
        // With "Sea" held, adding "sea" and "Sky" and removing "SKY" leaves "Sea".
        if (keywords) meta.keywords = *keywords;
        if (add) {
            // Each keyword looked up once, by its ASCII-lowercased spelling: a long list costs its length.
            std::unordered_set<std::string> held;
            held.reserve(meta.keywords.size() + add->size());
            // The set also catches repeats within the added list; the spelling that came first is
            // kept.
            for (const auto& k : meta.keywords) held.insert(base::to_ascii_lower(k));
            for (const auto& k : *add)
                if (held.insert(base::to_ascii_lower(k)).second) meta.keywords.push_back(k);
        }
        if (removed)
            std::erase_if(meta.keywords,
                          [&](const std::string& k) { return removed->contains(base::to_ascii_lower(k)); });
        batch.ops.emplace_back(catalog::Op::SetMeta{id, std::move(meta)});
    }
    // Counted before the batch is moved into the commit.
    const std::size_t built = batch.ops.size();
    if (auto r = s.commit("Edit Info", catalog::Op{std::move(batch)}); !r) return base::unexpected(r.error());
    // Keywords are noted as recent only after the commit succeeded and at least one photo was
    // changed.
    if (built > 0) {
        std::vector<std::string> noted = add.value_or(std::vector<std::string>{});
        if (keywords) noted.insert(noted.end(), keywords->begin(), keywords->end());
        // The photos are changed; a recent list the library could not save is named beside the count.
        if (!noted.empty())
            if (auto saved = keywords::note_recent(s, noted); !saved) {
                json::Value out = count_object("changed", built);
                json::Value warnings = json::Value::array();
                warnings.push_back(saved.error().to_string());
                out.set("warnings", std::move(warnings));
                return out;
            }
    }
    return count_object("changed", built);
}

// The object is both the answer and the clipboard. Its keys are the parameter names of
// photo.setMeta, so paste can hand them on unchanged. It carries no "gps", so pasting leaves
// positions alone.
CommandResult copy_metadata(Session& s, const json::Value&) {
    auto id = s.active();
    auto photo = id ? s.catalog().photo(*id) : nullptr;
    if (!photo) return base::unexpected(bad("photo.copyMetadata", "no active photo"));
    const catalog::Meta& m = photo->meta;
    json::Value out = json::Value::object();
    for (const auto& [key, field] : kMetaTextFields) out.set(std::string(key), (m.*field).str());
    out.set("copyrightStatus", std::string(catalog::word(m.copyright_status)));
    json::Array kw;
    for (const auto& k : m.keywords) kw.emplace_back(k);
    // Written even when empty, so pasting from a photo without keywords clears those of the
    // targets.
    out.set("keywords", std::move(kw));
    EditState{s}.copy_metadata(out);
    return out;
}

CommandResult paste_metadata(Session& s, const json::Value& p) {
    if (!s.meta_clipboard() || !s.meta_clipboard()->is_object())
        return base::unexpected(bad("photo.pasteMetadata", "nothing copied (photo.copyMetadata)"));
    // Without a "fields" array everything copied is pasted; an empty array selects nothing.
    const auto wanted = strings(p, "fields");
    json::Value params = json::Value::object();
    for (const auto& [key, value] : s.meta_clipboard()->as_object()) {
        if (wanted && std::find(wanted->begin(), wanted->end(), key) == wanted->end()) continue;
        params.set(key, value);
    }
    if (const json::Value* ids = p.find("ids")) params.set("ids", *ids);
    // Running photo.setMeta gives the paste the same checks and single batch as a direct edit.
    return s.execute("photo.setMeta", std::move(params));
}

}  // namespace vm::engine::cmd::library
