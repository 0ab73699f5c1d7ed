/*
 * Words dates, history entries, sources, names and filter rules for display in the language that
 * `language()` reports. In French the date functions meet in `date_group_label`, which builds the
 * text from the key itself; in English they rely on the text of the catalog and engine and at most
 * shorten it. Names that belong to the user are passed through untranslated. For rule sets,
 * `describe` and `describe_rule` call each other, one level deeper for each nested group.
 */
#include <fmt/format.h>

#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <catalog/filter.hpp>
#include <catalog/rule_fields.hpp>
#include <catalog/rules.hpp>
#include <engine/commands/organise/organise.hpp>
#include <engine/presets/profiles.hpp>
#include <engine/view/view.hpp>
#include <json/value.hpp>
#include <optional>
#include <ui/kit/i18n.hpp>
#include <ui/kit/labels.hpp>
#include <ui/kit/locale.hpp>

namespace vm::ui::kit::i18n {
namespace {

// Lengths of the keys "2024", "2024-05" and "2024-05-17". They also serve as cut positions: in a
// full timestamp the byte at `kDayKey` separates date and time.
constexpr std::size_t kYearKey = 4;
constexpr std::size_t kMonthKey = 7;
constexpr std::size_t kDayKey = 10;
constexpr int kMonths = 12;
constexpr std::string_view kPreset = "Preset: ";
constexpr std::string_view kReset = "Reset ";
constexpr std::string_view kQuickDevelop = "Quick Develop: ";

// Byte `i` starts a character (it is no UTF-8 continuation byte).
bool starts_char(std::string_view s, std::size_t i) {
    // `i` must be below the size of `s`; callers test the length first. Continuation bytes have
    // the bit pattern 10xxxxxx, which the mask isolates.
    return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// A field of the key: ASCII digits, of which the first may be "+".
std::optional<int> number(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty()) return std::nullopt;
    int v = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        // Callers pass fields of at most four bytes, so the sum cannot overflow.
        v = v * 10 + (c - '0');
    }
    return v;
}

// The French label, or none when the key does not read.
std::optional<std::string> french_group_label(std::string_view key, bool short_form) {
    // A cut is made only where a character starts, so a key with multi-byte characters across a
    // cut position is turned down rather than split.
    if (key.size() < kYearKey || (key.size() > kYearKey && !starts_char(key, kYearKey))) return std::nullopt;
    const auto year = number(key.substr(0, kYearKey));
    if (!year) return std::nullopt;
    if (key.size() == kYearKey) return fmt::format("{}", *year);
    if (key.size() < kMonthKey || !starts_char(key, 5) ||
        (key.size() > kMonthKey && !starts_char(key, kMonthKey)))
        return std::nullopt;
    const auto month = number(key.substr(5, 2));
    if (!month || *month < 1 || *month > kMonths) return std::nullopt;
    // Months are written as numbers: "2024-05" gives "5" in the short form and "5 2024" in the
    // long one.
    if (key.size() == kMonthKey)
        return short_form ? fmt::format("{}", *month) : fmt::format("{} {}", *month, *year);
    if (key.size() != kDayKey || !starts_char(key, 8)) return std::nullopt;
    // The day needs both its digits and a weekday found for the whole key. "2024-05-17" becomes
    // the translated weekday followed by "17", or by "17 5 2024" in the long form.
    const auto day = number(key.substr(8, 2));
    const auto weekday = catalog::dates::weekday(key);
    if (!day || !weekday) return std::nullopt;
    const std::string_view name = tr(*weekday);
    return short_form ? fmt::format("{} {}", name, *day)
                      : fmt::format("{} {} {} {}", name, *day, *month, *year);
}

}  // namespace

std::string date_group_label(std::string_view key, bool short_form) {
    const std::string english = catalog::dates::group_label(key);
    if (language() == kit::Locale::Fr) {
        // A key that cannot be read as a date still gets a label: the English text, put through
        // translation.
        if (auto fr = french_group_label(key, short_form)) return std::move(*fr);
        return std::string(tr(english));
    }
    if (!short_form) return english;
    // Keeps the first word, or the whole text when it has no blank.
    if (key.size() == kMonthKey) return english.substr(0, english.find(' '));
    if (key.size() == kDayKey) {
        const auto last = english.rfind(' ');
        // A blank at position 0 has to be caught here, as `last - 1` would wrap round and search
        // the whole text again. Otherwise the last two words are dropped, and a text with fewer
        // than two blanks stays whole.
        if (last == std::string::npos || last == 0) return english;
        const auto second = english.rfind(' ', last - 1);
        return second == std::string::npos ? english : english.substr(0, second);
    }
    return english;
}

