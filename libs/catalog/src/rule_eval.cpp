// Smart-album rule evaluation.
#include <base/utf8.hpp>
#include <catalog/catalog.hpp>
#include <catalog/dates.hpp>
#include <catalog/rule_eval.hpp>
#include <catalog/search.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace vm::catalog::rules {
namespace {

using json::Value;

// The current time pinned on this thread.
thread_local std::optional<std::string> NOW;

// prepare_field turns the rule's field name into one of these once, so that the test of each photo
// switches on a small number instead of comparing texts.
enum class FieldId : std::uint8_t {
    Rating,
    Iso,
    Aperture,
    FocalLength,
    Megapixels,
    Sharpness,
    Flag,
    Kind,
    Label,
    CopyrightStatus,
    Album,
    Edited,
    HasGps,
    VirtualCopy,
    BestOfGroup,
    FileName,
    Format,
    Title,
    Caption,
    Camera,
    Lens,
    Creator,
    Copyright,
    Location,
    Text,
    FilePath,
    Keywords,
    CaptureDate,
    ImportDate,
    EditDate,
    Unknown
};

struct FieldName {
    std::string_view name;
    FieldId id;
};
// The size must equal the number of rows: a missing row would be filled with an empty name and the
// first enumerator, and a rule with an empty field name would then test the rating.
constexpr std::array<FieldName, 30> kFieldIds{{
    {"rating", FieldId::Rating},
    {"iso", FieldId::Iso},
    {"aperture", FieldId::Aperture},
    {"focalLength", FieldId::FocalLength},
    {"megapixels", FieldId::Megapixels},
    {"sharpness", FieldId::Sharpness},
    {"flag", FieldId::Flag},
    {"kind", FieldId::Kind},
    {"label", FieldId::Label},
    {"copyrightStatus", FieldId::CopyrightStatus},
    {"album", FieldId::Album},
    {"edited", FieldId::Edited},
    {"hasGps", FieldId::HasGps},
    {"virtualCopy", FieldId::VirtualCopy},
    {"bestOfGroup", FieldId::BestOfGroup},
    {"fileName", FieldId::FileName},
    {"format", FieldId::Format},
    {"title", FieldId::Title},
    {"caption", FieldId::Caption},
    {"camera", FieldId::Camera},
    {"lens", FieldId::Lens},
    {"creator", FieldId::Creator},
    {"copyright", FieldId::Copyright},
    {"location", FieldId::Location},
    {"text", FieldId::Text},
    {"filePath", FieldId::FilePath},
    {"keywords", FieldId::Keywords},
    {"captureDate", FieldId::CaptureDate},
    {"importDate", FieldId::ImportDate},
    {"editDate", FieldId::EditDate},
}};

// The match is exact, letter case included: "iso" is found, "ISO" is Unknown and its rule matches
// no photo.
FieldId field_id(std::string_view name) {
    for (const FieldName& f : kFieldIds)
        if (f.name == name) return f.id;
    return FieldId::Unknown;
}

// The family of a field decides which members of a node prepare_field fills and which test
// function eval calls.
enum class Test : std::uint8_t { Number, Choice, YesNo, Text, Path, Keywords, Date, None };

Test test_of(FieldId f) {
    switch (f) {
        case FieldId::Rating:
        case FieldId::Iso:
        case FieldId::Aperture:
        case FieldId::FocalLength:
        case FieldId::Megapixels:
        case FieldId::Sharpness:
            return Test::Number;
        case FieldId::Flag:
        case FieldId::Kind:
        case FieldId::Label:
        case FieldId::CopyrightStatus:
        case FieldId::Album:
            return Test::Choice;
        case FieldId::Edited:
        case FieldId::HasGps:
        case FieldId::VirtualCopy:
        case FieldId::BestOfGroup:
            return Test::YesNo;
        case FieldId::FilePath:
            return Test::Path;
        case FieldId::Keywords:
            return Test::Keywords;
        case FieldId::CaptureDate:
        case FieldId::ImportDate:
        case FieldId::EditDate:
            return Test::Date;
        case FieldId::Unknown:
            return Test::None;
        // A new enumerator without a case of its own lands here as a text field, and photo_text
        // gives an empty text for it until it has a case there too.
        default:
            return Test::Text;
    }
}

enum class OpId : std::uint8_t {
    Contains,
    NotContains,
    Is,
    IsNot,
    StartsWith,
    EndsWith,
    IsEmpty,
    IsNotEmpty,
    Gte,
    Lte,
    Gt,
    Lt,
    Between,
    After,
    Before,
    InLast,
    NotInLast,
    Other
};

// An unknown name becomes Other. Most tests answer false to it, but choice_test takes any operator
// except Is as a negation.
OpId op_id(std::string_view op) {
    static constexpr std::array<std::pair<std::string_view, OpId>, 17> kOps{{
        {"contains", OpId::Contains},
        {"notContains", OpId::NotContains},
        {"is", OpId::Is},
        {"isNot", OpId::IsNot},
        {"startsWith", OpId::StartsWith},
        {"endsWith", OpId::EndsWith},
        {"isEmpty", OpId::IsEmpty},
        {"isNotEmpty", OpId::IsNotEmpty},
        {"gte", OpId::Gte},
        {"lte", OpId::Lte},
        {"gt", OpId::Gt},
        {"lt", OpId::Lt},
        {"between", OpId::Between},
        {"after", OpId::After},
        {"before", OpId::Before},
        {"inLast", OpId::InLast},
        {"notInLast", OpId::NotInLast},
    }};
    for (const auto& [name, id] : kOps)
        if (name == op) return id;
    return OpId::Other;
}

// The text test on a photo text already trimmed and lower-cased.
bool text_test(OpId op, std::string_view t, std::string_view v, const std::vector<std::string>& words) {
    switch (op) {
        case OpId::Is:
            return t == v;
        case OpId::IsNot:
            return t != v;
        // Each word has to occur somewhere, in any order and also inside a longer word: the words
        // "red" and "car" are both found in "scarred". With no words the test passes.
        case OpId::Contains:
            for (const std::string& w : words)
                if (t.find(w) == std::string_view::npos) return false;
            return true;
        // This is not the negation of Contains: one word found is enough to fail. For the words
        // "red" and "car", the text "red bus" fails both tests.
        case OpId::NotContains:
            for (const std::string& w : words)
                if (t.find(w) != std::string_view::npos) return false;
            return true;
        case OpId::StartsWith:
            return t.starts_with(v);
        case OpId::EndsWith:
            return t.ends_with(v);
        case OpId::IsEmpty:
            return t.empty();
        case OpId::IsNotEmpty:
            return !t.empty();
        default:
            return false;
    }
}

// value_text puts a rule's text through this same step, which is why the two sides can be compared
// byte by byte.
std::string lowered(std::string_view s) {
    return base::to_lower(base::trim(s));
}

// Used on the photo's path and on the rule's value alike, so a rule written with either separator
// finds the same files.
std::string slashes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

// A number converted to an album id: fraction dropped, negative or nan 0, beyond the range the largest.
std::uint64_t to_u64(double x) {
    // These checks must come before the cast, since converting a nan or an out-of-range double to
    // an integer is undefined.
    if (std::isnan(x) || x <= 0) return 0;
    // The constant is 2^64, the first double too large. The largest 64-bit integer has no double
    // of its own and would round up to this value.
    if (x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(x);
}

// Same clamping for a signed result. An infinite count of days reaches relative_limit as one of
// the two extremes.
std::int64_t to_i64(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// A JSON text trimmed (letter case kept), else the empty text.
std::string bound_text(const Value& v) {
    return v.is_string() ? std::string(base::trim(v.as_string())) : std::string();
}

// A pinned time wins over the clock, which makes relative dates repeatable. A clock set before
// 1970 counts as second 0.
std::string current_time() {
    if (NOW) return *NOW;
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return dates::civil(secs < 0 ? 0 : static_cast<std::int64_t>(secs));
}

// The limit of a relative-date rule, or none when the rule fails whatever the date.
std::optional<std::string> relative_limit(const Value& value) {
    std::optional<double> n;
    // One day, which also stands when the unit is absent, not a text or not one of the words
    // below.
    std::int64_t unit = 86400;
    if (value.is_object()) {
        if (const Value* nv = value.find("n")) n = number(*nv);
        if (const Value* u = value.find("unit"); u && u->is_string()) {
            const std::string& w = u->as_string();
            // Months and years are average lengths, not calendar steps: a year is 365.25 days
            // (31557600 s) and a month a twelfth of it (2629800 s).
            if (w == "hours")
                unit = 3600;
            else if (w == "weeks")
                unit = 604800;
            else if (w == "months")
                unit = 2629800;
            else if (w == "years")
                unit = 31557600;
        }
    } else {
        n = number(value);
    }
    if (!n) return std::nullopt;
    const std::int64_t span = to_i64(*n * static_cast<double>(unit));
    // The smallest 64-bit integer has no positive counterpart, so negating it would overflow; the
    // largest one is used instead.
    const std::int64_t back =
        span == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -span;
    // If the shift gives no date, the limit is the empty text. It sorts before every date, so
    // InLast then accepts any dated photo and NotInLast none of them.
    return dates::shift_iso(current_time(), back).value_or(std::string());
}

}  // namespace

// One rule of the tree, worked out in advance. A group uses only match and children; a field rule
// uses the members its test family needs and leaves the others at their defaults. prepare fills
// the tree once and eval only reads it.
struct PreparedRules::Node {
    // A group (or the whole set).
    bool group = false;
    Match match = Match::All;
    std::vector<Node> children;
    // A field rule.
    FieldId field = FieldId::Unknown;
    Test test = Test::None;
    OpId op = OpId::Other;
    bool two_letter_op = false;
    // Borrowed from the rule given to prepare_field, which need not live as long as this node, so
    // a test has to work from the members copied below.
    const Value* value = nullptr;
    // The value as value_text gives it: trimmed, lower-cased, and JSON text for anything that is
    // not a string.
    std::string vtext;
    std::vector<std::string> words;
    // The single operand of a number rule; none when the value cannot be read as a number.
    std::optional<double> y;
    // Set by number and date rules alike, when the value is a usable pair. While it is false,
    // Between matches nothing.
    bool between_ok = false;
    double lo = 0, hi = 0;
    std::string b, date_lo, date_hi;
    std::string path_value;  // the value text with '\\' read as '/'
    std::vector<std::string> path_words;
    // Computed from the time of preparation, not of the test: a prepared set that is kept does not
    // move on with the clock and has to be built again.
    std::optional<std::string> limit;
    bool wanted = true;
    std::optional<CopyrightStatus> status;
    // False for an album that is unknown, smart or not given as a number. Then "is" matches no
    // photo and every other operator matches all of them.
    bool album_ok = false;
    std::unordered_set<PhotoId> album_photos;
};

namespace {

using Node = PreparedRules::Node;

// Does all parsing and lookup that depends on the rule alone, so that the per-photo tests are left
// with comparisons.
void prepare_field(Node& n, const Rule::Field& f, const AlbumMap& albums) {
    n.field = field_id(f.field);
    n.test = test_of(n.field);
    n.op = op_id(f.op);
    n.two_letter_op = f.op.size() == 2;
    n.value = &f.value;
    n.vtext = value_text(f.value);
    n.words = query::split_words(n.vtext);
    switch (n.test) {
        case Test::Number:
            if (n.op == OpId::Between) {
                if (f.value.is_array() && f.value.as_array().size() == 2) {
                    auto a = number(f.value.as_array()[0]);
                    auto c = number(f.value.as_array()[1]);
                    if (a && c) {
                        // A nan end takes the value of the other end, so nan and 5 give the range
                        // 5 to 5. If both are nan the comparisons in number_test fail and nothing
                        // matches.
                        if (std::isnan(*a)) a = c;
                        if (std::isnan(*c)) c = a;
                        n.between_ok = true;
                        // The ends may come in either order: 5 and 3 give the range 3 to 5.
                        n.lo = std::min(*a, *c);
                        n.hi = std::max(*a, *c);
                    }
                }
            } else {
                n.y = number(f.value);
            }
            break;
        case Test::Choice:
            if (n.field == FieldId::CopyrightStatus) n.status = parse_copyright_status(n.vtext);
            if (n.field == FieldId::Album) {
                if (auto x = number(f.value)) {
                    const auto a = albums.find(AlbumId{to_u64(*x)});
                    // A smart album is handled like a missing one, so evaluating a rule never
                    // leads on into the rules of another album.
                    if (a != albums.end() && !a->second.smart) {
                        n.album_ok = true;
                        // The ids are copied into a hash set: each photo costs one lookup, and
                        // later changes to the album are not seen by this node.
                        n.album_photos.insert(a->second.photos.begin(), a->second.photos.end());
                    }
                }
            }
            break;
        case Test::YesNo:
            // Only a JSON false asks for "no"; any other value, such as null, 0 or the text
            // "false", asks for "yes".
            n.wanted = !(f.value.is_bool() && !f.value.as_bool());
            break;
        case Test::Path:
            // Separators are replaced before the words are split, so the phrase and its words both
            // use '/', as path_test makes the photo's path do.
            n.path_value = slashes(n.vtext);
            n.path_words = query::split_words(n.path_value);
            n.b = std::string(base::trim(n.path_value));
            break;
        case Test::Date:
            // Dates are compared as text, so the bound keeps its letter case; vtext would have
            // turned the 'T' between date and time into 't'.
            n.b = bound_text(f.value);
            if (n.op == OpId::Between && f.value.is_array() && f.value.as_array().size() == 2) {
                n.between_ok = true;
                n.date_lo = bound_text(f.value.as_array()[0]);
                n.date_hi = bound_text(f.value.as_array()[1]);
            }
            if (n.op == OpId::InLast || n.op == OpId::NotInLast) n.limit = relative_limit(f.value);
            break;
        default:
            break;
    }
}

void prepare(Node& n, const RuleSet& set, const AlbumMap& albums) {
    n.group = true;
    n.match = set.match;
    // The children get their final number first and are filled in place, so the reference handed
    // down the recursion stays valid.
    n.children.resize(set.rules.size());
    for (std::size_t i = 0; i < set.rules.size(); ++i) {
        if (const Rule::Group* g = set.rules[i].as_group())
            prepare(n.children[i], g->group, albums);
        else
            prepare_field(n.children[i], *set.rules[i].as_field(), albums);
    }
}

// None means that the photo has no such number, which number_test keeps apart from zero.
std::optional<double> photo_number(FieldId f, const Photo& p) {
    switch (f) {
        case FieldId::Rating:
            return p.rating;
        case FieldId::Iso:
            if (p.meta.iso) return static_cast<double>(*p.meta.iso);
            return std::nullopt;
        case FieldId::Aperture:
            if (p.meta.aperture) return static_cast<double>(*p.meta.aperture);
            return std::nullopt;
        case FieldId::FocalLength:
            if (p.meta.focal_mm) return static_cast<double>(*p.meta.focal_mm);
            return std::nullopt;
        case FieldId::Megapixels:
            // Both sides become double before the product, which therefore cannot overflow an
            // integer: 6000 x 4000 gives 24.0.
            return static_cast<double>(p.width) * static_cast<double>(p.height) / 1000000.0;
        case FieldId::Sharpness:
            if (p.analysis) return static_cast<double>(p.analysis->sharpness);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

bool number_test(const Node& n, const Photo& p) {
    const std::optional<double> x = photo_number(n.field, p);
    if (n.op == OpId::Between) return n.between_ok && x && n.lo <= *x && *x <= n.hi;
    // A missing number satisfies only IsNot. This comes before the check of the operand, so it
    // holds even when the rule's value is no number.
    if (!x) return n.op == OpId::IsNot;
    if (!n.y) return false;
    const double y = *n.y;
    switch (n.op) {
        // Equality leaves room for rounding: 24.0000005 counts as 24. IsNot uses the same margin,
        // so for finite numbers exactly one of the two holds.
        case OpId::Is:
            return std::fabs(*x - y) < 0.000001;
        case OpId::IsNot:
            return std::fabs(*x - y) >= 0.000001;
        // The inclusive bounds are widened by a tiny margin while Gt and Lt are exact, so a number
        // a hair below y can satisfy both Gte and Lt.
        case OpId::Gte:
            return *x >= y - 0.000000001;
        case OpId::Lte:
            return *x <= y + 0.000000001;
        case OpId::Gt:
            return *x > y;
        case OpId::Lt:
            return *x < y;
        default:
            return false;
    }
}

// Works out whether the photo has the chosen value; the operator is applied once, at the end.
bool choice_test(const Node& n, const Photo& p, const Catalog& catalog) {
    bool m = false;
    const std::string& v = n.vtext;
    switch (n.field) {
        case FieldId::Flag:
            // The rule may also use the forms "rejected" and "picked" for these two flags.
            m = word(p.flag) == v || (v == "rejected" && p.flag == Flag::Reject) ||
                (v == "picked" && p.flag == Flag::Pick);
            break;
        case FieldId::Kind:
            m = word(p.kind) == v;
            break;
        case FieldId::Label:
            // A photo without a label equals only "none". A labelled one equals either the label's
            // fixed word or the name the catalog gives it at the time of the test, lower-cased
            // because v is.
            if (!p.label)
                m = v == "none";
            else
                m = word(*p.label) == v || base::to_lower(catalog.label_name(*p.label)) == v;
            break;
        case FieldId::CopyrightStatus:
            m = n.status && *n.status == p.meta.copyright_status;
            break;
        case FieldId::Album:
            m = n.album_ok && n.album_photos.contains(p.id);
            break;
        default:
            break;
    }
    return n.op == OpId::Is ? m : !m;
}

// The operator plays no part here: the rule's value alone says which answer is wanted.
bool yes_no_test(const Node& n, const Photo& p) {
    bool has = false;
    switch (n.field) {
        case FieldId::Edited:
            has = p.is_edited();
            break;
        case FieldId::HasGps:
            has = p.meta.gps.has_value();
            break;
        case FieldId::VirtualCopy:
            has = p.copy_of.has_value();
            break;
        case FieldId::BestOfGroup:
            // A photo that was analysed but belongs to no group counts as the best one. A photo
            // without analysis does not.
            has = p.analysis && (!p.analysis->group || p.analysis->best);
            break;
        default:
            break;
    }
    return has == n.wanted;
}

std::string photo_text(FieldId f, const Photo& p) {
    const Meta& m = p.meta;
    switch (f) {
        case FieldId::FileName:
            return p.file_name;
        case FieldId::Format:
            return p.format;
        case FieldId::Title:
            return m.title;
        case FieldId::Caption:
            return m.caption;
        case FieldId::Camera:
            return m.camera;
        case FieldId::Lens:
            return m.lens;
        case FieldId::Creator:
            return m.creator;
        case FieldId::Copyright:
            return m.copyright;
        case FieldId::Location:
            // The parts are joined even when empty. If all four are, only spaces remain, which the
            // caller trims away, so IsEmpty still works.
            return m.location + ' ' + m.city + ' ' + m.state + ' ' + m.country;
        // Joins several fields so that the words of one rule may be found in different ones, say
        // "beach" in the title and "sunset" among the keywords.
        case FieldId::Text: {
            std::string keywords;
            for (std::size_t i = 0; i < m.keywords.size(); ++i) {
                if (i) keywords += ' ';
                keywords += m.keywords[i];
            }
            return p.file_name + ' ' + m.title + ' ' + m.caption + ' ' + m.camera + ' ' + m.lens + ' ' +
                   m.location + ' ' + m.city + ' ' + m.country + ' ' + p.format + ' ' + keywords;
        }
        default:
            return {};
    }
}

// A photo without a path is tested as if its path were empty.
bool path_test(const Node& n, const Photo& p) {
    const std::string path = p.source.path() ? slashes(*p.source.path()) : std::string();
    // The value is searched as one phrase, spaces included, not word by word: "my photos" is not
    // found in "/photos/my". An empty value contains nothing here, whereas text_test passes when
    // there are no words.
    if (n.op == OpId::Contains) return !n.b.empty() && base::to_lower(path).find(n.b) != std::string::npos;
    if (n.op == OpId::NotContains) return n.b.empty() || base::to_lower(path).find(n.b) == std::string::npos;
    return text_test(n.op, lowered(path), n.path_value, n.path_words);
}

bool keywords_test(const Node& n, const Photo& p) {
    const std::vector<std::string>& kws = p.meta.keywords;
    switch (n.op) {
        case OpId::IsEmpty:
            return kws.empty();
        case OpId::IsNotEmpty:
            return !kws.empty();
        // Fails only if a single keyword holds all the words. For "red" and "car", the separate
        // keywords "red" and "car" pass and the keyword "red car" does not.
        case OpId::NotContains:
            for (const std::string& k : kws)
                if (text_test(OpId::Contains, lowered(k), n.vtext, n.words)) return false;
            return true;
        case OpId::Is:
            // A keyword may be a path with levels divided by '|'. The value may equal the whole or
            // any one level: "france" matches "places|france|paris" on the second turn of the
            // inner loop.
            for (const std::string& k : kws) {
                if (lowered(k) == n.vtext) return true;
                const std::string low = base::to_lower(k);
                std::string_view rest = low;
                for (;;) {
                    const std::size_t bar = rest.find('|');
                    // Without a further bar, substr takes all that is left, so the last level is
                    // compared before the loop ends.
                    if (rest.substr(0, bar) == n.vtext) return true;
                    if (bar == std::string_view::npos) break;
                    rest.remove_prefix(bar + 1);
                }
            }
            return false;
        default:
            if (n.two_letter_op) return false;
            for (const std::string& k : kws)
                if (text_test(n.op, lowered(k), n.vtext, n.words)) return true;
            return false;
    }
}

// The view points into the photo and is valid only while that text is unchanged. An empty date
// counts as missing, so date_test has one form of absence to deal with.
std::optional<std::string_view> photo_date(FieldId f, const Photo& p) {
    const std::string* d = nullptr;
    if (f == FieldId::CaptureDate && p.captured) d = &*p.captured;
    if (f == FieldId::EditDate && p.edited) d = &*p.edited;
    if (f == FieldId::ImportDate) d = &p.imported;
    if (!d || d->empty()) return std::nullopt;
    return std::string_view(*d);
}

// Compares dates as texts, which follows time as long as both run from year down to second with
// padded digits. A bound may be shorter than a full date and then stands for its whole period.
bool date_test(const Node& n, std::optional<std::string_view> d) {
    if (n.op == OpId::IsEmpty) return !d;
    // A photo without a date is in no period, so of the remaining operators only NotInLast accepts
    // it.
    if (!d) return n.op == OpId::NotInLast;
    switch (n.op) {
        case OpId::Is:
            return !n.b.empty() && d->starts_with(n.b);
        case OpId::After:
            // The prefix check keeps the period itself out: "2024-05-10" sorts after "2024-05" but
            // lies within that month. Before needs no such check, as a longer text never sorts
            // ahead of its own prefix.
            return !n.b.empty() && *d > n.b && !d->starts_with(n.b);
        case OpId::Before:
            return !n.b.empty() && *d < n.b;
        case OpId::Between:
            // The upper end includes its whole period: "2024-05" accepts "2024-05-31". An empty
            // end leaves the range open on that side, since every text is at least the empty one
            // and starts with it.
            return n.between_ok && *d >= n.date_lo && (*d <= n.date_hi || d->starts_with(n.date_hi));
        case OpId::InLast:
            // A date equal to the limit is still within the span, and NotInLast takes only what is
            // earlier. Without a limit both are false for a dated photo.
            return n.limit && *d >= *n.limit;
        case OpId::NotInLast:
            return n.limit && *d < *n.limit;
        default:
            return false;
    }
}

// Walks the tree and stops at the first child that settles a group.
bool eval(const Node& n, const Photo& p, const Catalog& catalog) {
    if (n.group) {
        // An empty group matches every photo under All and None, and no photo under Any.
        switch (n.match) {
            case Match::All:
                for (const Node& c : n.children)
                    if (!eval(c, p, catalog)) return false;
                return true;
            case Match::Any:
                for (const Node& c : n.children)
                    if (eval(c, p, catalog)) return true;
                return false;
            case Match::None:
                for (const Node& c : n.children)
                    if (eval(c, p, catalog)) return false;
                return true;
        }
        return false;
    }
    switch (n.test) {
        case Test::Number:
            return number_test(n, p);
        case Test::Choice:
            return choice_test(n, p, catalog);
        case Test::YesNo:
            return yes_no_test(n, p);
        case Test::Text:
            return text_test(n.op, lowered(photo_text(n.field, p)), n.vtext, n.words);
        case Test::Path:
            return path_test(n, p);
        case Test::Keywords:
            return keywords_test(n, p);
        case Test::Date:
            return date_test(n, photo_date(n.field, p));
        case Test::None:
            return false;
    }
    return false;
}

// Looks at the operator's name at any depth and not at the field, so it can say yes for a rule
// whose result does not change with time, but never misses a relative date.
bool depends(const RuleSet& set) {
    for (const Rule& r : set.rules) {
        if (const Rule::Group* g = r.as_group()) {
            if (depends(g->group)) return true;
        } else if (r.as_field()->op == "inLast" || r.as_field()->op == "notInLast") {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- public tests ----

bool text_op(std::string_view op, std::string_view photo_text, std::string_view value_text) {
    // Only the photo's text is normalised here; the caller passes the rule's text already trimmed
    // and lower-cased, as value_text returns it.
    return text_test(op_id(op), lowered(photo_text), value_text, query::split_words(value_text));
}

// Reads a JSON number or a text with the usual photo notation: "f/2.8" gives 2.8 and "50 mm" gives
// 50. None means that it is no number.
std::optional<double> number(const Value& v) {
    if (v.is_number()) return v.number_as_f64();
    if (!v.is_string()) return std::nullopt;
    std::string_view s = base::trim(v.as_string());
    while (s.starts_with("f/")) s.remove_prefix(2);
    while (s.ends_with("mm")) s.remove_suffix(2);
    // Trimmed again for the space that may be left between the number and its unit.
    s = base::trim(s);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a plus.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // A second sign must be refused here: from_chars would read the rest of "--5" as -5, and the
    // result would be 5.
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    double x = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
    // The whole text must be a number, so "12abc" is refused. A text in which no number is found
    // ends here too.
    if (end != s.data() + s.size()) return std::nullopt;
    // from_chars reports the end of such a number but leaves x as it was, so the value is chosen
    // here: "1e999" becomes infinity and "1e-999" zero.
    if (ec == std::errc::result_out_of_range) {
        // Beyond the range of a double: the nearest infinity or zero, as a decimal reading gives.
        const bool big =
            s.find_first_of("eE") == std::string_view::npos || s[s.find_first_of("eE") + 1] != '-';
        x = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -x : x;
}

// A value that is not a string is compared by its JSON text, so the number 5 equals the text "5".
// Null is the empty text.
std::string value_text(const Value& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return lowered(v.as_string());
    return base::to_lower(json::to_string(v));
}

bool date_op(std::string_view op, std::optional<std::string_view> date, const Value& value) {
    Node n;
    // The field name only selects the date family; the date tested is the argument. Going through
    // prepare_field keeps the result the same as in a full rule set.
    Rule::Field f{"captureDate", std::string(op), value};
    const AlbumMap none;
    prepare_field(n, f, none);
    // An empty date counts as missing, as photo_date treats it.
    if (date && date->empty()) date.reset();
    return date_test(n, date);
}

std::optional<std::string> now() {
    return NOW;
}

// Affects this thread only, and only rules prepared afterwards; no value returns the thread to the
// system clock.
void set_now(std::optional<std::string> text) {
    NOW = std::move(text);
}

// ---- prepared rules ----

PreparedRules::PreparedRules(const RuleSet& set, const Catalog& catalog)
    : PreparedRules(set, catalog, catalog.albums) {}

// The catalog is kept by pointer and must outlive this object, while the albums are read only
// during construction.
PreparedRules::PreparedRules(const RuleSet& set, const Catalog& catalog, const AlbumMap& albums)
    : root_(std::make_unique<Node>()), catalog_(&catalog) {
    prepare(*root_, set, albums);
}
// Destructor and moves are defined here, where Node is complete, because unique_ptr needs the full
// type to delete it.
PreparedRules::~PreparedRules() = default;
PreparedRules::PreparedRules(PreparedRules&&) noexcept = default;
PreparedRules& PreparedRules::operator=(PreparedRules&&) noexcept = default;

// Must not be called on a moved-from object, whose root is null.
bool PreparedRules::matches(const Photo& photo) const {
    return eval(*root_, photo, *catalog_);
}

}  // namespace vm::catalog::rules

namespace vm::catalog {

// Prepares the whole set again for each call, album members included. To test many photos, build
// one PreparedRules and reuse it.
bool RuleSet::matches(const Photo& photo, const Catalog& catalog) const {
    return rules::PreparedRules(*this, catalog).matches(photo);
}

bool RuleSet::depends_on_now() const {
    return rules::depends(*this);
}

bool Rule::matches(const Photo& photo, const Catalog& catalog) const {
    // A set of one rule under All gives exactly that rule's answer, so a single rule needs no
    // evaluation path of its own.
    return RuleSet{Match::All, {*this}}.matches(photo, catalog);
}

}  // namespace vm::catalog