std::string filter_date_label(std::string_view key) {
    return language() == kit::Locale::Fr ? date_group_label(key, false) : engine::view::date_label(key);
}

std::string range_date_label(std::string_view text) {
    return language() == kit::Locale::Fr ? date_group_label(text, false) : std::string(text);
}

std::string display_time(std::string_view iso) {
    if (language() == kit::Locale::Fr && catalog::dates::normalize_iso(iso)) {
        // Up to ten bytes there is no time part. Beyond that, the first ten bytes are labelled as
        // a date, the separator is skipped and the rest is copied as it stands: "2024-05-17T14:30"
        // ends in "14:30".
        if (iso.size() < kDayKey + 1) return date_group_label(iso, false);
        const std::string date =
            date_group_label(starts_char(iso, kDayKey) ? iso.substr(0, kDayKey) : iso, false);
        if (iso.size() > kDayKey + 1 && starts_char(iso, kDayKey + 1))
            return fmt::format("{} {}", date, iso.substr(kDayKey + 1));
        return date;
    }
    return catalog::dates::display_time(iso);
}

std::string short_time(std::string_view iso) {
    const std::string full = display_time(iso);
    // Text equal to the input was not reworded, so there is no month or clock to shorten.
    if (language() == kit::Locale::Fr || full == iso) return full;
    constexpr std::string_view kAt = " at ";
    constexpr std::size_t kMonthLetters = 3;
    // A text such as "March 5, 2024 at 2:30:15 PM" is split at " at ", its month cut to "Mar" and
    // its clock cut at the last colon, giving "Mar 5, 2024, 2:30 PM". Without a clock, or without
    // a blank inside it, the date stands alone.
    const std::size_t at = full.find(kAt);
    const std::string date_part = full.substr(0, at);
    const std::size_t first_blank = date_part.find(' ');
    const std::string month = date_part.substr(0, std::min(first_blank, kMonthLetters));
    const std::string date = first_blank == std::string::npos ? month : month + date_part.substr(first_blank);
    if (at == std::string::npos) return date;
    const std::string clock_part = full.substr(at + kAt.size());
    const std::size_t blank = clock_part.rfind(' ');
    if (blank == std::string::npos) return date;
    const std::string clock = clock_part.substr(0, blank);
    const std::size_t colon = clock.rfind(':');
    return fmt::format("{}, {} {}", date, clock.substr(0, colon), clock_part.substr(blank + 1));
}

std::string color_label(const catalog::Catalog& catalog, catalog::ColorLabel label) {
    if (auto custom = catalog.custom_label_name(label)) return std::move(*custom);
    return std::string(tr(catalog.label_name(label)));
}

std::string copy_name_label(std::string_view name) {
    const std::uint32_t n = engine::cmd::organise::copy_number(std::string(name));
    // Comparing with the rebuilt text lets only an exact "Copy 2" become "Copie 2"; a name with
    // anything more in it stays as it is.
    if (n == 0 || language() != kit::Locale::Fr || name != fmt::format("Copy {}", n))
        return std::string(name);
    return fmt::format("Copie {}", n);
}

std::string source_label(const engine::LibrarySource& source, const catalog::Catalog& catalog) {
    std::string name = source.label(catalog);
    // An album found in the catalog shows its own name, even if that name happens to match a
    // translatable word.
    if (source.kind == engine::LibrarySource::Kind::Album && catalog.album(source.album) != nullptr)
        return name;
    return std::string(tr(name));
}

std::string_view profile_label(std::string_view key, std::string_view name) {
    // The result may be `name` itself, so the caller must keep its characters alive while using
    // the view.
    return engine::presets::profile(key) ? tr(name) : name;
}

std::string history_label(std::string_view label, const std::vector<std::pair<std::string, bool>>& presets) {
    const bool fr = language() == kit::Locale::Fr;
    if (label.size() >= kPreset.size() && label.starts_with(kPreset)) {
        const std::string_view name = label.substr(kPreset.size());
        bool builtin = false;
        bool user = false;
        // The whole list is scanned because a built-in and a user preset may share a name. The
        // name is translated only if it is built-in alone; a shared or unlisted name is shown as
        // stored.
        for (const auto& [n, is_builtin] : presets) {
            if (n != name) continue;
            (is_builtin ? builtin : user) = true;
        }
        const std::string_view shown = builtin && !user ? tr(name) : name;
        return fr ? fmt::format("Paramètre prédéfini : {}", shown) : fmt::format("Preset: {}", shown);
    }
    if (label.size() >= kReset.size() && label.starts_with(kReset)) {
        const std::string_view rest = tr(label.substr(kReset.size()));
        return fr ? fmt::format("Réinitialiser {}", rest) : fmt::format("Reset {}", rest);
    }
    if (label.size() >= kQuickDevelop.size() && label.starts_with(kQuickDevelop)) {
        const std::string_view rest = tr(label.substr(kQuickDevelop.size()));
        return fr ? fmt::format("Développement rapide : {}", rest) : fmt::format("Quick Develop: {}", rest);
    }
    return std::string(tr(label));
}

std::string_view reveal_label() {
#if defined(__APPLE__)
    return "Show in Finder";
#elif defined(_WIN32)
    return "Show in Explorer";
#else
    return "Show in File Manager";
#endif
}

std::string_view command_name(std::string_view id, std::string_view label) {
    // One command is renamed to suit the platform; the others keep the label passed in, whose
    // characters must outlive the result.
    return id == "app.showInFinder" ? reveal_label() : label;
}

}  // namespace vm::ui::kit::i18n

namespace vm::ui::kit::rules_label {
namespace {

// Bounds the recursion between `describe` and `describe_rule`, however deeply groups are nested.
constexpr unsigned kMaxDepth = 16;

std::string value_text(const catalog::FieldKind& kind, std::string_view op, const json::Value& v) {
    using Tag = catalog::FieldKind::Tag;
    if (kind.tag == Tag::Choice || kind.tag == Tag::Bool) {
        if (v.is_string()) return std::string(i18n::tr(v.as_string()));
        // Only JSON true reads as "true"; other values that are no string, null included, read as
        // "false".
        return std::string(i18n::tr(v == json::Value(true) ? "true" : "false"));
    }
    if (op == "inLast" || op == "notInLast") {
        // {"n": 7, "unit": "weeks"} gives "7" and the translated unit. A missing number shows as
        // "null", and a missing or non-string unit counts as "days".
        const json::Value* n = v.find("n");
        const json::Value* unit = v.find("unit");
        return fmt::format("{} {}", n != nullptr ? json::to_string(*n) : "null",
                           i18n::tr(unit != nullptr && unit->is_string() ? std::string_view(unit->as_string())
                                                                         : std::string_view("days")));
    }
    if (v.is_null()) return {};
    if (v.is_string()) return v.as_string();
    return json::to_string(v);
}

std::string describe_rule(const catalog::Rule& rule, unsigned depth) {
    // A rule that is no group must be a field rule, since `f` is used below without a test.
    if (const auto* g = rule.as_group()) return fmt::format("({})", describe(g->group, depth + 1));
    const auto* f = rule.as_field();
    const catalog::FieldRow* row = catalog::rules::field_row(f->field);
    if (row == nullptr) return f->field;
    // An operator not listed for this kind of field keeps its raw name.
    std::string_view op_label = f->op;
    for (const auto& o : catalog::rules::operators(row->kind.tag))
        if (o.name == f->op) op_label = o.label;
    const std::string text = fmt::format("{} {} {}", i18n::tr(row->label), i18n::tr(op_label),
                                         value_text(row->kind, f->op, f->value));
    // A null value leaves a blank after the operator, which the trim removes.
    return std::string(base::trim_ascii(text));
}

}  // namespace

std::string describe(const catalog::RuleSet& rules, unsigned depth) {
    if (depth >= kMaxDepth) return std::string(i18n::tr("Nested group"));
    const std::string joiner =
        fmt::format(" {} ", i18n::tr(rules.match == catalog::Match::All ? "and" : "or"));
    std::string joined;
    for (std::size_t i = 0; i < rules.rules.size(); ++i) {
        if (i > 0) joined += joiner;
        joined += describe_rule(rules.rules[i], depth);
    }
    // The rules of a "none" set were joined with "or" above, so two of them read "none of (a or
    // b)".
    if (rules.match == catalog::Match::None) return fmt::format("{} ({})", i18n::tr("none of"), joined);
    return joined;
}

std::string chip_text(const catalog::RuleSet& rules) {
    return i18n::language() == Locale::Fr ? describe(rules) : rules.describe();
}

}  // namespace vm::ui::kit::rules_label
